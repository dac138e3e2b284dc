#pragma once
// The records of a window in the order of their times. A window comes
// partition by partition, so once a topic has several partitions its read
// order is not the order in which the records were written: whatever pairs
// records by position, takes "the last one" or measures the gap between
// neighbours must take them in time order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace algoutils {

// The positions of `times` in ascending time, records of equal time in the
// order they came; nothing when some record has no time (such a window keeps
// its read order) or when the records are in time order already.
std::optional<std::vector<size_t>> TimeOrder(const std::vector<std::optional<int64_t>>& times);

// `items` rearranged to `order` (positions as TimeOrder gives them).
template <class T>
void ApplyOrder(std::vector<T>& items, const std::vector<size_t>& order) {
  std::vector<T> ordered;
  ordered.reserve(order.size());
  for (size_t i : order) ordered.push_back(std::move(items[i]));
  items = std::move(ordered);
}

// A record's "Unixtime" as the text of a number: nanoseconds since 1970,
// whole numbers exact; nothing for any other text.
std::optional<int64_t> UnixtimeOf(std::string_view text);

}  // namespace algoutils
