#include "mainemail/mailsettings.h"

#include <mutex>

namespace mainemail {
namespace {
std::mutex g_mutex;
MailCredentials g_credentials;
}  // namespace

void SetSmtpCredentials(std::string username, std::string password) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_credentials.SMTP_USERNAME = std::move(username);
  g_credentials.SMTP_PASSWORD = std::move(password);
}

void SetServiceCredentials(std::string username, std::string password) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_credentials.SERVICE_USERNAME = std::move(username);
  g_credentials.SERVICE_PASSWORD = std::move(password);
}

MailCredentials Credentials() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_credentials;
}

}  // namespace mainemail
