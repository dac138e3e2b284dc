/*
 * Scores a window with skorvel twice, once in ascending and once in descending order, and gives
 * the larger score. Anomprobx turns short or repeated windows away before Anomprob reorders them.
 * The sorting happens in place, so the caller's list can come back in a different order.
 */
#include "algoutils/anomprob.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>

#include "algoutils/quartiles.h"
#include "skorvel/skorvel.h"

namespace algoutils {

double Anomprob(std::vector<double>& values, const ValueRangeMap& /*map*/, std::string_view /*stream*/) {
  // NaN has no order and would break std::sort, so it is moved behind numbers_end and left out of
  // both scores.
  auto numbers_end = std::stable_partition(values.begin(), values.end(),
                                           [](double v) { return !std::isnan(v); });
  std::span<const double> scored(values.data(), static_cast<size_t>(numbers_end - values.begin()));
  auto settings = [] {
    skorvel::SkorvelConf conf;
    conf.Sensitivity = 0.1;
    conf.UpperBound = skorvel::NA;
    conf.LowerBound = skorvel::NA;
    conf.ActiveSize = 1;
    conf.Methods = std::vector<std::string>{"diff", "highrank", "cdf", "lowrank", "magnitude"};
    return conf;
  };

  std::sort(values.begin(), numbers_end);
  skorvel::SkorvelConf ascending = settings();
  auto first = skorvel::NewSkorvel(ascending, scored);
  if (!first.ok()) return kCannotCompute;
  double a = skorvel::Eval(*first);
  if (!std::isfinite(a)) return kCannotCompute;

  // The span scored views this same storage, so sorting again changes what the second pass reads.
  std::sort(values.begin(), numbers_end, std::greater<>());
  skorvel::SkorvelConf descending = settings();
  auto second = skorvel::NewSkorvel(descending, scored);
  if (!second.ok()) return kCannotCompute;
  double b = skorvel::Eval(*second);
  return std::isnan(b) ? a : std::max(a, b);
}

double Anomprobx(std::vector<double>& values, int first_bound, int second_bound) {
  // At least 6 values are needed, and NaN values still count towards them here.
  if (values.size() <= 5) return kCannotCompute;
  if (IsRepeatedWindow(values, first_bound, second_bound)) return kCannotCompute;
  return Anomprob(values, {}, {});
}

}  // namespace algoutils
