#pragma once
// Who a piece of work is done for, and budgets that clients share.
//
// What requests share (request slots, bytes of bodies in flight, Kafka client
// threads, kept windows, log lines) is split: no client takes more than its
// share, and requests without a verified token together leave room for those
// with one. So neither one client nor a crowd of anonymous ones can take what
// a token holder's request needs.
//
// The front makes the client of each request current on the thread that
// handles it (ClientScope); the layers below ask CurrentClient(). Executor
// tasks keep the client of the thread that submitted them.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace algoutils {

struct ClientId {
  // "t:<digest of the token>" for a verified token, "a:<address>" (no port)
  // otherwise; empty for the service's own work.
  std::string key;
  // The request carried a token the service verified.
  bool verified = false;

  bool service() const { return key.empty(); }
};

// The client the calling thread works for now (the service itself when none
// was set).
const ClientId& CurrentClient();

// Makes a client the calling thread's current one for the scope's lifetime;
// the previous one comes back afterwards.
class ClientScope {
 public:
  explicit ClientScope(ClientId client);
  ~ClientScope();
  ClientScope(const ClientScope&) = delete;
  ClientScope& operator=(const ClientScope&) = delete;

 private:
  ClientId previous_;
};

// The task, run for the client that is current now, on whichever thread runs
// it.
std::function<void()> ForCurrentClient(std::function<void()> task);

class BudgetHold;

// A budget that clients share, counted in units of the owner's choice.
class SharedBudget {
 public:
  struct Limits {
    uint64_t total = 0;              // everyone together
    uint64_t per_client = 0;         // one client key; 0: no share beyond the total
    uint64_t kept_for_verified = 0;  // of the total, only verified tokens' requests take it
  };
  enum class Refusal { kNone, kClientShare, kKeptForVerified, kTotal };

  // `name` says in refusals what is counted ("request slots", "bytes of
  // request bodies in flight").
  SharedBudget(std::string name, Limits limits);
  SharedBudget(const SharedBudget&) = delete;
  SharedBudget& operator=(const SharedBudget&) = delete;

  // Takes `n` for the client, or nothing and says why not. The service's own
  // work counts against the total only.
  Refusal Take(const ClientId& client, uint64_t n);
  void Give(const ClientId& client, uint64_t n);
  // Take as a hold that gives back when it ends; an empty hold when refused
  // (`refusal` says why).
  BudgetHold Hold(const ClientId& client, uint64_t n, Refusal* refusal = nullptr);

  // A refusal's text for the client's answer: the budget, its figure, and
  // which part of it was full.
  std::string RefusalText(Refusal refusal) const;

  uint64_t Taken() const;
  uint64_t TakenBy(const std::string& key) const;
  // Taken by requests without a verified token (the service's own work
  // aside).
  uint64_t TakenUnverified() const;
  Limits limits() const;
  void SetLimits(Limits limits);
  const std::string& name() const { return name_; }

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  Limits limits_;
  uint64_t taken_ = 0;
  uint64_t unverified_ = 0;
  std::unordered_map<std::string, uint64_t> by_client_;
};

// What a client holds of a budget, given back when the hold ends.
class BudgetHold {
 public:
  BudgetHold() = default;
  BudgetHold(SharedBudget* budget, ClientId client, uint64_t n)
      : budget_(budget), client_(std::move(client)), n_(n) {}
  ~BudgetHold() { Release(); }
  BudgetHold(BudgetHold&& o) noexcept
      : budget_(std::exchange(o.budget_, nullptr)), client_(std::move(o.client_)), n_(std::exchange(o.n_, 0)) {}
  BudgetHold& operator=(BudgetHold&& o) noexcept {
    if (this != &o) {
      Release();
      budget_ = std::exchange(o.budget_, nullptr);
      client_ = std::move(o.client_);
      n_ = std::exchange(o.n_, 0);
    }
    return *this;
  }
  BudgetHold(const BudgetHold&) = delete;
  BudgetHold& operator=(const BudgetHold&) = delete;

  explicit operator bool() const { return budget_ != nullptr; }
  uint64_t amount() const { return n_; }
  const ClientId& client() const { return client_; }
  // Takes `more` on top of what is held; false (nothing taken) when refused.
  bool Grow(uint64_t more, SharedBudget::Refusal* refusal = nullptr);
  void Release();

 private:
  SharedBudget* budget_ = nullptr;
  ClientId client_;
  uint64_t n_ = 0;
};

}  // namespace algoutils
