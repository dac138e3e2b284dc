#pragma once
// Anomaly probability of a window's extremes: the scorer runs on the sorted
// window twice, ascending (is the largest value unusual?) and descending (is
// the smallest?), and the larger score wins.
#include <string_view>
#include <vector>

#include "algoutils/valuerange.h"

namespace skorvel {

// Leaves the list sorted descending (NaN, which has no order, moved to the
// end and left out of the score). The map and stream are not applied.
double Anomprob(std::vector<double>& values, const algoutils::ValueRangeMap& map,
                std::string_view stream);
// -999 for five values or fewer, or for first_bound <= n <= end with every
// value occurring at least three times (end: second_bound, or first_bound when -1).
double Anomprobx(std::vector<double>& values, int first_bound, int second_bound);

}  // namespace skorvel
