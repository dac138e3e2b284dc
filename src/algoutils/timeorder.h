#pragma once
// The records of a window in the order of their times. A window comes
// partition by partition, so once a topic has several partitions its read
// order is not the order in which the records were written: whatever pairs
// records by position, takes "the last one" or measures the gap between
// neighbours must take them in time order.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace algoutils {

// The positions of `times` in ascending time, records of equal time in the
// order they came; nothing when the records are in that order already. A
// record without a time counts as time 0, as the partition read ranks it when
// it keeps the newest records: such records come first, in the order they
// came, so that merging partitions gives the order one partition holds.
std::optional<std::vector<size_t>> TimeOrder(const std::vector<std::optional<int64_t>>& times);

// The items from `first` on rearranged to `order` (positions relative to
// `first`, as TimeOrder gives them).
template <class It>
void ApplyOrder(It first, const std::vector<size_t>& order) {
  using T = typename std::iterator_traits<It>::value_type;
  std::vector<T> ordered;
  ordered.reserve(order.size());
  for (size_t i : order) ordered.push_back(std::move(first[static_cast<std::ptrdiff_t>(i)]));
  std::move(ordered.begin(), ordered.end(), first);
}

// Puts the items of [first, last) in time order (TimeOrder): `time_of(item)`
// gives an item's time, or nothing. Each time is read once.
template <class It, class TimeOf>
void SortByTime(It first, It last, TimeOf&& time_of) {
  std::vector<std::optional<int64_t>> times;
  times.reserve(static_cast<size_t>(std::distance(first, last)));
  for (It i = first; i != last; ++i) times.push_back(time_of(*i));
  if (auto order = TimeOrder(times)) ApplyOrder(first, *order);
}

template <class T, class TimeOf>
void SortByTime(std::vector<T>& items, TimeOf&& time_of) {
  SortByTime(items.begin(), items.end(), std::forward<TimeOf>(time_of));
}

// A record's "Unixtime" as the text of a number: nanoseconds since 1970,
// whole numbers exact; nothing for any other text.
std::optional<int64_t> UnixtimeOf(std::string_view text);

}  // namespace algoutils
