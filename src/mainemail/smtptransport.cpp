/*
 * Delivers one mail through libcurl on a handle of its own. ResolveEndpoint turns the configured
 * host and port texts into an endpoint without judging them. SendMail then checks the endpoint,
 * builds the URL and the MIME text, sets the options and runs the transfer, during which libcurl
 * pulls the text through ReadUpload. The data the handle points to are locals of SendMail or its
 * arguments, so they must outlive curl_easy_perform.
 */
#include "mainemail/smtptransport.h"

#include <charconv>
#include <cstring>

#include "algoutils/clock.h"
#include "algoutils/envfile.h"
#include "algoutils/numtext.h"
#include "mainemail/curlhandle.h"
#include "mainemail/mailerror.h"
#include "mainemail/mailsettings.h"

namespace mainemail {
namespace {

using algoutils::Error;

// Counts toward the limit for the whole transfer below, so an unreachable host fails after 10
// seconds, not after 120.
constexpr long kConnectTimeoutSeconds = 10;
// A stalled server must not hold a mail task for ever.
constexpr long kTransferTimeoutSeconds = 120;

// The read position of one upload. The text is not owned and must neither change nor go away
// during the transfer.
struct UploadSource {
  const std::string* data;
  size_t offset = 0;
};

// libcurl calls this until it returns 0, which ends the mail. A text of 40000 bytes read into room
// for 16384 goes out as 16384, 16384 and 7232 bytes, then 0.
size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<UploadSource*>(user);
  size_t room = size * count;
  // Cannot wrap below zero: each call moves offset by at most what was left.
  size_t left = source->data->size() - source->offset;
  size_t n = left < room ? left : room;
  std::memcpy(buffer, source->data->data() + source->offset, n);
  source->offset += n;
  return n;
}

// The URL from its parts, so a host text cannot smuggle in a path or options.
algoutils::Result<std::string> BuildUrl(const SmtpEndpoint& endpoint) {
  CurlUrl url(curl_url());
  if (!url) return Error{std::make_error_code(std::errc::not_enough_memory), "out of memory"};
  std::string host = endpoint.host;
  // A colon marks an IPv6 address, which a URL needs in brackets: "::1" becomes "[::1]", and one
  // already in brackets is kept. front() is valid because a host with a colon is not empty.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  std::string port = std::to_string(endpoint.port);
  if (curl_url_set(url.get(), CURLUPART_SCHEME, endpoint.implicit_tls ? "smtps" : "smtp", 0) !=
          CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK) {
    return Error{MailErrc::kNotConfigured, "invalid mail server \"" + endpoint.host + "\""};
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
    return Error{MailErrc::kNotConfigured, "invalid mail server \"" + endpoint.host + "\""};
  }
  std::string result(text);
  curl_free(text);
  return result;
}

}  // namespace

int ParseMailPort(const std::string& text) {
  auto port = algoutils::ReadInt(text);
  // The range check comes before the cast because a narrowed number could look like a real port:
  // 4294967321 would typically turn into 25. Values such as -1 or 70000 do pass and are refused by
  // SendMail.
  return port && *port >= INT32_MIN && *port <= INT32_MAX ? static_cast<int>(*port) : 0;
}

SmtpEndpoint ResolveEndpoint(const std::string& host, const std::string& port_text) {
  SmtpEndpoint endpoint;
  endpoint.host = host;
  // Text that is no number gives port 0, so the error appears only when SendMail checks the range.
  endpoint.port = ParseMailPort(port_text);
  endpoint.implicit_tls = endpoint.port == 465;
  return endpoint;
}

std::string SmtpCaFile() { return algoutils::EnvFileVariable(kSmtpCaFileKey); }

algoutils::Status SendMail(const SmtpEndpoint& endpoint, const SmtpLogin& login,
                           const MailMessage& message, const std::string& ca_file) {
  if (endpoint.host.empty()) return Error{MailErrc::kNotConfigured, "no mail server"};
  if (endpoint.port < 1 || endpoint.port > 65535) {
    return Error{MailErrc::kNotConfigured, "invalid mail port " + std::to_string(endpoint.port)};
  }
  // URL and message are built before the handle exists, so a bad host or a message that cannot be
  // built returns without a connection.
  auto url = BuildUrl(endpoint);
  if (!url.ok()) return url.error();
  auto text = BuildMimeMessage(message, algoutils::SystemClock().now());
  if (!text.ok()) return text.error();

  CurlEasy curl;
  if (!curl.valid()) return Error{MailErrc::kDeliveryFailed, "cannot create a mail client"};
  CurlSlist recipients;
  std::vector<std::string> wrapped;
  for (const auto& address : message.to) wrapped.push_back("<" + address + ">");
  if (!AppendAll(recipients, wrapped)) {
    return Error{std::make_error_code(std::errc::not_enough_memory), "out of memory"};
  }
  const std::string from = "<" + message.from + ">";
  // Points into text, which therefore has to stay unchanged until the transfer is over.
  UploadSource source{&*text};

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url->c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  // libcurl keeps only the pointer to this list, so recipients must live until the transfer ends.
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
  // Makes libcurl send a mail; without it the recipients would lead to a different SMTP command.
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(h, CURLOPT_READDATA, &source);
  // The known size can be announced to servers that support it, which lets them refuse too large a
  // mail before the text is sent.
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text->size()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  // With smtps the connection is encrypted before the first command, so there is nothing to
  // upgrade.
  if (!endpoint.implicit_tls) {
    // Without a login, STARTTLS when offered; with one, TLS is a must.
    curl_easy_setopt(h, CURLOPT_USE_SSL,
                     login.username.empty() ? static_cast<long>(CURLUSESSL_TRY)
                                            : static_cast<long>(CURLUSESSL_ALL));
  }
  // The user name alone decides: a password without one is not handed to libcurl.
  if (!login.username.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, login.username.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, login.password.c_str());
  }

  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    std::string error = curl.ErrorText(code);
    // Stays 0 when the server never replied, for instance on a failed connect, and is then left
    // out. A refused recipient adds something like "(server reply 550)".
    long reply = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
    if (reply != 0) error += " (server reply " + std::to_string(reply) + ")";
    return Error{MailErrc::kDeliveryFailed, error};
  }
  return {};
}

}  // namespace mainemail
