/*
 * Holds the window tests and the helpers they share. Each test cuts an active and a reference
 * window from the end of the values, or of their differences, and answers NA when they do not fit.
 * The rank, difference and bootstrap tests then shuffle a private list PermCount times and return
 * the share of shuffles that scored strictly beyond the observed order, so ties never count. Each
 * takes one seed from the shared generator and draws from its own BlockMt64.
 */
#include "skorvel/windowtests.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "algoutils/randomgen.h"
#include "skorvel/blockmt.h"
#include "skorvel/random.h"

namespace skorvel {

namespace {

// An empty window gives 0/0, which is NaN.
double Mean(std::span<const double> v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double Sum(std::span<const double> v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// A list of n values gives n - 1 results. The lone NA for shorter lists is too short for the
// windows the tests cut from differences, so they answer NA.
std::vector<double> Transformed(std::span<const double> values, double (*step)(double previous, double x)) {
  if (values.size() < 2) return {NA};
  std::vector<double> out(values.size() - 1);
  for (size_t i = 1; i < values.size(); ++i) out[i - 1] = step(values[i - 1], values[i]);
  return out;
}

// Permutation test over ranks: the ranks of a shuffled list are the ranks of
// the list shuffled the same way, so only the active tail is drawn each time.
double RankPermutation(std::span<const double> values, const SkorvelConf& conf, bool count_below) {
  std::vector<double> ranks = Ranks(values);
  auto windows = extractWindows(ranks, conf.referenceSize, conf.ActiveSize, conf.ActiveSize);
  if (!windows.ok() || conf.PermCount <= 0) return NA;
  size_t active = windows->active.size();
  // Must be summed before the loop, because the window is a view of ranks and the shuffles
  // overwrite it.
  double observed = Sum(windows->active);
  BlockMt64 gen(ScorerRandom().NextSeed());
  int64_t count = 0;
  for (int64_t k = 0; k < conf.PermCount; ++k) {
    algoutils::ShuffleTail(std::span<double>(ranks), active, gen);
    double s = Sum(std::span<const double>(ranks).last(active));
    // With five distinct values and the largest last, the observed rank is 4. About four shuffles
    // in five put a lower rank there, so the high-rank result is near 0.8.
    if (count_below ? s < observed : s > observed) ++count;
  }
  return static_cast<double>(count) / static_cast<double>(conf.PermCount);
}

// Sum of the ranks (within the whole list) of its last `active` values. A
// value's rank is the number of values below it, so a short active window is
// counted in one pass instead of ranking the whole list.
double ActiveRankSum(std::span<const double> list, size_t active) {
  // Counting costs one pass over the list per active value, so longer windows go through the sort
  // in Ranks instead.
  constexpr size_t kCountingLimit = 16;
  if (active > kCountingLimit) {
    std::vector<double> ranks = Ranks(list);
    return Sum(std::span<const double>(ranks).last(active));
  }
  double sum = 0;
  for (double v : list.last(active)) {
    if (std::isnan(v)) {
      // Matches the rank of -1 that Ranks gives NaN, so both paths return the same sum.
      sum -= 1;
      continue;
    }
    size_t below = 0;
    for (double x : list) below += x < v ? 1 : 0;  // NaN compares false
    sum += static_cast<double>(below);
  }
  return sum;
}

// Divides by the later value, so direction matters: 2 to 4 gives 0.5, but 4 to 2 gives 1. Two
// zeros give NaN, and a step from nonzero to zero gives infinity.
double RelativeDifference(double previous, double x) { return std::fabs((x - previous) / x); }

double ActiveRankSumOfDiffs(std::span<const double> values, const SkorvelConf& conf, bool& ok) {
  std::vector<double> diffs = AbsoluteRelativeDifferences(values);
  // Taking differences uses up one value: 4 reference values and 1 active value make 4
  // differences, split 3 and 1.
  auto windows = extractWindows(diffs, conf.referenceSize - 1, conf.ActiveSize, conf.ActiveSize);
  ok = windows.ok();
  return ok ? ActiveRankSum(diffs, windows->active.size()) : 0;
}

// ActiveRankSum of the relative differences of `values` (at least three)
// with an active window of one, counted straight from the values: the
// permutation test calls it once per shuffle.
double LastDiffRank(std::span<const double> values) {
  const size_t n = values.size();
  const double last = RelativeDifference(values[n - 2], values[n - 1]);
  if (std::isnan(last)) return -1;
  size_t below = 0;
  for (size_t i = 1; i < n; ++i) {
    if (RelativeDifference(values[i - 1], values[i]) < last) ++below;
  }
  return static_cast<double>(below);
}

}  // namespace

// Cuts two adjacent windows from the end, as views that stay valid only while the values do. Short
// lists shrink the reference window first: with 7 values, active 2 and reference 8, the reference
// gets the first 5. It fails when fewer than least_size values remain for the reference.
algoutils::Result<Windows> extractWindows(std::span<const double> values, int64_t reference_size,
                                          int64_t active_size, int64_t least_size) {
  int64_t n = static_cast<int64_t>(values.size());
  int64_t a = std::clamp<int64_t>(active_size, 0, n);
  int64_t r = std::min(reference_size, n - a);
  if (r < least_size || r < 0) {
    return algoutils::Error{std::make_error_code(std::errc::invalid_argument),
                            "Reference size must be at least as big as active size"};
  }
  return Windows{values.subspan(static_cast<size_t>(n - a - r), static_cast<size_t>(r)),
                 values.last(static_cast<size_t>(a))};
}

// A rank is the number of smaller values, so ties share one: 5, 7, 7, 9 rank 0, 1, 1, 3. NaN is
// kept out of the sort, whose ordering it would break, and ranks -1.
std::vector<double> Ranks(std::span<const double> values) {
  std::vector<double> sorted;
  sorted.reserve(values.size());
  for (double v : values) {
    if (!std::isnan(v)) sorted.push_back(v);
  }
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> ranks(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) {
      ranks[i] = -1;
    } else {
      ranks[i] = static_cast<double>(std::lower_bound(sorted.begin(), sorted.end(), values[i]) - sorted.begin());
    }
  }
  return ranks;
}

// Share of the window that is at most q: for 1, 2, 3, 4 and q = 2 it is 0.5.
double Ecdf(std::span<const double> window, double q) {
  if (window.empty()) return 1;
  size_t at_most = static_cast<size_t>(std::count_if(window.begin(), window.end(), [q](double v) { return v <= q; }));
  return static_cast<double>(at_most) / static_cast<double>(window.size());
}

std::vector<double> AbsoluteDifferences(std::span<const double> values) {
  return Transformed(values, [](double p, double x) { return std::fabs(x - p); });
}

std::vector<double> AbsoluteRelativeDifferences(std::span<const double> values) {
  return Transformed(values, RelativeDifference);
}

double cap(double x, double min, double max) {
  // Without this, std::max would turn NaN into min and Eval would take it for a real probability
  // of 0.
  if (std::isnan(x)) return x;
  return std::max(min, std::min(x, max));
}

// Bends the range 0 to 1 while keeping both ends fixed. With base 10, 0.5 becomes about 0.24, so
// middling distances count for little. A base of 1 would divide by zero.
double weightExp(double x, double base) { return (std::pow(base, x) - 1) / (base - 1); }

// Relative change of the mean: reference 10 and active 12 give 0.2. The result can exceed 1, or be
// negative when the reference mean is, and Eval caps it. At least one reference value is required
// so that its mean exists.
double MagnitudeTest(std::span<const double> values, const SkorvelConf& conf) {
  auto windows = extractWindows(values, conf.referenceSize, conf.ActiveSize, 1);
  if (!windows.ok()) return NA;
  double active = Mean(windows->active);
  double reference = Mean(windows->reference);
  if (reference == 0) return active != 0 ? 1 : 0;
  return std::fabs(active - reference) / reference;  // signed reference on purpose
}

// Tests whether the latest relative changes rank high among all changes in the list. The whole
// list is shuffled, not just its tail, because every difference depends on two neighbours and is
// ranked against all the others.
double DiffTest(std::span<const double> values, const SkorvelConf& conf) {
  bool ok = false;
  double observed = ActiveRankSumOfDiffs(values, conf, ok);
  if (!ok || conf.PermCount <= 0) return NA;
  std::vector<double> shuffled(values.begin(), values.end());
  BlockMt64 gen(ScorerRandom().NextSeed());
  // A shuffle keeps the size, so the windows fit every time; with one active
  // difference the rank is counted without building the differences.
  const int64_t differences = static_cast<int64_t>(values.size()) - 1;
  // Uses the same clamp as extractWindows. Having passed the window check above, a single active
  // difference means at least two differences, hence the three values LastDiffRank needs.
  const bool single = std::clamp<int64_t>(conf.ActiveSize, 0, differences) == 1;
  int64_t count = 0;
  for (int64_t k = 0; k < conf.PermCount; ++k) {
    algoutils::ShuffleTail(std::span<double>(shuffled), shuffled.size(), gen);
    const double sum = single ? LastDiffRank(shuffled) : ActiveRankSumOfDiffs(shuffled, conf, ok);
    if (sum < observed) ++count;
  }
  return static_cast<double>(count) / static_cast<double>(conf.PermCount);
}

// Near 1 when the active values rank unusually high in the list.
double RankTest(std::span<const double> values, const SkorvelConf& conf) {
  return RankPermutation(values, conf, true);
}

// Near 1 when the active values rank unusually low.
double ReverseRankTest(std::span<const double> values, const SkorvelConf& conf) {
  return RankPermutation(values, conf, false);
}

// Places the excess of the active mean change within the reference changes, then scores its
// distance from the middle. For 1, 2, 3, 4, 10 with one active value, the changes are 1, 1, 1 and
// 6. The excess is 5, every reference change is at most 5, so p is 1 and the result 1.
double CDFTest(std::span<const double> values, const SkorvelConf& conf) {
  std::vector<double> diffs = AbsoluteDifferences(values);
  auto windows = extractWindows(diffs, conf.referenceSize - 1, conf.ActiveSize, conf.ActiveSize);
  if (!windows.ok()) return NA;
  double p = Ecdf(windows->reference, Mean(windows->active) - Mean(windows->reference));
  return std::fabs(0.5 - p) * 2;
}

double FenceTest(std::span<const double> values, const SkorvelConf& conf) {
  // The reference window is not used, so it may be empty.
  auto windows = extractWindows(values, conf.referenceSize, conf.ActiveSize, 0);
  if (!windows.ok()) return NA;
  double x = Mean(windows->active);
  double distance = 0;
  if (conf.LowerBound == NA) {
    distance = x / conf.UpperBound;
  } else {
    double half = (conf.UpperBound - conf.LowerBound) / 2;
    // Distance from the midpoint in half-widths: with fences 0 and 10, a mean of 9 gives 0.8,
    // which weightExp turns into about 0.59.
    distance = std::fabs(x - (conf.LowerBound + half)) / half;
  }
  return weightExp(cap(distance, 0, 1), 10);
}

// Largest gap between the two windows' cumulative shares, read at a + r evenly spaced points
// rather than at the values themselves. Active 5 against reference 1, 2, 3, 4 gives 1, because at
// point 4 the whole reference is covered and the active window is not. The reference length must
// be a multiple of the active length.
double KsStat(std::span<const double> values, const SkorvelConf& conf) {
  auto windows = extractWindows(values, conf.referenceSize, conf.ActiveSize, conf.ActiveSize);
  if (!windows.ok()) return NA;
  size_t a = windows->active.size(), r = windows->reference.size();
  if (a == 0 || r % a != 0) return NA;
  std::vector<double> active(windows->active.begin(), windows->active.end());
  std::vector<double> reference(windows->reference.begin(), windows->reference.end());
  std::sort(active.begin(), active.end());
  std::sort(reference.begin(), reference.end());
  double lo = std::min(active.front(), reference.empty() ? active.front() : reference.front());
  double hi = std::max(active.back(), reference.empty() ? active.back() : reference.back());
  size_t k = a + r;
  double step = k > 1 ? (hi - lo) / static_cast<double>(k - 1) : 0;
  auto ecdf_sorted = [](const std::vector<double>& w, double q) {
    if (w.empty()) return 1.0;
    return static_cast<double>(std::upper_bound(w.begin(), w.end(), q) - w.begin()) /
           static_cast<double>(w.size());
  };
  double d = 0;
  for (size_t i = 0; i < k; ++i) {
    double q = lo + step * static_cast<double>(i);
    d = std::max(d, std::fabs(ecdf_sorted(active, q) - ecdf_sorted(reference, q)));
  }
  return d;
}

// Share of shuffles whose statistic is below the observed one. A list of equal values has
// statistic 0, which no shuffle can undercut, so the result is 0.
double BootstrapKsTest(std::span<const double> values, const SkorvelConf& conf) {
  double observed = KsStat(values, conf);
  if (observed == NA || conf.PermCount <= 0) return NA;
  std::vector<double> shuffled(values.begin(), values.end());
  // Only the windows at the end are read: draw just that many positions.
  size_t tail = static_cast<size_t>(std::max<int64_t>(0, conf.referenceSize + conf.ActiveSize));
  BlockMt64 gen(ScorerRandom().NextSeed());
  int64_t count = 0;
  for (int64_t k = 0; k < conf.PermCount; ++k) {
    algoutils::ShuffleTail(std::span<double>(shuffled), tail, gen);
    if (KsStat(shuffled, conf) < observed) ++count;
  }
  return static_cast<double>(count) / static_cast<double>(conf.PermCount);
}

}  // namespace skorvel
