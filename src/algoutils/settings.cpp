#include "algoutils/settings.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace algoutils {
namespace {

std::mutex g_global_error_mutex;
std::string g_global_error;

// Every value ever published is kept, so that a reference handed out before a
// later publication never dangles; start-up publishes a handful of times.
std::mutex g_published_mutex;
std::deque<std::unique_ptr<const Settings>>& Published() {
  static std::deque<std::unique_ptr<const Settings>> published;
  return published;
}
std::atomic<const Settings*> g_current{nullptr};

}  // namespace

const Settings& settings() {
  static const Settings defaults;
  const Settings* current = g_current.load(std::memory_order_acquire);
  return current != nullptr ? *current : defaults;
}

void PublishSettings(Settings value) {
  std::lock_guard<std::mutex> lock(g_published_mutex);
  Published().push_back(std::make_unique<const Settings>(std::move(value)));
  g_current.store(Published().back().get(), std::memory_order_release);
}

void UpdateSettings(const std::function<void(Settings&)>& edit) {
  Settings value = settings();
  edit(value);
  PublishSettings(std::move(value));
}

std::string GlobalError::Get() {
  std::lock_guard<std::mutex> lock(g_global_error_mutex);
  return g_global_error;
}

void GlobalError::Set(std::string record) {
  std::lock_guard<std::mutex> lock(g_global_error_mutex);
  g_global_error = std::move(record);
}

}  // namespace algoutils
