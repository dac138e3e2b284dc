#pragma once
// What an analysis run asks the stream reader for. A run takes the reader as
// a function, so its tests need no broker.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zento::analytics {

inline constexpr int64_t kNoTopicId = -999;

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

}  // namespace zento::analytics
