#pragma once
// Builds the text of one e-mail (headers and MIME body, CRLF lines) from plain
// values. Header values never carry a raw line break, and the body is base64,
// so no input can add a header or break the SMTP line limit.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"

namespace mainemail {

struct MailMessage {
  std::string from;
  std::vector<std::string> to;
  std::string subject;
  std::string html_body;
  std::string attachment_path;  // empty: no attachment
};

// An address usable in the SMTP envelope and the headers: not empty, no
// blanks, control characters, angle brackets or commas.
algoutils::Status CheckAddress(std::string_view address);

// The subject as a header value: unchanged when it is short printable ASCII,
// otherwise RFC 2047 encoded words (UTF-8, base64) on folded lines.
std::string EncodeHeaderText(std::string_view text);

// Base64 in lines of 76 characters, each ended by CRLF.
std::string Base64Lines(std::string_view data);

// The whole message. Fails when an address is unusable or the attachment
// cannot be read; nothing partial is returned then.
algoutils::Result<std::string> BuildMimeMessage(const MailMessage& message,
                                                std::chrono::system_clock::time_point now);

}  // namespace mainemail
