#pragma once
// The anomaly scorer: runs window tests on the last values of a list (the
// active window) against the values just before them (the reference window)
// and gives the weighted mean of their probabilities.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "algoutils/result.h"

namespace skorvel {

// A test that cannot form its windows answers NA (the smallest positive double).
inline constexpr double NA = std::numeric_limits<double>::denorm_min();

struct SkorvelConf {
  bool Delay = false;
  double Sensitivity = 0;
  double UpperBound = 0;
  double LowerBound = 0;  // NA: no lower fence
  int64_t ActiveSize = 0;
  int64_t referenceSize = 0;  // set by validation: NSeasons * ActiveSize
  int64_t NSeasons = 0;
  int64_t PermCount = 0;
  std::optional<std::vector<std::string>> Methods;  // absent: "magnitude", "ks"
};

struct Skorvel {
  SkorvelConf Conf;
  std::span<const double> Data;  // the caller's list, not a copy
};

// Fills the defaults in place; the first failed check is the error.
algoutils::Status validateConf(SkorvelConf& conf);
// Validates the settings (in place) and binds them to the values.
algoutils::Result<Skorvel> NewSkorvel(SkorvelConf& conf, std::span<const double> data);
// Weighted mean of the tests' probabilities, between 0 and 1.
double Eval(const Skorvel& scorer);

using Algorithm = double (*)(std::span<const double> values, const SkorvelConf& conf);
// Method name to test; read-only.
const std::map<std::string, Algorithm>& Algorithms();

// The scorer's own generator for the permutation tests, seeded once from the
// time; tests seed it to get fixed scores.
void SeedRandom(uint64_t seed);

}  // namespace skorvel
