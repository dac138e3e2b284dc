#include "algoutils/stats.h"

#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <numeric>

namespace algoutils {

namespace {

double FiniteOr999(double v) { return std::isfinite(v) ? v : kCannotCompute; }

double Mean(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// Values are multiplied by `factor`, the power of two that brings their
// largest finite magnitude near 1: multiplying by a power of two is exact,
// and squares and higher powers of the scaled values neither overflow (values
// near 1e154 and up) nor underflow (near 1e-300). Statistics that are ratios
// are computed on scaled values unchanged; others are scaled back with
// `exponent`. The exponent stays within +-1000 so that the factor itself is
// a normal number.
//
// Deviations are taken in two passes, about a mean that is itself exact to
// the last bits of the spread: the values are first taken relative to one of
// them (exact for values close to each other, such as Unix seconds or
// counters far from 0), and the mean of those differences is corrected by the
// mean of the deviations from it. A mean off by even one rounding of 1e9
// would shift every deviation, which third and fourth powers and lagged
// products do not forgive.
struct Scaled {
  double factor = 1;
  int exponent = 0;
  double origin = 0;   // a scaled value the others are taken relative to
  double offset = 0;   // mean of the scaled values less the origin
  double mean = 0;     // of the scaled values
  double squares = 0;  // sum of their squared deviations from that mean

  double Deviation(double x) const { return (x * factor - origin) - offset; }
};

Scaled Scale(const std::vector<double>& v) {
  Scaled s;
  double largest = 0;
  for (double x : v) {
    if (std::isfinite(x)) largest = std::max(largest, std::fabs(x));
  }
  if (largest > 0) std::frexp(largest, &s.exponent);
  s.exponent = std::clamp(s.exponent, -1000, 1000);
  s.factor = std::ldexp(1.0, -s.exponent);
  const double n = static_cast<double>(v.size());
  if (!v.empty()) s.origin = v.front() * s.factor;
  double sum = 0;
  for (double x : v) sum += x * s.factor - s.origin;
  s.offset = sum / n;
  double correction = 0;
  for (double x : v) correction += s.Deviation(x);
  s.offset += correction / n;
  s.mean = s.origin + s.offset;
  for (double x : v) {
    double d = s.Deviation(x);
    s.squares += d * d;
  }
  return s;
}

// Sum of z^power with z = (x - mean) / sample sd.
double StandardizedPowerSum(const std::vector<double>& v, int power) {
  Scaled s = Scale(v);
  double sd = std::sqrt(s.squares / static_cast<double>(v.size() - 1));
  double sum = 0;
  for (double x : v) sum += std::pow(s.Deviation(x) / sd, power);
  return sum;
}

}  // namespace

double Variance(const std::vector<double>& values, const ValueRangeMap& map, std::string_view stream) {
  ValueFilter filter(map, stream);
  std::vector<double> kept;
  kept.reserve(values.size());
  for (double v : values) {
    if (filter.Passes(v)) kept.push_back(v);
  }
  if (kept.empty()) return kCannotCompute;
  Scaled s = Scale(kept);
  return FiniteOr999(std::ldexp(s.squares / static_cast<double>(kept.size()), 2 * s.exponent));
}

double HM(const std::vector<double>& values) {
  if (values.empty()) return kCannotCompute;
  double inverse_sum = 0;
  for (double x : values) {
    if (x <= 0) return kCannotCompute;
    inverse_sum += 1 / x;
  }
  return FiniteOr999(static_cast<double>(values.size()) / inverse_sum);
}

double GM(const std::vector<double>& values) {
  if (values.empty()) return kCannotCompute;
  // The running product is kept as a mantissa and a binary exponent, so long
  // windows neither overflow nor underflow it while each step rounds as the
  // plain product would. A 0 restarts the product with the next value; NaN
  // (also infinity times 0) poisons it for good.
  enum class State { kZero, kRun, kNaN } state = State::kZero;
  double mantissa = 0;
  int64_t exponent = 0;
  auto multiply = [&](double x) {
    int e = 0;
    mantissa = std::frexp(mantissa * x, &e);
    exponent += e;
  };
  for (double x : values) {
    if (std::isnan(x) || (std::isinf(mantissa) && x == 0)) {
      state = State::kNaN;
      break;
    }
    if (state == State::kZero) {
      if (x != 0) {
        state = State::kRun;
        mantissa = 1;
        exponent = 0;
        multiply(x);
      }
    } else if (x == 0) {
      state = State::kZero;
    } else if (!std::isinf(mantissa)) {
      multiply(x);
    }
  }
  if (state == State::kNaN) return kCannotCompute;
  if (state == State::kZero) return 0;
  if (mantissa < 0) {
    // p^(1/n) of a negative p is a number only for n = 1.
    return values.size() == 1 ? FiniteOr999(values[0]) : kCannotCompute;
  }
  double n = static_cast<double>(values.size());
  return FiniteOr999(std::exp((std::log(mantissa) + static_cast<double>(exponent) * std::log(2.0)) / n));
}

double CV(const std::vector<double>& values) {
  if (values.empty()) return kCannotCompute;
  Scaled s = Scale(values);
  if (!std::isfinite(s.mean) || s.mean == 0) return kCannotCompute;
  return FiniteOr999(std::sqrt(s.squares / static_cast<double>(values.size())) / s.mean);
}

double Skewness(const std::vector<double>& values) {
  if (values.size() <= 9) return kCannotCompute;
  double n = static_cast<double>(values.size());
  return FiniteOr999(StandardizedPowerSum(values, 3) * n / ((n - 1) * (n - 2)));
}

double Kurtosis(const std::vector<double>& values) {
  if (values.size() <= 9) return kCannotCompute;
  double n = static_cast<double>(values.size());
  double k = StandardizedPowerSum(values, 4) * n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) -
             3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3));
  return FiniteOr999(k);
}

