#include "algoutils/stopflag.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace algoutils {
namespace {
std::atomic<bool> g_stop{false};
// Wakes the sleepers; RequestStop runs on an ordinary thread, never in a
// signal handler, so it may take the lock.
std::mutex g_mutex;
std::condition_variable g_wake;
}  // namespace

void RequestStop() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stop.store(true);
  }
  g_wake.notify_all();
}

bool StopRequested() { return g_stop.load(std::memory_order_relaxed); }

void ClearStopRequest() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_stop.store(false);
}

bool SleepUnlessStopped(std::chrono::milliseconds d) {
  return SleepUnlessStoppedOr(d, [] { return false; });
}

bool SleepUnlessStoppedOr(std::chrono::milliseconds d, const std::function<bool()>& ended) {
  // In steps of at most a day: a deadline far out would overflow the clock.
  constexpr std::chrono::milliseconds kStep = std::chrono::hours(24);
  auto over = [&] { return g_stop.load() || ended(); };
  std::unique_lock<std::mutex> lock(g_mutex);
  do {
    const auto step = std::min(d, kStep);
    if (g_wake.wait_for(lock, step, over)) return false;
    d -= step;
  } while (d.count() > 0);
  return !over();
}

void WakeSleepers() {
  // Taking the lock orders this wake-up after the check of a sleeper that
  // is about to wait.
  { std::lock_guard<std::mutex> lock(g_mutex); }
  g_wake.notify_all();
}

}  // namespace algoutils
