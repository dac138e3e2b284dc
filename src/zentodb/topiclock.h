#pragma once
// A topic name's topic on a cluster and its registry record change together.
// A route that creates or deletes the topic and writes or drops the record
// holds the name's lock across both steps: a creation and a deletion of the
// same name that overlap would otherwise leave the topic on one side only (a
// deletion that found no topic dropping the record a creation had just
// written, a creation that found the topic registering it after a deletion).
// Each name in use has a lock of its own, so a call that waits on a slow
// cluster holds up only callers of its own name. A holder takes no other
// name, and the map of names is locked only to find or drop an entry, never
// while a name is awaited, so none can wait on another in a circle.
#include <cstddef>
#include <string_view>

namespace zentodb {

class TopicNameLock {
 public:
  explicit TopicNameLock(std::string_view topic);
  ~TopicNameLock();
  TopicNameLock(const TopicNameLock&) = delete;
  TopicNameLock& operator=(const TopicNameLock&) = delete;

  struct Entry;  // one name's lock and its callers (topiclock.cpp)

 private:
  Entry* entry_;
};

// The names that have a holder or a caller waiting for them; none once every
// lock has been let go.
size_t TopicNamesInUse();

}  // namespace zentodb
