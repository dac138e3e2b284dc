#pragma once
// Reads what the test SMTP listener received: one JSON file per message in
// ZENTO_TEST_SMTP_MAILDIR, and the parts of the raw message.
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace mailtest {

struct ReceivedMail {
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  std::string data;  // the raw message
  int port = 0;
  bool tls = false;
  std::string auth_user;
};

// The messages addressed (in the envelope) to `recipient`; waits until
// `count` have arrived or the time is up, and returns what there is.
std::vector<ReceivedMail> WaitForMail(const std::string& maildir, const std::string& recipient,
                                      size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Whatever has arrived for the recipient so far.
std::vector<ReceivedMail> MailFor(const std::string& maildir, const std::string& recipient);

struct ParsedMail {
  std::map<std::string, std::string> headers;  // lower-case name -> unfolded value
  std::string subject;                         // encoded words decoded
  std::string html;                            // the text/html part, decoded
  std::string attachment_name;
  std::string attachment_type;
  std::string attachment;  // decoded bytes
};
ParsedMail ParseMail(const std::string& raw);

std::string DecodeBase64(const std::string& text);
std::string DecodeHeader(const std::string& value);

// A recipient address no other test uses.
std::string UniqueAddress(const std::string& tag);

}  // namespace mailtest
