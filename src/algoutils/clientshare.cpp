/*
 * Tracks per thread which client work is done for, and counts what clients take from shared
 * budgets. ClientScope sets the thread's client, and ForCurrentClient carries it to the thread
 * that runs a task. Take and Give change a budget's counts together under its mutex, and a
 * BudgetHold pairs them so that units return when it ends. A hold points at its budget, which must
 * therefore outlive it.
 */
#include "algoutils/clientshare.h"

#include "algoutils/itemsummary.h"
#include "algoutils/logline.h"

namespace algoutils {

namespace {
thread_local ClientId current_client;
}  // namespace

const ClientId& CurrentClient() { return current_client; }

ClientScope::ClientScope(ClientId client) : previous_(std::exchange(current_client, std::move(client))) {}

ClientScope::~ClientScope() { current_client = std::move(previous_); }

std::function<void()> ForCurrentClient(std::function<void()> task) {
  // The request's log lines go with its tasks too.
  task = log::CarryRequestLines(std::move(task));
  if (current_client.service()) return task;
  return [client = current_client, task = std::move(task)]() mutable {
    // The closure gives its client away here, so the returned task is good for one run.
    ClientScope scope(std::move(client));
    task();
  };
}

SharedBudget::SharedBudget(std::string name, Limits limits) : name_(std::move(name)), limits_(limits) {}

SharedBudget::Refusal SharedBudget::Take(const ClientId& client, uint64_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Written as a subtraction so that the sum cannot overflow; n is compared first, so total - n
  // cannot wrap. With a total of 10 and 8 taken, 2 more fit and 3 do not.
  if (n > limits_.total || taken_ > limits_.total - n) return Refusal::kTotal;
  if (client.service()) {
    taken_ += n;
    return Refusal::kNone;
  }
  // This inserts a zero entry for a new client, which the refusals below erase again so that
  // refused clients do not pile up in the map.
  uint64_t& mine = by_client_[client.key];
  if (limits_.per_client != 0 && (n > limits_.per_client || mine > limits_.per_client - n)) {
    if (mine == 0) by_client_.erase(client.key);
    return Refusal::kClientShare;
  }
  if (!client.verified) {
    // With a total of 100 and 30 kept, unverified clients together may hold 70; if all is kept,
    // open is 0.
    const uint64_t open = limits_.total > limits_.kept_for_verified ? limits_.total - limits_.kept_for_verified : 0;
    if (n > open || unverified_ > open - n) {
      if (mine == 0) by_client_.erase(client.key);
      return Refusal::kKeptForVerified;
    }
    unverified_ += n;
  }
  mine += n;
  taken_ += n;
  return Refusal::kNone;
}

void SharedBudget::Give(const ClientId& client, uint64_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each count stops at 0, since an unsigned one would wrap if more were given back than taken.
  taken_ -= n < taken_ ? n : taken_;
  if (client.service()) return;
  if (!client.verified) unverified_ -= n < unverified_ ? n : unverified_;
  auto it = by_client_.find(client.key);
  if (it == by_client_.end()) return;
  if (it->second <= n) {
    by_client_.erase(it);
  } else {
    it->second -= n;
  }
}

BudgetHold SharedBudget::Hold(const ClientId& client, uint64_t n, Refusal* refusal) {
  const Refusal r = Take(client, n);
  if (refusal != nullptr) *refusal = r;
  if (r != Refusal::kNone) return {};
  return BudgetHold(this, client, n);
}

std::string SharedBudget::RefusalText(Refusal refusal) const {
  const Limits l = limits();
  switch (refusal) {
    case Refusal::kNone:
      return {};
    case Refusal::kClientShare:
      return "The service's budget of " + name_ + " is shared among its clients, and this client holds its share (" +
             GroupedDigits(l.per_client) + "); try again when its other requests have ended";
    case Refusal::kKeptForVerified:
      return "The service's budget of " + name_ + " keeps " + GroupedDigits(l.kept_for_verified) + " of " +
             GroupedDigits(l.total) + " for requests with a valid token, and requests without one hold the rest";
    case Refusal::kTotal:
      break;
  }
  return "The service holds as many " + name_ + " as it may (" + GroupedDigits(l.total) + "); try again later";
}

uint64_t SharedBudget::Taken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}

uint64_t SharedBudget::TakenBy(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = by_client_.find(key);
  return it == by_client_.end() ? 0 : it->second;
}

uint64_t SharedBudget::TakenUnverified() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unverified_;
}

SharedBudget::Limits SharedBudget::limits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return limits_;
}

void SharedBudget::SetLimits(Limits limits) {
  std::lock_guard<std::mutex> lock(mutex_);
  // What is already taken stays counted: under a lower total, Take refuses until enough is given
  // back.
  limits_ = limits;
}

bool BudgetHold::Grow(uint64_t more, SharedBudget::Refusal* refusal) {
  if (budget_ == nullptr) {
    if (refusal != nullptr) *refusal = SharedBudget::Refusal::kTotal;
    return false;
  }
  const SharedBudget::Refusal r = budget_->Take(client_, more);
  if (refusal != nullptr) *refusal = r;
  if (r != SharedBudget::Refusal::kNone) return false;
  n_ += more;
  return true;
}

void BudgetHold::Release() {
  if (budget_ != nullptr && n_ != 0) budget_->Give(client_, n_);
  // Clearing both makes a second call, such as the destructor's after an explicit one, give
  // nothing back.
  budget_ = nullptr;
  n_ = 0;
}

}  // namespace algoutils
