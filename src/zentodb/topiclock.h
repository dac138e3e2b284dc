#pragma once
// A topic name's topic on a cluster and its registry record change together.
// A route that creates or deletes the topic and writes or drops the record
// holds the name's lock across both steps: a creation and a deletion of the
// same name that overlap would otherwise leave the topic on one side only (a
// deletion that found no topic dropping the record a creation had just
// written, a creation that found the topic registering it after a deletion).
// Names share 64 locks; a holder takes no other, so none can wait on another
// in a circle.
#include <mutex>
#include <string_view>

namespace zentodb {

class TopicNameLock {
 public:
  explicit TopicNameLock(std::string_view topic);
  TopicNameLock(const TopicNameLock&) = delete;
  TopicNameLock& operator=(const TopicNameLock&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
};

}  // namespace zentodb
