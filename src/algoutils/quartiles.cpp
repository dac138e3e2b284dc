/*
 * Computes medians, quartile statistics and outliers on filtered copies of a window.
 * PassingWithoutNaN makes the copy; the quartile functions sort it and pass it to
 * QuartilesOfSorted, then combine the three results. The two outlier functions share
 * QuartileOutliers and differ in which windows they skip beforehand. With no values left, Median
 * answers NaN, while the other single-number statistics answer kCannotCompute.
 */
#include "algoutils/quartiles.h"

#include <algorithm>
#include <boost/math/statistics/univariate_statistics.hpp>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace algoutils {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> PassingWithoutNaN(const std::vector<double>& values, const ValueRangeMap& map,
                                      std::string_view stream) {
  ValueFilter filter(map, stream);
  std::vector<double> kept;
  kept.reserve(values.size());
  for (double v : values) {
    // NaN must go before any sort or selection: it compares false with everything, which breaks
    // the ordering std::sort requires.
    if (!std::isnan(v) && filter.Passes(v)) kept.push_back(v);
  }
  return kept;
}

std::vector<double> SortedWithoutNaN(const std::vector<double>& values) {
  std::vector<double> sorted = PassingWithoutNaN(values, {}, {});
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// Takes a pointer and a count so that halves of one sorted list are read without copying. For 1,
// 2, 3, 4 it averages first[1] and first[2] to 2.5.
double MedianOfSortedRange(const double* first, size_t n) {
  if (n == 0) return kNaN;
  if (n % 2 == 1) return first[n / 2];
  return (first[n / 2 - 1] + first[n / 2]) / 2;
}

// Infinite inputs can make a difference or sum infinite or NaN; such a result becomes
// kCannotCompute.
double FiniteOr999(double v) { return std::isfinite(v) ? v : kCannotCompute; }

// For 1, 2, 3, 4, 5, 6, 7, 20 the quartiles are 2.5 and 6.5, so the IQR is 4, the inner fences are
// -3.5 and 12.5 and the outer ones -9.5 and 18.5: 20 is extreme, and 15 in its place would be
// mild.
Outliers QuartileOutliers(const std::vector<double>& values) {
  Outliers out;
  std::vector<double> sorted = SortedWithoutNaN(values);
  if (sorted.empty()) return out;
  Quartiles q = QuartilesOfSorted(sorted);
  double iqr = q.q3 - q.q1;
  double inner_low = q.q1 - 1.5 * iqr, inner_high = q.q3 + 1.5 * iqr;
  double outer_low = q.q1 - 3 * iqr, outer_high = q.q3 + 3 * iqr;
  for (double v : sorted) {
    // The outer fences are tested first, since a value beyond them is beyond the inner ones too. A
    // value exactly on a fence is not outside it. With an IQR of 0 all fences meet, and any value
    // off that point is extreme.
    if (v < outer_low || v > outer_high) {
      out.extreme.push_back(v);
    } else if (v < inner_low || v > inner_high) {
      out.mild.push_back(v);
    }
  }
  return out;
}

}  // namespace

double Median(const std::vector<double>& values, const ValueRangeMap& map, std::string_view stream) {
  // The median routine may reorder its input, so it is given the copy.
  std::vector<double> kept = PassingWithoutNaN(values, map, stream);
  if (kept.empty()) return kNaN;  // Boost asserts on an empty range
  return boost::math::statistics::median(kept);
}

// `sorted` must be ascending and free of NaN. For 1, 2, 3, 4, 5 half is 2, giving 1.5, 3 and 4.5.
// A single value leaves both halves empty, so q1 and q3 are NaN and IQR, Midhinge and Trimean
// answer kCannotCompute.
Quartiles QuartilesOfSorted(const std::vector<double>& sorted) {
  size_t n = sorted.size();
  size_t half = n / 2;  // odd n: the middle value belongs to neither half
  return {MedianOfSortedRange(sorted.data(), half), MedianOfSortedRange(sorted.data(), n),
          MedianOfSortedRange(sorted.data() + (n - half), half)};
}

double IQR(const std::vector<double>& values) {
  std::vector<double> sorted = SortedWithoutNaN(values);
  if (sorted.empty()) return kCannotCompute;
  Quartiles q = QuartilesOfSorted(sorted);
  return FiniteOr999(q.q3 - q.q1);
}

double Midhinge(const std::vector<double>& values) {
  std::vector<double> sorted = SortedWithoutNaN(values);
  if (sorted.empty()) return kCannotCompute;
  Quartiles q = QuartilesOfSorted(sorted);
  return FiniteOr999((q.q1 + q.q3) / 2);
}

double Trimean(const std::vector<double>& values) {
  std::vector<double> sorted = SortedWithoutNaN(values);
  if (sorted.empty()) return kCannotCompute;
  Quartiles q = QuartilesOfSorted(sorted);
  // The median counts twice: 1, 2, 3, 4, 5 gives (1.5 + 6 + 4.5) / 4 = 3.
  return FiniteOr999((q.q1 + 2 * q.q2 + q.q3) / 4);
}

double Mad(const std::vector<double>& values) {
  std::vector<double> work = PassingWithoutNaN(values, {}, {});
  if (work.empty()) return kCannotCompute;
  double median = boost::math::statistics::median(work);
  // Subtracting an infinite median would turn equal infinities into NaN.
  if (!std::isfinite(median)) return kCannotCompute;
  // Centre the copy first: the library's deviation routine returns the
  // absolute value of the selected element, which is the deviation only
  // around a centre of 0.
  for (double& v : work) v -= median;
  if (!std::all_of(work.begin(), work.end(), [](double v) { return std::isfinite(v); })) {
    return kCannotCompute;
  }
  // For 1, 2, 3, 4, 100 the centred values are -2, -1, 0, 1, 97, and the median of their sizes is
  // 1.
  return FiniteOr999(boost::math::statistics::median_absolute_deviation(work, 0.0));
}

Outliers Getoutliers(const std::vector<double>& values, const ValueRangeMap& map,
                     std::string_view stream) {
  std::vector<double> kept = PassingWithoutNaN(values, map, stream);
  if (kept.size() <= 1) return {};
  if (kept.size() == 2 && kept[0] == kept[1]) return {};
  return QuartileOutliers(kept);
}

Outliers Getoutliersx(const std::vector<double>& values, const ValueRangeMap& map,
                      std::string_view stream, int first_bound, int second_bound) {
  std::vector<double> kept = PassingWithoutNaN(values, map, stream);
  if (kept.size() <= 1) return {};
  // Tests the whole window, not the kept values: values outside the range count towards its size,
  // and one NaN turns the skip off.
  if (IsRepeatedWindow(values, first_bound, second_bound)) return {};
  return QuartileOutliers(kept);
}

bool IsRepeatedWindow(const std::vector<double>& values, int first_bound, int second_bound) {
  // Signed, so that comparing with the int bounds does not convert a negative bound to a huge
  // unsigned number.
  long long n = static_cast<long long>(values.size());
  long long end = second_bound == -1 ? first_bound : second_bound;
  if (n < first_bound || n > end) return false;
  std::unordered_map<double, size_t> counts;
  for (double v : values) {
    if (std::isnan(v)) return false;  // NaN never equals itself, so never repeats
    ++counts[v];
  }
  // With bounds 6 and -1, the window 1, 1, 1, 2, 2, 2 is repeated, but 1, 1, 1, 1, 2, 2 is not. An
  // empty window that the bounds admit counts as repeated.
  return std::all_of(counts.begin(), counts.end(), [](const auto& e) { return e.second >= 3; });
}

}  // namespace algoutils
