#include "mainemail/logmail.h"

#include <algorithm>
#include <chrono>

#include "algoutils/clock.h"
#include "algoutils/envfile.h"
#include "algoutils/logline.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "mainemail/htmlescape.h"
#include "mainemail/mailerror.h"
#include "mainemail/mailsettings.h"
#include "mainemail/sendemail.h"

namespace mainemail {

namespace log = algoutils::log;

std::string LogEmailSubject(const std::string& record, const std::string& subject_setting,
                            const std::string& company) {
  const std::string tail = "[" + company + "]";
  if (subject_setting.empty()) return "[ERROR]" + tail;
  if (record.find(" ERROR ") != std::string::npos) return "[ERROR]" + subject_setting + tail;
  if (record.find(" WARN ") != std::string::npos) return "[WARN]" + subject_setting + tail;
  return subject_setting + tail;
}

algoutils::Status sendlogemail(const std::string& record) {
  auto read = [](const char* key) { return algoutils::EnvFileVariableQuiet(key); };
  const std::string recipients = read("LOGSENDTOEMAILS");
  const std::string company = read("COMPANYNAME");
  const std::string subject = LogEmailSubject(record, read("LOGSENDTOEMAILSSUBJECT"), company);
  const std::string body = HtmlEscape(record) + "<br><br><b>THIS EMAIL HAS BEEN SENT TO: " +
                           HtmlEscape(recipients) + "</b><br><br>" +
                           HtmlEscape(read("LOGSENDTOEMAILFOOTER"));
  const MailCredentials credentials = Credentials();
  MailServerSettings mail{read("MAILSERVER"),  read("MAILPORT"),
                          read("FROMADDR"),    read("SMTP_SSLTLS"),
                          company,             credentials.SMTP_USERNAME,
                          credentials.SMTP_PASSWORD};

  std::string failures;
  size_t failed = 0;
  const auto addresses = algoutils::SplitText(recipients, ',');
  for (const auto piece : addresses) {
    // "a@x, b@y" is two addresses; the blank is no part of the second.
    const std::string address(algoutils::TrimBlanks(piece));
    auto st = SendEmailSimple(address, body, "QZT " + company, subject, "", mail);
    if (!st.ok()) {
      ++failed;
      if (!failures.empty()) failures += "; ";
      failures += "\"" + address + "\": " + st.error().text;
    }
  }
  if (failed == 0) return {};
  return algoutils::Error{MailErrc::kDeliveryFailed, std::to_string(failed) + " of " + std::to_string(addresses.size()) +
                          " log e-mails not sent: " + failures};
}

void checkglobalerrorcycle(int minutes) {
  log::Info("checkglobalerror Checking to ensure data is flowing every " +
            std::to_string(minutes) + " minutes");
  std::string record = algoutils::GlobalError::Get();
  if (!record.empty()) {
    if (!algoutils::TryRunInBackground([record] { (void)sendlogemail(record); })) {
      log::Warn("checkglobalerror Log e-mail dropped: the background queue is full");
    }
  }
}

void checkglobalerror(int minutes, long max_cycles) {
  // A zero or negative period would mail in a tight loop.
  const auto period = std::chrono::minutes(std::max(minutes, 1));
  for (long cycle = 0; max_cycles < 0 || cycle < max_cycles; ++cycle) {
    checkglobalerrorcycle(minutes);
    algoutils::SleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(period));
  }
}

}  // namespace mainemail
