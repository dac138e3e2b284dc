#pragma once
// The cluster alert e-mail: its HTML body, and its delivery with the report
// attached, at most once per period (the shared alert throttle).
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "algoutils/result.h"
#include "mainemail/alertthrottle.h"
#include "mainemail/sendemail.h"

namespace zento::analytics {

inline constexpr const char* kClusterMailSubject =
    "[TAMBLOR-QZT AUTO-Generated] Cluster Analysis Trend Found";

// The values the body shows; every one is HTML-escaped. The Kafka bootstrap
// servers are internal addresses and stay out of the mail.
struct ClusterMailFacts {
  std::string companyname;
  std::string alert_text;
  int64_t frequency_seconds = 0;
  std::string recipients;
  std::string product_version;
  std::string zento_host;
  int zento_port = 0;
  std::string os;
  std::string main_topic;
  std::string output_topic;
};
std::string ClusterAlertBody(const ClusterMailFacts& facts);

// What one run wants mailed.
struct ClusterAlertMail {
  bool alert_fired = false;
  std::string recipients;  // "sendalertemailsto", comma-separated
  std::string subject = kClusterMailSubject;
  std::string body;
  std::string attachment;  // the run's alert report; empty without an alert or recipients
  int64_t frequency_seconds = 0;
  std::chrono::system_clock::time_point timestamp;  // the result message's time
};

// Whether the list names anyone: a list of only blanks and commas asks for no
// mail, and an alert then leaves its report in the working folder.
bool ClusterMailAsked(const std::string& list);

// The recipients as addresses: pieces of the list with blanks cut, empty
// pieces dropped. Any piece that is no usable address (line breaks, markup,
// blanks inside) refuses the whole list, so no one gets a partial mailing.
algoutils::Result<std::vector<std::string>> ClusterMailRecipients(const std::string& list);

struct ClusterMailOutcome {
  enum class Result { kNothingToSend, kDelivered, kThrottled, kRefused, kFailed };
  Result result = Result::kNothingToSend;
  std::string error;
  // Each report of this delivery, waiting ones first (oldest first), then
  // the run's own, with the recipients that accepted it (none when held).
  struct Report {
    std::string attachment;
    std::vector<std::string> delivered;
  };
  std::vector<Report> reports;
};

// Delivers the alert mails of the runs. An alert report that the throttle
// held back waits here with its own recipients, subject and body; the next
// run that passes the throttle, with or without an alert of its own, mails
// every waiting report to its own recipients (oldest first) and then its
// own. A report that was tried is removed, whether a recipient took it or
// not: a failed delivery is reported once, by the run that tried it, and is
// never carried into later runs. At most kMostWaitingReports wait: past that
// the oldest is dropped, with an error line that names it. Deliveries run
// one at a time.
class ClusterAlertMailbox {
 public:
  static constexpr size_t kMostWaitingReports = 100;

  ClusterMailOutcome Deliver(const ClusterAlertMail& mail,
                             const mainemail::MailServerSettings& server,
                             mainemail::AlertMailThrottle& throttle);
  // The report files that wait, oldest first.
  std::vector<std::string> Waiting() const;

 private:
  struct Held {
    ClusterAlertMail mail;
    std::vector<std::string> recipients;
  };
  void Hold(Held held);

  mutable std::mutex mutex_;
  std::deque<Held> waiting_;
};

// The mailbox of this process, and the mail settings as they stand.
ClusterAlertMailbox& ProcessClusterMailbox();
mainemail::MailServerSettings ProcessMailSettings();

}  // namespace zento::analytics
