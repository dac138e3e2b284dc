#include "mainemail/alertthrottle.h"

#include <ctime>

namespace mainemail {

AlertMailThrottle::Outcome AlertMailThrottle::Run(std::chrono::system_clock::time_point now,
                                                  int64_t period_seconds,
                                                  const std::function<bool()>& deliver) {
  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  std::lock_guard run(run_mutex_);
  std::optional<std::chrono::sys_seconds> last;
  {
    std::lock_guard lock(value_mutex_);
    last = last_;
  }
  if (last && (second - *last).count() <= period_seconds) return Outcome::kThrottled;
  if (!deliver()) return Outcome::kFailed;
  std::lock_guard lock(value_mutex_);
  last_ = second;
  return Outcome::kDelivered;
}

std::string AlertMailThrottle::LastText() const {
  std::lock_guard lock(value_mutex_);
  if (!last_) return "";
  std::time_t secs = std::chrono::system_clock::to_time_t(*last_);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void AlertMailThrottle::Reset() {
  std::lock_guard lock(value_mutex_);
  last_.reset();
}

AlertMailThrottle& Clusterlastemaildatetime() {
  static AlertMailThrottle throttle;
  return throttle;
}

}  // namespace mainemail
