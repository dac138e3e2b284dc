/*
 * Shuffles a list, takes logarithms and appends synthetic values around a list's mean. The shuffle
 * and the synthetic values share one generator, and each seeds it from the clock in the same With
 * callback that draws from it.
 */
#include "algoutils/listhelpers.h"

#include <cmath>
#include <numeric>

#include "algoutils/clock.h"

namespace algoutils {

SharedRandom& ProcessRandom() {
  static SharedRandom random(static_cast<uint64_t>(UnixNanos()));
  return random;
}

std::vector<int64_t>& ShuffleSlice(std::vector<int64_t>& values) {
  ProcessRandom().With([&values](std::mt19937_64& gen) {
    gen.seed(static_cast<uint64_t>(UnixNanos()));
    ShuffleTail(std::span<int64_t>(values), values.size(), gen);
  });
  return values;
}

std::vector<double> Dolog(const std::vector<double>& values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (double v : values) {
    double l = std::log(v);
    // log(0) is minus infinity and log(-1) is NaN, so the result can be shorter than the input.
    if (std::isfinite(l)) out.push_back(l);
  }
  return out;
}

std::vector<double>& Randomnormals(std::vector<double>& values, int64_t count) {
  if (values.empty()) return values;
  double n = static_cast<double>(values.size());
  double mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
  if (!std::isfinite(mean)) return values;
  double ss = 0;
  for (double v : values) ss += (v - mean) * (v - mean);
  // Squares can overflow under a finite mean: {1e200, -1e200} has mean 0 but an infinite sum.
  if (!std::isfinite(std::sqrt(ss / n))) return values;
  if (count <= 0) return values;
  ProcessRandom().With([&](std::mt19937_64& gen) {
    gen.seed(static_cast<uint64_t>(UnixNanos()));
    for (int64_t k = 0; k < count; ++k) {
      double z = StandardNormal(gen);
      double u = 0.25 * Uniform01(gen);
      // With mean 10, z = 1 and u = 0.2 this appends 12.
      values.push_back(mean + mean * z * u);
    }
  });
  return values;
}

}  // namespace algoutils
