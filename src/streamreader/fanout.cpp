#include "streamreader/fanout.h"

#include <exception>

#include "algoutils/fanout.h"

namespace streamreader {

void RunTasks(size_t count, size_t max_threads, const std::function<void(size_t)>& task) {
  algoutils::ParallelFor(count, max_threads, [&](size_t i) {
    try {
      task(i);
    } catch (const std::exception&) {
      // A task reports its own failures; one that throws still counts as done.
    }
  });
}

}  // namespace streamreader
