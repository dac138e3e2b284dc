#pragma once
// One SMTP connection per message over libcurl. The server's certificate is
// always verified; credentials are only sent over TLS (implicit TLS, or a
// STARTTLS upgrade that is then required).
#include <string>

#include "algoutils/result.h"
#include "mainemail/mimemessage.h"

namespace mainemail {

struct SmtpEndpoint {
  std::string host;
  int port = 0;
  bool implicit_tls = false;  // TLS from the first byte
};

struct SmtpLogin {
  std::string username;  // empty: no login
  std::string password;
};

// The mail port as configured: a whole number, 0 otherwise.
int ParseMailPort(const std::string& text);

// Port 465 speaks TLS from the first byte; every other port starts in plain
// text and upgrades with STARTTLS.
SmtpEndpoint ResolveEndpoint(const std::string& host, const std::string& port_text);

// Builds and sends the message; the error names what failed (connection,
// TLS, login, a refused recipient, the attachment).
// ca_file: PEM file of roots to trust; empty means the system store.
algoutils::Status SendMail(const SmtpEndpoint& endpoint, const SmtpLogin& login,
                           const MailMessage& message, const std::string& ca_file);

// The CA file setting, read at each use.
std::string SmtpCaFile();

}  // namespace mainemail
