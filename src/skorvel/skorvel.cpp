/*
 * Checks scorer settings, runs the chosen window tests and blends their results into one score.
 * NewSkorvel validates and fills the settings, and Eval then looks up each method in the
 * Algorithms table and combines what the tests return. The permutation tests take their seeds from
 * ScorerRandom, so after SeedRandom the scores also depend on the order in which tests run.
 */
#include "skorvel/skorvel.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "algoutils/excerpt.h"
#include "skorvel/random.h"
#include "skorvel/windowtests.h"

namespace skorvel {

namespace {

bool exists(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Shortest decimal that reads back as the value; exponent form outside
// [1e-4, 1e21), as "%v" prints a float.
std::string ShortestNumber(double v) {
  char buf[64];
  double mag = std::fabs(v);
  auto r = (v == 0 || (mag >= 1e-4 && mag < 1e21))
               ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
               : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return std::string(buf, r.ptr);
}

// Lets a strong magnitude or fence result dominate the mean. Magnitude 0.9 with cdf 0.5 gives (5 *
// 0.9 + 0.5 * 0.5) / 5.5, about 0.86, where equal weights would give 0.7.
double getWeight(const std::string& method, double probability) {
  if ((method == "magnitude" || method == "fence") && probability > 0.8) return 5;
  return 0.5;
}

}  // namespace

algoutils::SharedRandom& ScorerRandom() {
  static algoutils::SharedRandom random(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count()));
  return random;
}

void SeedRandom(uint64_t seed) { ScorerRandom().Seed(seed); }

const std::map<std::string, Algorithm>& Algorithms() {
  static const std::map<std::string, Algorithm> table = {
      {"magnitude", MagnitudeTest}, {"diff", DiffTest}, {"highrank", RankTest},
      {"lowrank", ReverseRankTest}, {"cdf", CDFTest},   {"fence", FenceTest},
      {"ks", BootstrapKsTest},
  };
  return table;
}

algoutils::Status validateConf(SkorvelConf& conf) {
  if (!conf.Methods) {
    conf.Methods = std::vector<std::string>{"magnitude", "ks"};
  } else {
    for (const auto& method : *conf.Methods) {
      if (Algorithms().count(method) == 0) {
        return algoutils::Error{std::make_error_code(std::errc::invalid_argument),
                            "Unsupported detection method '" + algoutils::Excerpt(method) + "'"};
      }
    }
  }
  // Must precede the product below. An ActiveSize of 1 with NSeasons unset gives a reference size
  // of 4, the smallest accepted, while NSeasons 3 gives 3 and is refused.
  if (conf.NSeasons == 0) conf.NSeasons = 4;
  conf.referenceSize = conf.NSeasons * conf.ActiveSize;
  if (conf.ActiveSize < 1) {
    return algoutils::Error{std::make_error_code(std::errc::invalid_argument),
                            "Active window size must be at least of size 1"};
  }
  if (conf.referenceSize < 4) {
    return algoutils::Error{std::make_error_code(std::errc::invalid_argument),
                            "The combination of active window (" + std::to_string(conf.ActiveSize) +
                            ") and nseasons (" + std::to_string(conf.NSeasons) +
                            ") yields a reference window that is too small for analysis.  Please "
                            "increase one or both."};
  }
  const auto& methods = *conf.Methods;
  if (exists(methods, "fence")) {
    // Also catches bounds left at their defaults, since both are then 0. A LowerBound of NA passes
    // with any larger UpperBound.
    if (conf.UpperBound == conf.LowerBound) {
      return algoutils::Error{std::make_error_code(std::errc::invalid_argument),
                            "Fence test included with identical bounds on the fences"};
    }
    if (conf.UpperBound < conf.LowerBound) {
      return algoutils::Error{std::make_error_code(std::errc::invalid_argument),
                            "UpperBound (" + ShortestNumber(conf.UpperBound) +
                              ") was lower than the LowerBound (" + ShortestNumber(conf.LowerBound) + ")"};
    }
  }
  // Only 0 counts as unset. A negative count is kept, and the permutation tests then answer NA.
  if ((exists(methods, "highrank") || exists(methods, "lowrank") || exists(methods, "ks") ||
       exists(methods, "diff")) &&
      conf.PermCount == 0) {
    conf.PermCount = 500;
  }
  if (exists(methods, "magnitude") && conf.Sensitivity == 0) conf.Sensitivity = 0.1;
  return algoutils::Status::Ok();
}

// The scorer holds a copy of the completed settings but only a view of the data, so the list must
// outlive it.
algoutils::Result<Skorvel> NewSkorvel(SkorvelConf& conf, std::span<const double> data) {
  if (auto status = validateConf(conf); !status.ok()) return status.error();
  return Skorvel{conf, data};
}

double Eval(const Skorvel& scorer) {
  const SkorvelConf& conf = scorer.Conf;
  if (conf.Delay && static_cast<int64_t>(scorer.Data.size()) < conf.referenceSize + conf.ActiveSize) {
    return 0;
  }
  std::map<std::string, double> probabilities;
  for (const auto& method : conf.Methods.value_or(std::vector<std::string>{})) {
    auto test = Algorithms().find(method);
    if (test == Algorithms().end()) continue;
    double p = test->second(scorer.Data, conf);
    // Skipped before capping, because NA lies between 0 and 1 and would otherwise enter the mean
    // as a probability of almost zero.
    if (p == NA) continue;
    p = cap(p, 0, 1);
    // Both rank tests share one entry, so together they carry a single weight and the larger
    // result counts: 0.2 and 0.7 give 0.7.
    if (method == "highrank" || method == "lowrank") {
      auto it = probabilities.find("rank");
      double current = (it == probabilities.end() || std::isnan(it->second)) ? 0 : it->second;
      probabilities["rank"] = std::isnan(p) ? p : std::max(current, p);
    } else {
      probabilities[method] = p;
    }
  }
  double weighted = 0, weights = 0;
  for (const auto& [method, p] : probabilities) {
    // A small magnitude vetoes the whole score, whatever the other tests found.
    if (method == "magnitude" && p < conf.Sensitivity) return 0;
    double w = getWeight(method, p);
    weighted += w * p;
    weights += w;
  }
  if (weights == 0) return 0;
  double mean = weighted / weights;
  // One NaN probability makes the mean NaN, which is reported as 0.
  return std::isnan(mean) ? 0 : mean;
}

}  // namespace skorvel
