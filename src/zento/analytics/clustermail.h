#pragma once
// The cluster alert e-mail: its HTML body, and its delivery with the report
// attached, at most once per period (the shared alert throttle).
#include <chrono>
#include <cstdint>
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
  std::string attachment;  // the run's alert report; empty without an alert
  int64_t frequency_seconds = 0;
  std::chrono::system_clock::time_point timestamp;  // the result message's time
};

// The recipients as addresses: pieces of the list with blanks cut, empty
// pieces dropped. Any piece that is no usable address (line breaks, markup,
// blanks inside) refuses the whole list, so no one gets a partial mailing.
algoutils::Result<std::vector<std::string>> ClusterMailRecipients(const std::string& list);

struct ClusterMailOutcome {
  enum class Result { kNothingToSend, kDelivered, kThrottled, kRefused, kFailed };
  Result result = Result::kNothingToSend;
  std::string error;
  std::string attachment;               // the report that was (to be) sent
  std::vector<std::string> delivered;   // recipients that accepted the mail
};

// Delivers the alert mails of the runs. An alert report that the throttle
// held back, or whose delivery failed, waits here and goes out with the next
// run that passes the throttle, with or without an alert of its own; a newer
// alert report replaces (and removes) a waiting one. A report is removed once
// it was delivered. Deliveries run one at a time.
class ClusterAlertMailbox {
 public:
  ClusterMailOutcome Deliver(const ClusterAlertMail& mail,
                             const mainemail::MailServerSettings& server,
                             mainemail::AlertMailThrottle& throttle);
  std::string Waiting() const;

 private:
  mutable std::mutex mutex_;
  std::string waiting_;
};

// The mailbox of this process, and the mail settings as they stand.
ClusterAlertMailbox& ProcessClusterMailbox();
mainemail::MailServerSettings ProcessMailSettings();

}  // namespace zento::analytics
