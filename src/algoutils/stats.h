#pragma once
// Descriptive statistics of a stream window. Each returns -999 (a statistic
// that cannot be computed) for too few values or a result that is not finite.
#include <string_view>
#include <vector>

#include "algoutils/valuerange.h"

namespace algoutils {

// Population variance of the values that pass the range.
double Variance(const std::vector<double>& values, const ValueRangeMap& map, std::string_view stream);

double HM(const std::vector<double>& values);  // harmonic mean; any value <= 0 gives -999
// Geometric mean of the running product that a 0 restarts, taken over all n.
double GM(const std::vector<double>& values);
double CV(const std::vector<double>& values);  // population sd / mean (signed)
double Skewness(const std::vector<double>& values);  // sample; needs 10 values
double Kurtosis(const std::vector<double>& values);  // sample excess; needs 10 values
double Entropy(const std::vector<double>& values);   // natural log of the shares
double Autocorrelation(const std::vector<double>& values);  // lag 1; needs 6 values
double Linreg(const std::vector<double>& values);  // slope against 1..n; needs 6 values

struct MeanInterval {
  double mean = kCannotCompute;
  double lower = kCannotCompute;
  double upper = kCannotCompute;
};
// Student's t interval of the mean; needs 6 values.
MeanInterval MeanCI(const std::vector<double>& values, double confidence);

}  // namespace algoutils
