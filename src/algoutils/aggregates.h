#pragma once
// Window aggregates of the preprocessing keywords: max, min, sum, average,
// count and the newest-minus-oldest difference of one stream window.
#include <string_view>
#include <vector>

#include "algoutils/valuerange.h"

namespace algoutils {

// Largest / smallest value that passes the range; -999 when none does.
double FindMax(const std::vector<double>& values, const ValueRangeMap& map, std::string_view stream);
double FindMin(const std::vector<double>& values, const ValueRangeMap& map, std::string_view stream);
// Sum / mean of the values that pass; 0 when none does.
double FindSum(const std::vector<double>& values, const ValueRangeMap& map, std::string_view stream);
double FindAvg(const std::vector<double>& values, const ValueRangeMap& map, std::string_view stream);
// Number of values that pass (all values with an empty map).
double FindCount(const std::vector<double>& values, const ValueRangeMap& map, std::string_view stream);

struct WindowDiff {
  double value = 0;  // newest - oldest, or the margin
  double newest = 0;
  double oldest = 0;
};

// Values paired with their Unix times (nanoseconds); the times list is left
// sorted ascending. Empty or unequal lists give 0, 0, 0. The map and stream
// are accepted and not applied.
WindowDiff FindDiff(const std::vector<double>& values, std::vector<double>& times,
                    const ValueRangeMap& map, std::string_view stream);
// Margin = (newest - oldest) / newest; 0 when newest is 0 or equals oldest.
WindowDiff FindDiffmargin(const std::vector<double>& values, std::vector<double>& times,
                          const ValueRangeMap& map, std::string_view stream);

}  // namespace algoutils
