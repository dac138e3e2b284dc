/*
 * Computes three correlation measures over paired lists and tests coefficients and p-values
 * against thresholds. Each measure cuts both lists to the shorter length and answers NaN when
 * there are too few values or no spread. Spearman runs PearsonR on average ranks, while KendallTau
 * gets its pair counts from sorting instead of comparing every pair. The threshold tests refuse
 * anything not finite, so a NaN is dropped even when no threshold is set.
 */
#include "zento/analytics/corrstats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include <boost/math/distributions/students_t.hpp>

namespace zento::analytics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pairs (t choose 2) summed over the runs of equal values of a sorted list.
template <class Equal>
int64_t TiedPairs(size_t n, Equal equal) {
  // The loop runs one step past the last index so that the final run is closed too; equal is not
  // called there. For 1,1,1,2 the run of three adds 3 pairs and the single 2 adds none.
  int64_t pairs = 0;
  size_t run = 1;
  for (size_t i = 1; i <= n; ++i) {
    if (i < n && equal(i - 1, i)) {
      ++run;
    } else {
      pairs += static_cast<int64_t>(run) * static_cast<int64_t>(run - 1) / 2;
      run = 1;
    }
  }
  return pairs;
}

// Sorts v ascending by merging and returns the number of pairs i < j with
// v[i] > v[j] (the swaps an exchange sort would make).
int64_t SortCountingInversions(std::vector<double>& v) {
  std::vector<double> buffer(v.size());
  int64_t swaps = 0;
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, v.size());
      size_t hi = std::min(lo + 2 * width, v.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // The strict comparison takes the left value on a tie, so equal values never count as a
        // swap.
        if (v[j] < v[i]) {
          // Both halves are sorted, so v[j] is smaller than everything left in the first half.
          // Merging 1,3,5 with 2 adds 2 here, for the pairs with 3 and 5.
          swaps += static_cast<int64_t>(mid - i);
          buffer[k++] = v[j++];
        } else {
          buffer[k++] = v[i++];
        }
      }
      while (i < mid) buffer[k++] = v[i++];
      while (j < hi) buffer[k++] = v[j++];
    }
    v.swap(buffer);
  }
  return swaps;
}

// Average ranks (1-based); equal values share the mean of their positions.
std::vector<double> AverageRanks(std::span<const double> v) {
  std::vector<size_t> order(v.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
  std::vector<double> ranks(v.size());
  for (size_t i = 0; i < order.size();) {
    size_t j = i;
    while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]]) ++j;
    // i and j are zero-based ends of a tied run, hence the + 1. Ties at positions 1 and 2 both get
    // rank 2.5.
    double rank = (static_cast<double>(i) + static_cast<double>(j)) / 2 + 1;
    for (size_t k = i; k <= j; ++k) ranks[order[k]] = rank;
    i = j + 1;
  }
  return ranks;
}

}  // namespace

double PearsonR(std::span<const double> x, std::span<const double> y) {
  const size_t n = std::min(x.size(), y.size());
  if (n < 2) return kNaN;
  double mx = 0, my = 0;
  for (size_t i = 0; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double sxx = 0, syy = 0, sxy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double dx = x[i] - mx, dy = y[i] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  if (sxx == 0 || syy == 0) return kNaN;
  const double r = sxy / std::sqrt(sxx * syy);
  if (!std::isfinite(r)) return kNaN;
  // Rounding can push the quotient slightly past 1 in size.
  return std::clamp(r, -1.0, 1.0);
}

double KendallTau(std::span<const double> x, std::span<const double> y) {
  const size_t n = std::min(x.size(), y.size());
  if (n < 2) return kNaN;
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  // The second key is needed for the count below: with y unsorted inside a run of equal x, tied
  // pairs would show up as inversions.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return x[a] < x[b] || (x[a] == x[b] && y[a] < y[b]);
  });
  const int64_t all = static_cast<int64_t>(n) * static_cast<int64_t>(n - 1) / 2;
  const int64_t ties_x = TiedPairs(n, [&](size_t a, size_t b) { return x[order[a]] == x[order[b]]; });
  const int64_t ties_xy = TiedPairs(n, [&](size_t a, size_t b) {
    return x[order[a]] == x[order[b]] && y[order[a]] == y[order[b]];
  });
  std::vector<double> ys(n);
  for (size_t i = 0; i < n; ++i) ys[i] = y[order[i]];
  // Within a run of equal x the y values are ascending already, so every
  // inversion is a discordant pair.
  const int64_t discordant = SortCountingInversions(ys);
  // Relies on the call above having left ys sorted, since TiedPairs sees only neighbouring equals.
  const int64_t ties_y = TiedPairs(n, [&](size_t a, size_t b) { return ys[a] == ys[b]; });
  const double denominator =
      std::sqrt(static_cast<double>(all - ties_x) * static_cast<double>(all - ties_y));
  if (denominator == 0) return kNaN;
  // Pairs tied in both lists were subtracted twice, so ties_xy is added back. What remains is
  // concordant plus discordant, and taking discordant off twice leaves their difference. For x
  // 1,2,3 and y 1,3,2 that is 3 - 2 = 1, so tau is 1/3.
  const double difference = static_cast<double>(all - ties_x - ties_y + ties_xy - 2 * discordant);
  const double tau = difference / denominator;
  return std::isfinite(tau) ? std::clamp(tau, -1.0, 1.0) : kNaN;
}

SpearmanResult Spearman(std::span<const double> x, std::span<const double> y) {
  const size_t n = std::min(x.size(), y.size());
  if (n < 3) return {kNaN, kNaN};
  const std::vector<double> rx = AverageRanks(x.first(n));
  const std::vector<double> ry = AverageRanks(y.first(n));
  double rho = PearsonR(rx, ry);
  if (std::isnan(rho)) return {kNaN, kNaN};
  // Complete agreement can miss 1 by a rounding step.
  if (std::fabs(rho) > 1 - 1e-12) return {rho > 0 ? 1.0 : -1.0, 0.0};
  const double df = static_cast<double>(n - 2);
  // The early return for |rho| near 1 keeps this divisor above zero.
  const double t = rho * std::sqrt(df / (1 - rho * rho));
  try {
    boost::math::students_t dist(df);
    // The complement gives the upper tail directly, which keeps precision for tiny p-values that 1
    // - cdf would lose; doubling makes it two-sided.
    const double p = 2 * boost::math::cdf(boost::math::complement(dist, std::fabs(t)));
    return {rho, std::isfinite(p) ? std::min(p, 1.0) : kNaN};
  } catch (const std::exception&) {
    return {rho, kNaN};
  }
}

bool PassesCorr(double value, const Thresholds& t) {
  // The signed value is compared, so -0.9 does not pass a threshold of 0.5.
  return std::isfinite(value) && (t.corr == 0 || value >= t.corr);
}

bool PassesPvalue(double p, const Thresholds& t) {
  return std::isfinite(p) && (t.pvalue == 0 || p <= t.pvalue);
}

}  // namespace zento::analytics
