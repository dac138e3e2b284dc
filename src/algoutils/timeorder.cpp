/*
 * Computes a stable permutation that puts optional times in ascending order, and reads one time
 * from text.
 */
#include "algoutils/timeorder.h"

#include <algorithm>
#include <numeric>

#include "algoutils/numtext.h"

namespace algoutils {

namespace {

int64_t RankOf(const std::optional<int64_t>& time) { return time.value_or(0); }

}  // namespace

std::optional<std::vector<size_t>> TimeOrder(const std::vector<std::optional<int64_t>>& times) {
  bool ordered = true;
  // Times {5, none, 3} rank 5, 0, 3: the scan stops at the first pair and the sort gives {1, 2,
  // 0}.
  for (size_t i = 1; i < times.size() && ordered; ++i) ordered = RankOf(times[i - 1]) <= RankOf(times[i]);
  if (ordered) return std::nullopt;
  std::vector<size_t> order(times.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return RankOf(times[a]) < RankOf(times[b]); });
  return order;
}

std::optional<int64_t> UnixtimeOf(std::string_view text) {
  // Tried first because a double cannot hold every 64-bit integer above 2^53, so trailing digits
  // would be lost.
  if (auto whole = ReadInt(text)) return whole;
  if (auto f = ReadFloat(text)) return SaturatingInt64(*f);
  return std::nullopt;
}

}  // namespace algoutils
