#include "streamreader/fanout.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace streamreader {

std::vector<size_t> RunTasks(size_t count, size_t max_threads,
                             const std::function<void(size_t)>& task) {
  std::vector<size_t> finished;
  finished.reserve(count);
  std::mutex mutex;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) {
      try {
        task(i);
      } catch (const std::exception&) {
        // A task reports its own failures; one that throws still counts as done.
      }
      std::lock_guard<std::mutex> lock(mutex);
      finished.push_back(i);
    }
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min(count, std::max<size_t>(max_threads, 1));
  for (size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (auto& h : helpers) h.join();
  return finished;
}

}  // namespace streamreader
