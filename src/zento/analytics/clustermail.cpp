/*
 * Builds the HTML body of the cluster alert mail, checks its recipient list and delivers it with
 * the report attached. Deliver takes all waiting reports out of the mailbox, adds the run's own if
 * its alert fired, and sends the whole batch inside one call of the throttle. If the throttle
 * holds the batch back, the reports return to the mailbox through Hold; otherwise their files are
 * removed. The mailbox thus owns a report file from the moment it accepts the mail until the file
 * is sent, dropped or found missing.
 */
#include "zento/analytics/clustermail.h"

#include <filesystem>
#include <iterator>

#include "algoutils/logline.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "mainemail/htmlescape.h"
#include "mainemail/mailerror.h"
#include "mainemail/mailsettings.h"
#include "mainemail/mimemessage.h"

namespace zento::analytics {
namespace {

using algoutils::Error;
using mainemail::HtmlEscape;
namespace log = algoutils::log;
using Result = ClusterMailOutcome::Result;

// Each entry becomes a table row of its own and is HTML-escaped, so entries must be plain text
// without markup.
constexpr const char* kSignatureRows[] = {
    "Sent by ZENTO, the Kafka data service of the QZT platform.",
};

// The error_code overload keeps a missing or locked file from throwing; cleaning up is best
// effort. An empty path stands for a mail without attachment.
void RemoveFile(const std::string& path) {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove(path, ec);
}

}  // namespace

// Text values go through HtmlEscape before they join the markup, and a new text field must do the
// same; numbers need no escaping.
std::string ClusterAlertBody(const ClusterMailFacts& f) {
  std::string body =
      "<html><body><table border=0><tr><td><b>This is a ZENTO"
      " (QZT) Solution for Cluster Analysis on Apache KAFKA Streaming Data to identify potential "
      "emerging trends for " +
      HtmlEscape(f.companyname) +
      "</b>.  The attached PDF provides details on cluster data.<p></td></tr><tr><td>This email "
      "has been triggered because an alert condition has been met: </td></tr><tr><td>" +
      HtmlEscape(f.alert_text) +
      "</td></tr><tr><td>QZT/Zento will keep checking the alert conditions and send emails every " +
      std::to_string(f.frequency_seconds) +
      " seconds if condition met.</td></tr><tr><td>Emails are being sent to " +
      HtmlEscape(f.recipients) + ".</td></tr><tr><td><b>DETAILS:</td></tr><tr><td>" +
      "<b>Zento Version:</b> " + HtmlEscape(f.product_version) +
      "</td></tr><tr><td><b>Zento Host Address:</b> " + HtmlEscape(f.zento_host) +
      "</td></tr><tr><td><b>Zento Port:</b> " + std::to_string(f.zento_port) +
      "</td></tr><tr><td><b>OS:</b> " + HtmlEscape(f.os) +
      "</td></tr><tr><td><b>Kafka Topic Zento Consuming From:</b> " + HtmlEscape(f.main_topic) +
      "</td></tr><tr><td><b>Kafka Topic Zento Producing To:</b> " + HtmlEscape(f.output_topic) +
      "</td></tr>";
  for (const char* row : kSignatureRows) body += "<tr><td>" + HtmlEscape(row) + "</td></tr>";
  return body + "</body></html>";
}

bool ClusterMailAsked(const std::string& list) {
  // A line break is not in this set, so a list holding one counts as asked for and reaches
  // ClusterMailRecipients, which refuses it aloud.
  return list.find_first_not_of(", \t") != std::string::npos;
}

algoutils::Result<std::vector<std::string>> ClusterMailRecipients(const std::string& list) {
  std::vector<std::string> out;
  for (auto piece : algoutils::SplitText(list, ',')) {
    // Line breaks are refused before trimming could hide them.
    if (piece.find_first_of("\r\n") != std::string_view::npos) {
      return Error{mainemail::MailErrc::kBadMessage, "refused recipient list: a recipient holds a line break"};
    }
    auto address = algoutils::TrimBlanks(piece);
    if (address.empty()) continue;
    if (auto st = mainemail::CheckAddress(address); !st.ok()) {
      return Error{mainemail::MailErrc::kBadMessage, "refused recipient list: " + st.error().text};
    }
    out.emplace_back(address);
  }
  // Deliver sorts out blank lists beforehand; any other caller gets an error here, not an empty
  // list.
  if (out.empty()) return Error{mainemail::MailErrc::kBadMessage, "no recipients for the alert e-mail"};
  return out;
}

// Touches waiting_ without locking, so the caller must already hold mutex_, as Deliver does.
void ClusterAlertMailbox::Hold(Held held) {
  if (waiting_.size() >= kMostWaitingReports) {
    const Held& oldest = waiting_.front();
    // The reference into the queue is valid only until pop_front, so logging and file removal come
    // first.
    log::Error("performclustering Too many alert reports wait for the mail throttle: dropped " +
               oldest.mail.attachment + " for " + oldest.mail.recipients);
    RemoveFile(oldest.mail.attachment);
    waiting_.pop_front();
  }
  waiting_.push_back(std::move(held));
}

ClusterMailOutcome ClusterAlertMailbox::Deliver(const ClusterAlertMail& mail,
                                                const mainemail::MailServerSettings& server,
                                                mainemail::AlertMailThrottle& throttle) {
  // Held during the sending as well, so a second Deliver, and Waiting too, blocks until this batch
  // is finished.
  std::lock_guard lock(mutex_);
  ClusterMailOutcome out;
  std::vector<Held> pending(std::make_move_iterator(waiting_.begin()),
                            std::make_move_iterator(waiting_.end()));
  // Moving the elements out leaves emptied entries behind, which have to go before Hold refills
  // the queue.
  waiting_.clear();
  if (mail.alert_fired && !ClusterMailAsked(mail.recipients)) {
    // No mail was asked for: the report stays in the working folder.
    log::Info("performclustering No e-mail recipients (sendalertemailsto): the alert is not mailed");
  } else if (mail.alert_fired) {
    auto recipients = ClusterMailRecipients(mail.recipients);
    if (recipients.ok()) {
      pending.push_back({mail, std::move(recipients).value()});
    } else {
      // No one to mail it to, now or later.
      log::Error("performclustering " + recipients.error().text);
      // Stands only if no older report is pending; otherwise the switch below overwrites the
      // result, while the error text is kept.
      out.result = Result::kRefused;
      out.error = recipients.error().text;
      RemoveFile(mail.attachment);
    }
  }
  // A run without an alert still goes on when older reports wait, and so can deliver them.
  if (pending.empty()) return out;

  std::string failures;
  // Entry i belongs to pending[i], which the sending callback relies on. Filling the list before
  // the throttle runs means that held reports are listed as well.
  for (const Held& held : pending) out.reports.push_back({held.mail.attachment, {}});
  // This run's timestamp and frequency decide for the whole batch, older reports included. The
  // callback returns true once a single recipient has taken a single report.
  auto delivered = throttle.Run(mail.timestamp, mail.frequency_seconds, [&] {
    bool any = false;
    for (size_t i = 0; i < pending.size(); ++i) {
      const ClusterAlertMail& m = pending[i].mail;
      for (const auto& to : pending[i].recipients) {
        // Each recipient gets a separate mail, so one failure does not stop the others.
        auto st = mainemail::SendEmailSimple(to, m.body, "QZT", m.subject, m.attachment, server);
        if (st.ok()) {
          out.reports[i].delivered.push_back(to);
          any = true;
        } else {
          failures += (failures.empty() ? "" : "; ") + to + ": " + st.error().text;
        }
      }
    }
    return any;
  });
  // A refusal of this run's own list comes first, then the send failures of the batch, parted by
  // "; ".
  if (!failures.empty()) out.error += (out.error.empty() ? "" : "; ") + failures;
  switch (delivered) {
    case mainemail::AlertMailThrottle::Outcome::kThrottled:
      out.result = Result::kThrottled;
      break;
    case mainemail::AlertMailThrottle::Outcome::kFailed:
      out.result = Result::kFailed;
      log::Error("performclustering Cannot send the alert e-mail: " + failures);
      break;
    case mainemail::AlertMailThrottle::Outcome::kDelivered:
      out.result = Result::kDelivered;
      if (!failures.empty()) log::Error("performclustering Alert e-mail not delivered to " + failures);
      break;
  }
  // Reports held back by the throttle wait for the next run that passes it.
  // A report that was tried is done, whether someone took it or not: one
  // whose delivery failed is reported here, with its own recipients, and is
  // not tried again by later runs, which are no business of its request.
  for (size_t i = 0; i < pending.size(); ++i) {
    const std::string& file = pending[i].mail.attachment;
    std::error_code ec;
    if (delivered == mainemail::AlertMailThrottle::Outcome::kThrottled) {
      if (file.empty() || !std::filesystem::exists(file, ec)) {
        log::Error("performclustering The alert report " + file + " for " + pending[i].mail.recipients +
                   " is gone: it cannot be mailed");
      } else {
        // Since pending runs oldest first, appending restores the queue's order. With 100 older
        // reports and a new one, the last Hold drops the oldest.
        Hold(std::move(pending[i]));
      }
      // Skips the removal below: a held report still needs its file, and the path reference may
      // point into a moved-from entry.
      continue;
    }
    // Covers a report nobody took while another in the batch got through; a batch that failed
    // entirely was logged above.
    if (out.reports[i].delivered.empty() && delivered == mainemail::AlertMailThrottle::Outcome::kDelivered) {
      log::Error("performclustering The alert report " + file + " was not mailed to " +
                 pending[i].mail.recipients + ": it is dropped");
    }
    RemoveFile(file);
  }
  return out;
}

std::vector<std::string> ClusterAlertMailbox::Waiting() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> files;
  for (const Held& held : waiting_) files.push_back(held.mail.attachment);
  return files;
}

// The local static is created once, on the first call, even with several threads. The queue lives
// in memory only and ends with the process.
ClusterAlertMailbox& ProcessClusterMailbox() {
  static ClusterAlertMailbox mailbox;
  return mailbox;
}

mainemail::MailServerSettings ProcessMailSettings() {
  const auto& s = algoutils::settings();
  const auto credentials = mainemail::Credentials();
  // The values are matched by position, so their order must follow the fields of
  // MailServerSettings.
  return {s.MAILSERVER, s.MAILPORT, s.FROMADDR, s.SMTP_SSLTLS, s.COMPANYNAME,
          credentials.SMTP_USERNAME, credentials.SMTP_PASSWORD};
}

}  // namespace zento::analytics
