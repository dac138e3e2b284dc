#include "algoutils/tasks.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace algoutils {
namespace {
std::mutex g_mutex;
std::condition_variable g_idle;
long g_running = 0;
}  // namespace

void RunInBackground(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_running;
  }
  std::thread([task = std::move(task)] {
    try {
      task();
    } catch (const std::exception&) {
      // A background task has nobody to report to; its own code logs failures.
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_running == 0) g_idle.notify_all();
  }).detach();
}

void StartLoop(std::function<void()> loop) {
  std::thread([loop = std::move(loop)] {
    try {
      loop();
    } catch (const std::exception&) {
    }
  }).detach();
}

bool WaitForBackgroundTasks(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(g_mutex);
  return g_idle.wait_for(lock, timeout, [] { return g_running == 0; });
}

}  // namespace algoutils
