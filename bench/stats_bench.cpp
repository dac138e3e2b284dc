// Each window statistic over 2,000 and 200,000 values.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "algoutils/aggregates.h"
#include "skorvel/anomprob.h"
#include "algoutils/quartiles.h"
#include "algoutils/repeats.h"
#include "algoutils/similarity.h"
#include "algoutils/stats.h"
#include "skorvel/skorvel.h"

namespace {
using namespace algoutils;

std::vector<double> Window(int64_t n) {
  std::mt19937_64 gen(12345);
  std::normal_distribution<double> normal(100, 15);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = std::max(0.5, normal(gen));
  return v;
}

const ValueRangeMap kRange = formatforpreprocessing("s=60,140");

template <class Fn>
void Run(benchmark::State& state, Fn fn) {
  std::vector<double> values = Window(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(fn(values));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

#define STAT_BENCH(name, expr)                                                        \
  void BM_##name(benchmark::State& state) {                                           \
    Run(state, [](const std::vector<double>& v) { return expr; });                    \
  }                                                                                   \
  BENCHMARK(BM_##name)->Arg(2000)->Arg(200000)->Unit(benchmark::kMicrosecond)

STAT_BENCH(FindMaxFiltered, FindMax(v, kRange, "s"));
STAT_BENCH(FindAvgFiltered, FindAvg(v, kRange, "s"));
STAT_BENCH(Variance, Variance(v, {}, "s"));
STAT_BENCH(Median, Median(v, {}, "s"));
STAT_BENCH(IQR, IQR(v));
STAT_BENCH(Trimean, Trimean(v));
STAT_BENCH(Mad, Mad(v));
STAT_BENCH(Getoutliers, Getoutliers(v, {}, "s").mild.size());
STAT_BENCH(HM, HM(v));
STAT_BENCH(GM, GM(v));
STAT_BENCH(CV, CV(v));
STAT_BENCH(Skewness, Skewness(v));
STAT_BENCH(Kurtosis, Kurtosis(v));
STAT_BENCH(Entropy, Entropy(v));
STAT_BENCH(Autocorrelation, Autocorrelation(v));
STAT_BENCH(Linreg, Linreg(v));
STAT_BENCH(MeanCI, MeanCI(v, 0.95).upper);
STAT_BENCH(ZScore, ZScore(v).spikes);
STAT_BENCH(Unique, Unique(v).repeated.size());

void BM_FindDiff(benchmark::State& state) {
  std::vector<double> values = Window(state.range(0));
  std::vector<double> times(values.size());
  for (size_t i = 0; i < times.size(); ++i) times[i] = 1.7e18 + static_cast<double>((i * 7919) % times.size()) * 1e6;
  for (auto _ : state) {
    std::vector<double> t = times;
    benchmark::DoNotOptimize(FindDiff(values, t, {}, "s").value);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindDiff)->Arg(2000)->Arg(200000)->Unit(benchmark::kMicrosecond);

void BM_KSTest(benchmark::State& state) {
  std::vector<double> a = Window(state.range(0)), b = Window(state.range(0) / 2 + 1);
  for (auto _ : state) {
    std::vector<double> x = a, y = b;  // the test sorts its inputs
    benchmark::DoNotOptimize(KSTest(x, y));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KSTest)->Arg(2000)->Arg(200000)->Unit(benchmark::kMicrosecond);

// Two passes of three permutation tests with 500 draws each.
void BM_Anomprob(benchmark::State& state) {
  std::vector<double> values = Window(state.range(0));
  skorvel::SeedRandom(1);
  for (auto _ : state) {
    std::vector<double> v = values;
    benchmark::DoNotOptimize(skorvel::Anomprob(v, {}, "s"));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Anomprob)->Arg(2000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
