/*
 * Keeps, in memory and behind one mutex, the offset sum last recorded for a set of streams, and
 * builds the sorted, duplicate-free key that lets the same streams in another order meet the same
 * entry.
 */
#include "zento/textsearch/rtmsoffsets.h"

#include <algorithm>

namespace zento::textsearch {

std::string StreamSetKey(std::string_view cluster, const std::vector<std::string>& streams) {
  std::vector<std::string> names = streams;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string key(cluster);
  for (const std::string& name : names) {
    key += '\n';
    key += name;
  }
  return key;
}

bool IsNewData(std::optional<int64_t> last_scored_sum, int64_t current_sum) {
  return last_scored_sum.value_or(0) != current_sum;
}

std::optional<int64_t> OffsetSums::Get(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sums_.find(key);
  if (it == sums_.end()) return std::nullopt;
  return it->second;
}

void OffsetSums::Set(const std::string& key, int64_t sum) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An update of a known key keeps its place in order_, so a key stands there once and eviction
  // goes by first insertion, not by last use.
  if (!sums_.insert_or_assign(key, sum).second) return;
  order_.push_back(key);
  while (sums_.size() > capacity_) {
    sums_.erase(order_.front());
    order_.pop_front();
  }
}

OffsetSums& RtmsOffsetSums() {
  static OffsetSums sums;
  return sums;
}

}  // namespace zento::textsearch
