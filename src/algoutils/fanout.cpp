#include "algoutils/fanout.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace algoutils {

size_t DefaultFanoutWorkers() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
}

Executor& FanoutExecutor() {
  // Never destroyed: fan-outs may still run while the process exits.
  static Executor* executor = new Executor(ExecutorOptions{
      "fan-out", 0, 2 * DefaultFanoutWorkers(), 0, std::chrono::seconds(10)});
  return *executor;
}

void ParallelFor(size_t count, size_t workers, const std::function<void(size_t)>& work) {
  if (count == 0) return;
  std::atomic<size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto drain = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  {
    // Helpers the shared executor has no thread for are run by Wait(), after
    // the caller's own drain, and find nothing left.
    TaskGroup helpers(FanoutExecutor());
    const size_t extra = std::min(count, std::max<size_t>(workers, 1)) - 1;
    for (size_t k = 0; k < extra; ++k) helpers.Run(drain);
    drain();
    helpers.Wait();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace algoutils
