#pragma once
// The statistics of the stream correlation, each on two lists of equal
// length. A statistic that cannot be computed (too few values, a list without
// spread) comes out NaN; callers keep nothing for it, so NaN never reaches a
// message.
#include <span>
#include <string_view>

namespace zento::analytics {

// The product-moment correlation coefficient; needs 2 values and spread in both.
double PearsonR(std::span<const double> x, std::span<const double> y);

// Kendall's tau-b: ties in either list count as neither concordant nor
// discordant and shrink the denominator; O(n log n). A list whose values are
// all equal gives NaN.
double KendallTau(std::span<const double> x, std::span<const double> y);

struct SpearmanResult {
  double rho;
  double p;  // two-sided, Student's t with n - 2 degrees of freedom; 0 when |rho| is 1
};
// The rank correlation with average ranks for ties; needs 3 values. The
// lists are not reordered.
SpearmanResult Spearman(std::span<const double> x, std::span<const double> y);

// The thresholds of a request: 0 means no threshold.
struct Thresholds {
  double corr = 0;
  double pvalue = 0;
};

// Whether a coefficient passes: finite, and at least the threshold when one is set.
bool PassesCorr(double value, const Thresholds& t);
// Whether a p-value passes: finite, and at most the threshold when one is set.
bool PassesPvalue(double p, const Thresholds& t);

}  // namespace zento::analytics
