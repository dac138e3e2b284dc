#include "kafkaproducer/clientbudget.h"

#include <atomic>
#include <mutex>

#include "algoutils/executor.h"
#include "algoutils/itemsummary.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/kafkaerror.h"

namespace kafkaproducer {

namespace {

std::mutex g_budget_mutex;
size_t g_taken = 0;
size_t g_budget = kClientThreadBudget;

// Never destroyed: clients may still be closing while the process exits.
// Workers start on demand: a stuck client's close waits as long as its call.
algoutils::Executor& Closer() {
  static auto* closer = new algoutils::Executor(
      algoutils::ExecutorOptions{"kafka-close", 0, kLibraryCallWorkers, 4096, std::chrono::seconds(10)});
  return *closer;
}

}  // namespace

size_t ClientThreads(size_t addresses) { return 2 + 2 * addresses; }

algoutils::Status TakeClientThreads(size_t threads) {
  std::lock_guard<std::mutex> lock(g_budget_mutex);
  if (g_taken + threads > g_budget) {
    return algoutils::Error{
        KafkaErrc::kOverBudget,
        "the service's Kafka clients may start at most " + algoutils::GroupedDigits(g_budget) +
            " threads (2 per client and 2 per broker address) and hold " + algoutils::GroupedDigits(g_taken) +
            "; a client of this broker list takes " + std::to_string(threads) + ": try again when fewer requests read"};
  }
  g_taken += threads;
  return {};
}

void GiveClientThreads(size_t threads) {
  std::lock_guard<std::mutex> lock(g_budget_mutex);
  g_taken -= std::min(threads, g_taken);
}

size_t ClientThreadsTaken() {
  std::lock_guard<std::mutex> lock(g_budget_mutex);
  return g_taken;
}

void SetClientThreadBudget(size_t threads) {
  std::lock_guard<std::mutex> lock(g_budget_mutex);
  g_budget = threads == 0 ? kClientThreadBudget : threads;
}

void CloseInBackground(std::unique_ptr<KafkaHandle> handle) {
  if (!handle) return;
  auto held = std::make_shared<std::unique_ptr<KafkaHandle>>(std::move(handle));
  if (!Closer().TrySubmit([held] { held->reset(); })) held->reset();
}

}  // namespace kafkaproducer
