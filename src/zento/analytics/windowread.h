#pragma once
// What an analysis run asks the stream reader for. A run takes the reader as
// a function, so its tests need no broker.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zento::analytics {

inline constexpr int64_t kNoTopicId = -999;
// Every topic id found in the window.
inline constexpr int64_t kEveryTopicId = -1;

// With topic id -999 every topic of `topics` whole (format type 4); otherwise
// the sub-streams `streams` of the one main topic in `topics` (format type
// 7). The request's cluster, TLS choice, offset, delay and window size are
// bound into the reader.
struct WindowRead {
  std::vector<std::string> topics;
  int formattype = 4;
  int64_t topicid = kNoTopicId;
  std::vector<std::string> streams;
};
// The stream envelope of the window; empty when nothing was read.
using StreamReader = std::function<std::string(const WindowRead&)>;

// The same read handing each stream's envelope object to `take` inside that
// stream's own read task, as soon as the stream is read, so that it is worked
// on while other streams are still read (`take` runs on several threads at
// once). Returns the indexes handed over, in the envelope's order.
using ElementTaker = std::function<void(size_t index, std::string element)>;
using StreamElementReader = std::function<std::vector<size_t>(const WindowRead&, const ElementTaker& take)>;

}  // namespace zento::analytics
