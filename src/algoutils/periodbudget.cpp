/*
 * Limits what clients take per period by holding a SharedBudget and replacing it with a new one
 * when the period is over. No timer runs: a passed period ends only when Take or EndIfPassed is
 * called, while SetLimits starts a new one at any time. mutex_ guards the limits, the start time
 * and the budget, which change together.
 */
#include "algoutils/periodbudget.h"

#include "algoutils/clock.h"
#include "algoutils/itemsummary.h"

namespace algoutils {

// budget_ is declared after name_ and limits_, so both are ready when it is built from them.
PeriodBudget::PeriodBudget(std::string name, SharedBudget::Limits limits, std::chrono::seconds period)
    : name_(std::move(name)),
      period_(period),
      limits_(limits),
      start_(SystemClock().now()),
      budget_(std::make_unique<SharedBudget>(name_, limits_)) {}

// The caller must hold mutex_.
bool PeriodBudget::EndIfPassedLocked(std::chrono::system_clock::time_point now) {
  // A clock set back ends the period too: no period lasts longer than its length.
  if (now >= start_ && now - start_ < period_) return false;
  // The new period starts at this call, not at a multiple of the length: with 60 s begun at 0 and
  // the next call at 150, it runs to 210.
  start_ = now;
  budget_ = std::make_unique<SharedBudget>(name_, limits_);
  return true;
}

SharedBudget::Refusal PeriodBudget::Take(const ClientId& client, uint64_t n, bool* ended) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Done before taking, so that `n` is charged to the new period and not to the one that has
  // passed.
  const bool renewed = EndIfPassedLocked(SystemClock().now());
  if (ended != nullptr) *ended = renewed;
  return budget_->Take(client, n);
}

bool PeriodBudget::EndIfPassed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return EndIfPassedLocked(SystemClock().now());
}

std::string PeriodBudget::RefusalText(SharedBudget::Refusal refusal) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(period_ - (SystemClock().now() - start_));
  // Only exactly 3600 s and 60 s have their own wording; 90 s reads "every 90 s".
  const std::string per = period_ == std::chrono::hours(1)     ? "an hour"
                          : period_ == std::chrono::minutes(1) ? "a minute"
                                                               : "every " + GroupedDigits(static_cast<uint64_t>(period_.count())) + " s";
  std::string text;
  switch (refusal) {
    case SharedBudget::Refusal::kNone:
      return {};
    case SharedBudget::Refusal::kClientShare:
      text = "this client has had its share of the service's " + name_ + ", " + GroupedDigits(limits_.per_client) + " " + per;
      break;
    case SharedBudget::Refusal::kKeptForVerified:
      text = "of the service's " + name_ + ", " + GroupedDigits(limits_.total) + " " + per + ", " +
             GroupedDigits(limits_.kept_for_verified) + " are kept for requests with a valid token";
      break;
    case SharedBudget::Refusal::kTotal:
      text = "the service's " + name_ + " are all taken, " + GroupedDigits(limits_.total) + " " + per;
      break;
  }
  // The cast above cuts fractions, and a passed period not yet ended leaves zero or less, so the
  // wait is raised to at least 1: 0.4 s left reads "more in 1 s".
  return text + "; more in " + GroupedDigits(static_cast<uint64_t>(std::max<int64_t>(left.count(), 1))) + " s";
}

SharedBudget::Limits PeriodBudget::limits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return limits_;
}

void PeriodBudget::SetLimits(SharedBudget::Limits limits) {
  std::lock_guard<std::mutex> lock(mutex_);
  limits_ = limits;
  start_ = SystemClock().now();
  // A new budget forgets what clients took under the old limits.
  budget_ = std::make_unique<SharedBudget>(name_, limits_);
}

uint64_t PeriodBudget::TakenBy(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Does not end a passed period, so the old figure stands until another call ends it.
  return budget_->TakenBy(key);
}

}  // namespace algoutils
