#include "zentodb/topiclock.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zentodb {

// One name's lock, with the count of callers that hold it or wait for it:
// the entry goes when the last of them leaves.
struct TopicNameLock::Entry {
  std::mutex lock;
  size_t users = 0;
  std::string_view name;  // the map's key, which lives as long as the entry
};

namespace {

struct NameMap {
  std::mutex mutex;
  // A map's nodes stay where they are while others come and go, so a
  // caller keeps its entry without the map's lock.
  std::map<std::string, TopicNameLock::Entry, std::less<>> names;
};

NameMap& Names() {
  static NameMap map;
  return map;
}

}  // namespace

TopicNameLock::TopicNameLock(std::string_view topic) {
  NameMap& map = Names();
  {
    std::lock_guard<std::mutex> guard(map.mutex);
    auto it = map.names.find(topic);
    if (it == map.names.end()) {
      it = map.names.try_emplace(std::string(topic)).first;
      it->second.name = it->first;
    }
    entry_ = &it->second;
    ++entry_->users;
  }
  entry_->lock.lock();
}

TopicNameLock::~TopicNameLock() {
  entry_->lock.unlock();
  NameMap& map = Names();
  std::lock_guard<std::mutex> guard(map.mutex);
  if (--entry_->users == 0) map.names.erase(map.names.find(entry_->name));
}

size_t TopicNamesInUse() {
  NameMap& map = Names();
  std::lock_guard<std::mutex> guard(map.mutex);
  return map.names.size();
}

}  // namespace zentodb
