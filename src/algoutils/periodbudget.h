#pragma once
// A budget that clients share, given anew every period: so many log lines a
// minute, so many registered names an hour. Within a period it is a
// SharedBudget (a share per client, room kept for verified tokens, a total);
// what is taken is never given back, and the next period starts from
// nothing. Periods are counted on SystemClock(), so tests can move time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "algoutils/clientshare.h"

namespace algoutils {

class PeriodBudget {
 public:
  PeriodBudget(std::string name, SharedBudget::Limits limits, std::chrono::seconds period);

  // Takes `n` for the client in the period under way, ending a period that
  // has passed first; `ended` (when given) says whether one ended so.
  SharedBudget::Refusal Take(const ClientId& client, uint64_t n, bool* ended = nullptr);
  // Ends the period under way when it has passed; true when it ended one.
  bool EndIfPassed();

  // The refusal's text: the budget, its figure and the share that is spent,
  // and when the next period begins.
  std::string RefusalText(SharedBudget::Refusal refusal) const;
  std::chrono::seconds period() const { return period_; }
  SharedBudget::Limits limits() const;
  void SetLimits(SharedBudget::Limits limits);  // also ends the period under way
  uint64_t TakenBy(const std::string& key) const;

 private:
  bool EndIfPassedLocked(std::chrono::system_clock::time_point now);

  const std::string name_;
  const std::chrono::seconds period_;
  mutable std::mutex mutex_;
  SharedBudget::Limits limits_;
  std::chrono::system_clock::time_point start_;
  std::unique_ptr<SharedBudget> budget_;
};

}  // namespace algoutils
