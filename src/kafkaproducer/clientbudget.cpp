#include "kafkaproducer/clientbudget.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "algoutils/executor.h"
#include "algoutils/logline.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/kafkaerror.h"

namespace kafkaproducer {

namespace {

algoutils::SharedBudget::Limits DefaultLimits() {
  return {kClientThreadBudget, kClientThreadShare, kClientThreadsKeptForVerified};
}

algoutils::SharedBudget& Budget() {
  static auto* budget = new algoutils::SharedBudget("Kafka client threads", DefaultLimits());  // never destroyed: clients close at the end
  return *budget;
}

}  // namespace

size_t ClientThreads(size_t addresses) { return 2 + 2 * addresses; }

algoutils::Result<algoutils::BudgetHold> TakeClientThreads(size_t threads) {
  algoutils::SharedBudget::Refusal refusal{};
  algoutils::BudgetHold hold = Budget().Hold(algoutils::CurrentClient(), threads, &refusal);
  if (hold) return hold;
  return algoutils::Error{KafkaErrc::kOverBudget, Budget().RefusalText(refusal) + " (2 per Kafka client and 2 per broker address; a client of this broker list takes " +
                                                      std::to_string(threads) + ")"};
}

size_t ClientThreadsTaken() { return Budget().Taken(); }

size_t ClientThreadsTakenBy(const std::string& key) { return Budget().TakenBy(key); }

bool ClosingMakesRoom(const algoutils::ClientId& holder, size_t threads) {
  const algoutils::ClientId& me = algoutils::CurrentClient();
  const algoutils::SharedBudget::Limits l = Budget().limits();
  if (!me.service() && holder.key == me.key) return true;
  if (Budget().Taken() + threads > l.total) return true;
  const uint64_t open = l.total > l.kept_for_verified ? l.total - l.kept_for_verified : 0;
  return !me.service() && !me.verified && !holder.service() && !holder.verified &&
         Budget().TakenUnverified() + threads > open;
}

void SetClientThreadBudget(algoutils::SharedBudget::Limits limits) {
  Budget().SetLimits(limits.total == 0 ? DefaultLimits() : limits);
}

namespace {

// A pool of background threads that ends with the process: at the end it
// waits for what it runs (a close waits for the client's calls) at most
// kLibraryCallWait, then joins every thread it started. A call that still
// runs by then keeps its thread, and the process ends without it.
class BackgroundPool {
 public:
  BackgroundPool(std::string name, size_t queued) : name_(std::move(name)), queued_(queued) {
    executor_ = Make(kLibraryCallWorkers);
  }

  bool TrySubmit(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    return executor_ != nullptr && executor_->TrySubmit(std::move(task));
  }

  void Resize(size_t workers) {
    std::unique_ptr<algoutils::Executor> old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_ || workers == workers_) return;
      old = std::move(executor_);
      executor_ = Make(workers);
      workers_ = workers;
    }
  }

  void End() {
    std::unique_ptr<algoutils::Executor> ending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      ending = std::move(executor_);
    }
    if (ending == nullptr || ending->WaitIdle(kLibraryCallWait)) return;
    algoutils::log::ErrorNoThrow({name_, " still runs a Kafka library call at the end: left running"});
    (void)ending.release();
  }

 private:
  std::unique_ptr<algoutils::Executor> Make(size_t workers) const {
    // Workers start on demand: a stuck client's close waits as long as its
    // call.
    return std::make_unique<algoutils::Executor>(
        algoutils::ExecutorOptions{name_, 0, workers, workers == 0 ? 0 : queued_, std::chrono::seconds(10)});
  }

  const std::string name_;
  const size_t queued_;
  std::mutex mutex_;
  std::unique_ptr<algoutils::Executor> executor_;
  size_t workers_ = kLibraryCallWorkers;
  bool ended_ = false;
};

// Ends a pool when the process ends (static objects are destroyed in the
// reverse order of their making: what was made after the pool's first use
// is gone by then).
struct EndsAtExit {
  BackgroundPool* pool;
  ~EndsAtExit() { pool->End(); }
};

// Never destroyed, only ended: a client may still be closed by a thread that
// outlives the end.
BackgroundPool& Closers() {
  static auto* pool = new BackgroundPool("kafka-close", 4096);
  static EndsAtExit ends{pool};
  return *pool;
}

BackgroundPool& LibraryCalls() {
  static auto* pool = new BackgroundPool("kafka-calls", 1024);
  static EndsAtExit ends{pool};
  return *pool;
}

// Clients waiting for a closer thread, and the count of those not yet
// closed (waiting or closing).
struct Closing {
  std::mutex mutex;
  std::condition_variable ended;
  std::deque<std::unique_ptr<KafkaHandle>> waiting;
  size_t open = 0;
};

Closing& Closes() {
  static auto* closes = new Closing();  // never destroyed, like the closers
  return *closes;
}

// A closer's work: the waiting clients, one at a time, until none waits; a
// client held by a stuck call holds this thread only, others take the rest.
void CloseWaiting() {
  Closing& c = Closes();
  for (;;) {
    std::unique_ptr<KafkaHandle> next;
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      if (c.waiting.empty()) return;
      next = std::move(c.waiting.front());
      c.waiting.pop_front();
    }
    next.reset();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (--c.open == 0) c.ended.notify_all();
  }
}

}  // namespace

bool StartLibraryCall(std::function<void()> call) { return LibraryCalls().TrySubmit(std::move(call)); }

void CloseInBackground(std::unique_ptr<KafkaHandle> handle) {
  if (!handle) return;
  Closing& c = Closes();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.waiting.push_back(std::move(handle));
    ++c.open;
  }
  // None taken: the client waits for the next close that finds a thread.
  (void)Closers().TrySubmit(CloseWaiting);
}

bool BackgroundClosesEnded(std::chrono::milliseconds limit) {
  Closing& c = Closes();
  std::unique_lock<std::mutex> lock(c.mutex);
  return c.ended.wait_for(lock, limit, [&] { return c.open == 0; });
}

void SetBackgroundThreads(BackgroundThreads threads) {
  Closers().Resize(threads.closers);
  LibraryCalls().Resize(threads.calls);
  Closing& c = Closes();
  bool waiting = false;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    waiting = !c.waiting.empty();
  }
  // Clients that found no closer go to the new ones.
  if (waiting) (void)Closers().TrySubmit(CloseWaiting);
}

}  // namespace kafkaproducer
