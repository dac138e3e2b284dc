#pragma once
// Whether an RTMS call saw new data: judged per set of RTMS streams (cluster
// and stream list) against the newest-offset sum that the last scoring of
// that set saw, so other clients of the same streams never move its window
// counters.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zento::textsearch {

// The set's key: the cluster and the distinct stream names in sorted order.
std::string StreamSetKey(std::string_view cluster, const std::vector<std::string>& streams);

// New data when the sum differs from the one the set's last scoring saw (a
// set never scored counts as having seen 0).
bool IsNewData(std::optional<int64_t> last_scored_sum, int64_t current_sum);

// The sums the last scoring of each set saw. Holds at most `capacity` sets;
// past that the longest-known set is forgotten (it then counts as new).
class OffsetSums {
 public:
  explicit OffsetSums(size_t capacity = 4096) : capacity_(capacity) {}
  std::optional<int64_t> Get(const std::string& key) const;
  void Set(const std::string& key, int64_t sum);

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::map<std::string, int64_t> sums_;
  std::deque<std::string> order_;
};

// The process-wide sums of the RTMS endpoint.
OffsetSums& RtmsOffsetSums();

}  // namespace zento::textsearch
