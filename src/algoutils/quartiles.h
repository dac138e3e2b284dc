#pragma once
// Order statistics of a window: median, quartile statistics, median absolute
// deviation and quartile outliers. Each works on a sorted copy with NaN left
// out (NaN has no place in an order); the caller's list is never changed.
#include <string_view>
#include <vector>

#include "algoutils/valuerange.h"

namespace algoutils {

// Median of the values that pass the range; NaN for none (not -999).
double Median(const std::vector<double>& values, const ValueRangeMap& map, std::string_view stream);

// Quartiles by the halves method: Q1/Q3 are the medians of the lower/upper
// half, the middle value of an odd count belonging to neither.
struct Quartiles {
  double q1 = 0;
  double q2 = 0;
  double q3 = 0;
};
Quartiles QuartilesOfSorted(const std::vector<double>& sorted);

// -999 for an empty list or a result that is not finite.
double IQR(const std::vector<double>& values);
double Midhinge(const std::vector<double>& values);
double Trimean(const std::vector<double>& values);
// Median of the absolute deviations from the median, no scale factor.
double Mad(const std::vector<double>& values);

struct Outliers {
  std::vector<double> mild;     // beyond an inner fence (1.5 IQR), ascending
  std::vector<double> extreme;  // beyond an outer fence (3 IQR), ascending
};
Outliers Getoutliers(const std::vector<double>& values, const ValueRangeMap& map,
                     std::string_view stream);
// first_bound <= n <= second_bound (second -1 meaning first) with every value
// occurring at least three times gives no outliers.
Outliers Getoutliersx(const std::vector<double>& values, const ValueRangeMap& map,
                      std::string_view stream, int first_bound, int second_bound);

// A window that the suffix keywords skip: first_bound <= n <= end (end is
// second_bound, or first_bound when that is -1) and every value occurs at
// least three times in it.
bool IsRepeatedWindow(const std::vector<double>& values, int first_bound, int second_bound);

}  // namespace algoutils
