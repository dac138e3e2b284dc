#pragma once
// Credentials of mail and ticket delivery. Start-up fills them with the
// credential vault's answers; the configuration file only shows masks after
// that, so these are never re-read from it.
#include <string>

namespace mainemail {

struct MailCredentials {
  std::string SMTP_USERNAME;
  std::string SMTP_PASSWORD;
  std::string SERVICE_USERNAME;
  std::string SERVICE_PASSWORD;
};

void SetSmtpCredentials(std::string username, std::string password);
void SetServiceCredentials(std::string username, std::string password);

// A copy, so a caller never holds a reference while start-up writes.
MailCredentials Credentials();

// Configuration key naming a PEM file of CA certificates to trust for the mail
// server and the ServiceNow instance; empty means the system's trusted roots.
inline constexpr const char* kSmtpCaFileKey = "SMTP_CAFILE";
inline constexpr const char* kServiceCaFileKey = "SERVICE_CAFILE";

}  // namespace mainemail
