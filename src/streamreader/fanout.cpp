#include "streamreader/fanout.h"

#include <exception>
#include <mutex>

#include "algoutils/fanout.h"

namespace streamreader {

std::vector<size_t> RunTasks(size_t count, size_t max_threads,
                             const std::function<void(size_t)>& task) {
  std::vector<size_t> finished;
  finished.reserve(count);
  std::mutex mutex;
  algoutils::ParallelFor(count, max_threads, [&](size_t i) {
    try {
      task(i);
    } catch (const std::exception&) {
      // A task reports its own failures; one that throws still counts as done.
    }
    std::lock_guard<std::mutex> lock(mutex);
    finished.push_back(i);
  });
  return finished;
}

}  // namespace streamreader
