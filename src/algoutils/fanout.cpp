#include "algoutils/fanout.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace algoutils {

size_t DefaultFanoutWorkers() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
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
  std::vector<std::thread> threads;
  const size_t extra = std::min(count, std::max<size_t>(workers, 1)) - 1;
  threads.reserve(extra);
  for (size_t k = 0; k < extra; ++k) {
    try {
      threads.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // fewer workers; the caller still drains every item
    }
  }
  drain();
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace algoutils
