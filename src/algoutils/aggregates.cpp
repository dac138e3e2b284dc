#include "algoutils/aggregates.h"

#include <cmath>

#include "algoutils/timehelpers.h"

namespace algoutils {

namespace {

// Folds the values that pass the range; returns how many passed.
template <class Fold>
size_t FoldPassing(const std::vector<double>& values, const ValueRangeMap& map,
                   std::string_view stream, Fold fold) {
  ValueFilter filter(map, stream);
  size_t passed = 0;
  for (double v : values) {
    if (!filter.Passes(v)) continue;
    fold(v);
    ++passed;
  }
  return passed;
}

}  // namespace

double FindMax(const std::vector<double>& values, const ValueRangeMap& map, std::string_view stream) {
  double best = kCannotCompute;
  bool found = false;
  FoldPassing(values, map, stream, [&](double v) {
    if (std::isnan(v)) return;  // no order; would make the result depend on position
    if (!found || v > best) best = v;
    found = true;
  });
  return best;
}

double FindMin(const std::vector<double>& values, const ValueRangeMap& map, std::string_view stream) {
  double best = kCannotCompute;
  bool found = false;
  FoldPassing(values, map, stream, [&](double v) {
    if (std::isnan(v)) return;
    if (!found || v < best) best = v;
    found = true;
  });
  return best;
}

double FindSum(const std::vector<double>& values, const ValueRangeMap& map, std::string_view stream) {
  double sum = 0;
  FoldPassing(values, map, stream, [&](double v) { sum += v; });
  return sum;
}

double FindAvg(const std::vector<double>& values, const ValueRangeMap& map, std::string_view stream) {
  double sum = 0;
  size_t n = FoldPassing(values, map, stream, [&](double v) { sum += v; });
  return n == 0 ? 0 : sum / static_cast<double>(n);
}

double FindCount(const std::vector<double>& values, const ValueRangeMap& map, std::string_view stream) {
  return static_cast<double>(FoldPassing(values, map, stream, [](double) {}));
}

WindowDiff FindDiff(const std::vector<double>& values, std::vector<double>& times,
                    const ValueRangeMap& /*map*/, std::string_view /*stream*/) {
  if (values.empty() || times.empty() || values.size() != times.size()) return {};
  // The values at the smallest and largest time (the last of equal times in
  // list order), found in one pass; the times are then sorted as callers expect.
  size_t oldest = values.size(), newest = values.size();
  for (size_t i = 0; i < times.size(); ++i) {
    if (std::isnan(times[i])) continue;
    if (oldest == values.size() || times[i] <= times[oldest]) oldest = i;
    if (newest == values.size() || times[i] >= times[newest]) newest = i;
  }
  SortNaNFirst(times);
  if (oldest == values.size()) return {};  // every time was NaN
  return {values[newest] - values[oldest], values[newest], values[oldest]};
}

WindowDiff FindDiffmargin(const std::vector<double>& values, std::vector<double>& times,
                          const ValueRangeMap& map, std::string_view stream) {
  WindowDiff d = FindDiff(values, times, map, stream);
  d.value = (d.newest == d.oldest || d.newest == 0) ? 0 : (d.newest - d.oldest) / d.newest;
  return d;
}

}  // namespace algoutils
