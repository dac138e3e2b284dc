#include "algoutils/tasks.h"

#include <atomic>
#include <mutex>

#include "algoutils/logline.h"
#include "algoutils/stopflag.h"
#include "algoutils/threads.h"

namespace algoutils {
namespace {

std::atomic<size_t> g_workers{kDefaultBackgroundWorkers};
std::atomic<size_t> g_capacity{kDefaultBackgroundQueue};

}  // namespace

void ConfigureBackground(size_t workers, size_t queue_capacity) {
  g_workers = workers == 0 ? 1 : workers;
  g_capacity = queue_capacity;
}

Executor& Background() {
  // Never destroyed: tasks may still run while the process exits.
  static Executor* executor = new Executor(ExecutorOptions{
      "background", g_workers.load(), g_workers.load(), g_capacity.load(), std::chrono::seconds(10)});
  return *executor;
}

void RunInBackground(std::function<void()> task) { Background().Submit(std::move(task)); }

bool TryRunInBackground(std::function<void()> task) {
  return Background().TrySubmit(std::move(task));
}

void StartLoop(std::function<void()> loop, std::chrono::milliseconds restart_after) {
  (void)StartDetached(
      [loop = std::move(loop), restart_after] {
        // A loop that ends by throwing (no memory for one cycle) is logged
        // and started again after a pause, so a poller is never lost for the
        // life of the service; one that returns is done.
        while (!RunCatchingAll(loop, "StartLoop loop")) {
          if (!SleepUnlessStopped(restart_after)) return;
          log::ErrorNoThrow({"StartLoop starting the loop again"});
        }
      },
      "StartLoop");
}

bool WaitForBackgroundTasks(std::chrono::milliseconds timeout) {
  return Background().WaitIdle(timeout);
}

}  // namespace algoutils
