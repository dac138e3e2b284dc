/*
 * Scores the two ends of a window, with Anomprobx turning away unsuitable windows before Anomprob
 * does the work. Both scorers look at the caller's vector through the same span, so the first must
 * be evaluated before the second sort reorders the values under it.
 */
#include "skorvel/anomprob.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>

#include "algoutils/quartiles.h"
#include "skorvel/skorvel.h"

namespace skorvel {

double Anomprob(std::vector<double>& values, const algoutils::ValueRangeMap& /*map*/, std::string_view /*stream*/) {
  // NaN would break the ordering std::sort relies on, so both sorts stop at numbers_end.
  auto numbers_end = std::stable_partition(values.begin(), values.end(),
                                           [](double v) { return !std::isnan(v); });
  std::span<const double> scored(values.data(), static_cast<size_t>(numbers_end - values.begin()));
  // Built anew for each pass because NewSkorvel fills in defaults. NSeasons becomes 4, so one
  // extreme value is set against a reference window of up to four neighbours.
  auto settings = [] {
    SkorvelConf conf;
    conf.Sensitivity = 0.1;
    conf.UpperBound = NA;
    conf.LowerBound = NA;
    conf.ActiveSize = 1;
    conf.Methods = std::vector<std::string>{"diff", "highrank", "cdf", "lowrank", "magnitude"};
    return conf;
  };

  std::sort(values.begin(), numbers_end);
  SkorvelConf ascending = settings();
  auto first = NewSkorvel(ascending, scored);
  if (!first.ok()) return algoutils::kCannotCompute;
  double a = Eval(*first);
  if (!std::isfinite(a)) return algoutils::kCannotCompute;

  std::sort(values.begin(), numbers_end, std::greater<>());
  SkorvelConf descending = settings();
  auto second = NewSkorvel(descending, scored);
  if (!second.ok()) return algoutils::kCannotCompute;
  double b = Eval(*second);
  return std::isnan(b) ? a : std::max(a, b);
}

double Anomprobx(std::vector<double>& values, int first_bound, int second_bound) {
  if (values.size() <= 5) return algoutils::kCannotCompute;
  if (algoutils::IsRepeatedWindow(values, first_bound, second_bound)) return algoutils::kCannotCompute;
  return Anomprob(values, {}, {});
}

}  // namespace skorvel