double Entropy(const std::vector<double>& values) {
  if (values.empty()) return kCannotCompute;
  double total = std::accumulate(values.begin(), values.end(), 0.0);
  double h = 0;
  for (double x : values) {
    double p = x / total;
    if (p != 0) h -= p * std::log(p);
  }
  return FiniteOr999(h);
}

double Autocorrelation(const std::vector<double>& values) {
  if (values.size() <= 5) return kCannotCompute;
  Scaled s = Scale(values);
  double num = 0;
  double previous = s.Deviation(values[0]);
  for (size_t i = 1; i < values.size(); ++i) {
    double d = s.Deviation(values[i]);
    num += previous * d;
    previous = d;
  }
  return FiniteOr999(num / s.squares);
}

double Linreg(const std::vector<double>& values) {
  if (values.size() <= 5) return kCannotCompute;
  double n = static_cast<double>(values.size());
  double x_mean = (n + 1) / 2;
  double y_mean = Mean(values);
  double sxy = 0, sxx = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    double dx = static_cast<double>(i + 1) - x_mean;
    sxy += dx * (values[i] - y_mean);
    sxx += dx * dx;
  }
  return FiniteOr999(sxy / sxx);
}

MeanInterval MeanCI(const std::vector<double>& values, double confidence) {
  if (values.size() <= 5) return {};
  double n = static_cast<double>(values.size());
  Scaled s = Scale(values);
  double mean = std::ldexp(s.mean, s.exponent);
  double sd = std::ldexp(std::sqrt(s.squares / (n - 1)), s.exponent);
  if (!std::isfinite(mean) || !std::isfinite(sd)) return {};
  double t = 0;
  try {
    boost::math::students_t dist(n - 1);
    t = boost::math::quantile(dist, (1 + confidence) / 2);
  } catch (const std::exception&) {
    return {};  // a confidence outside (-1, 1) has no quantile
  }
  double w = t * sd / std::sqrt(n);
  MeanInterval ci{mean, mean - w, mean + w};
  if (!std::isfinite(ci.lower) || !std::isfinite(ci.upper)) return {};
  return ci;
}

}  // namespace algoutils
