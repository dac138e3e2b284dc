#pragma once
// The one throttle of alert e-mails (Clusterlastemaildatetime): the cluster
// alerts and the search-anomaly alerts share it, so either kind of mail
// restarts the period of both.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace mainemail {

class AlertMailThrottle {
 public:
  enum class Outcome { kDelivered, kThrottled, kFailed };

  // Runs `deliver` when no alert mail was delivered yet, or when more than
  // `period_seconds` whole seconds lie between the last delivery and `now`.
  // The time moves to `now` only when `deliver` reports success, so a failed
  // delivery leaves the next run free to try again. Deliveries run one at a
  // time: a run that waited sees the time its predecessor set.
  Outcome Run(std::chrono::system_clock::time_point now, int64_t period_seconds,
              const std::function<bool()>& deliver);

  // The last delivery as local "2006-01-02 15:04:05"; "" before the first.
  std::string LastText() const;
  void Reset();

 private:
  std::mutex run_mutex_;  // held across a delivery
  mutable std::mutex value_mutex_;
  std::optional<std::chrono::sys_seconds> last_;
};

// The process-wide throttle.
AlertMailThrottle& Clusterlastemaildatetime();

}  // namespace mainemail
