#include "algoutils/settings.h"

namespace algoutils {
namespace {
std::mutex g_global_error_mutex;
std::string g_global_error;
}  // namespace

Settings& MutableSettings() {
  static Settings s;
  return s;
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
