// Each window statistic over 2,000 and 200,000 values. Target: each grows
// from the small window to the large one no faster than n log n (linear or
// n log n as its formula allows), with a quarter more for the cache misses
// of a window a hundred times the size: at most 1.25 x 100 x log(200,000) /
// log(2,000), about 201 times the small window's CPU time (which a loaded
// machine disturbs less than the wall time). A statistic that cannot be computed on the
// window (its -999, or no finite value) is a wrong result: its time would
// measure an early return.
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "algoutils/aggregates.h"
#include "algoutils/quartiles.h"
#include "algoutils/repeats.h"
#include "algoutils/similarity.h"
#include "algoutils/stats.h"
#include "gbenchverdict.h"
#include "skorvel/anomprob.h"
#include "skorvel/skorvel.h"

namespace {
using namespace algoutils;

constexpr int64_t kSmall = 2000;
constexpr int64_t kLarge = 200000;

struct Window {
  std::vector<double> values;
  std::vector<double> times;  // Unix nanoseconds, out of order
  std::vector<double> other;  // the second sample of the two-sample test
};

std::vector<double> Normal(int64_t n) {
  std::mt19937_64 gen(12345);
  std::normal_distribution<double> normal(100, 15);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = std::max(0.5, normal(gen));
  return v;
}

Window MakeWindow(int64_t n) {
  Window w{Normal(n), std::vector<double>(static_cast<size_t>(n)), Normal(n / 2 + 1)};
  for (size_t i = 0; i < w.times.size(); ++i) {
    w.times[i] = 1.7e18 + static_cast<double>((i * 7919) % w.times.size()) * 1e6;
  }
  return w;
}

const ValueRangeMap kRange = formatforpreprocessing("s=60,140");

struct Statistic {
  const char* name;
  std::function<double(const Window&)> run;  // the statistic's figure
};

// The statistics that sort in place get copies, as the tasks of a pass do.
const std::vector<Statistic> kStatistics = {
    {"FindMaxFiltered", [](const Window& w) { return FindMax(w.values, kRange, "s"); }},
    {"FindAvgFiltered", [](const Window& w) { return FindAvg(w.values, kRange, "s"); }},
    {"Variance", [](const Window& w) { return Variance(w.values, {}, "s"); }},
    {"Median", [](const Window& w) { return Median(w.values, {}, "s"); }},
    {"IQR", [](const Window& w) { return IQR(w.values); }},
    {"Trimean", [](const Window& w) { return Trimean(w.values); }},
    {"Mad", [](const Window& w) { return Mad(w.values); }},
    {"Getoutliers", [](const Window& w) { return static_cast<double>(Getoutliers(w.values, {}, "s").mild.size()); }},
    {"HM", [](const Window& w) { return HM(w.values); }},
    {"GM", [](const Window& w) { return GM(w.values); }},
    {"CV", [](const Window& w) { return CV(w.values); }},
    {"Skewness", [](const Window& w) { return Skewness(w.values); }},
    {"Kurtosis", [](const Window& w) { return Kurtosis(w.values); }},
    {"Entropy", [](const Window& w) { return Entropy(w.values); }},
    {"Autocorrelation", [](const Window& w) { return Autocorrelation(w.values); }},
    {"Linreg", [](const Window& w) { return Linreg(w.values); }},
    {"MeanCI", [](const Window& w) { return MeanCI(w.values, 0.95).upper; }},
    {"ZScore", [](const Window& w) { return ZScore(w.values).spikes; }},
    {"Unique", [](const Window& w) { return static_cast<double>(Unique(w.values).repeated.size()); }},
    {"FindDiff",
     [](const Window& w) {
       std::vector<double> t = w.times;
       return FindDiff(w.values, t, {}, "s").value;
     }},
    {"KSTest",
     [](const Window& w) {
       std::vector<double> x = w.values, y = w.other;  // the test sorts its inputs
       return KSTest(x, y);
     }},
    // Two passes of three permutation tests with 500 draws each.
    {"Anomprob",
     [](const Window& w) {
       std::vector<double> v = w.values;
       return skorvel::Anomprob(v, {}, "s");
     }},
};

void Run(benchmark::State& state, const Statistic& statistic) {
  const Window window = MakeWindow(state.range(0));
  skorvel::SeedRandom(1);
  const double figure = statistic.run(window);
  if (!std::isfinite(figure) || figure == kCannotCompute) {
    state.SkipWithError((std::string(statistic.name) + " not computed: " + std::to_string(figure)).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(statistic.run(window));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
  for (const Statistic& s : kStatistics) {
    benchmark::RegisterBenchmark((std::string("BM_") + s.name).c_str(), Run, s)
        ->Arg(kSmall)
        ->Arg(kLarge)
        ->Unit(std::string(s.name) == "Anomprob" ? benchmark::kMillisecond : benchmark::kMicrosecond);
  }
  verdict::KeptTimes kept;
  verdict::RunBenchmarks(&argc, argv, kept);
  const double growth = 1.25 * static_cast<double>(kLarge) / kSmall * std::log(kLarge) / std::log(kSmall);
  verdict::Targets targets;
  for (const Statistic& s : kStatistics) {
    const std::string name = std::string("BM_") + s.name + "/";
    const double small = kept.CpuSeconds(name + std::to_string(kSmall));
    const double large = kept.CpuSeconds(name + std::to_string(kLarge));
    if (small > 0 && large > 0) {
      targets.AtMost(std::string(s.name) + ", CPU time at 200,000 values over that at 2,000", large / small, growth,
                     "x");
    }
  }
  return targets.Finish();
}
