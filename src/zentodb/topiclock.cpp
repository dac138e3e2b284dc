#include "zentodb/topiclock.h"

#include <array>
#include <functional>

namespace zentodb {
namespace {

std::mutex& LockOf(std::string_view topic) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string_view>{}(topic) % locks.size()];
}

}  // namespace

TopicNameLock::TopicNameLock(std::string_view topic) : lock_(LockOf(topic)) {}

}  // namespace zentodb
