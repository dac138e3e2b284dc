#pragma once
// The window tests of the scorer and their building blocks.
#include <cstdint>
#include <span>
#include <vector>

#include "algoutils/result.h"
#include "skorvel/skorvel.h"

namespace skorvel {

struct Windows {
  std::span<const double> reference;
  std::span<const double> active;
};
// Active = the last a values, reference = the r values before them (both cut
// to what the list holds); fails when the reference is below the least size.
algoutils::Result<Windows> extractWindows(std::span<const double> values, int64_t reference_size,
                                          int64_t active_size, int64_t least_size);

// Position of each value's first occurrence in an ascending sorted copy; -1 for NaN.
std::vector<double> Ranks(std::span<const double> values);
// Share of the window's values at most q; 1 for an empty window.
double Ecdf(std::span<const double> window, double q);
// |x[i] - x[i-1]|; a list of fewer than two values gives the single value NA.
std::vector<double> AbsoluteDifferences(std::span<const double> values);
// |x[i] - x[i-1]| / |x[i]| taken as |(x[i] - x[i-1]) / x[i]|.
std::vector<double> AbsoluteRelativeDifferences(std::span<const double> values);

double cap(double x, double min, double max);  // NaN stays NaN
double weightExp(double x, double base);

double MagnitudeTest(std::span<const double> values, const SkorvelConf& conf);
double DiffTest(std::span<const double> values, const SkorvelConf& conf);
double RankTest(std::span<const double> values, const SkorvelConf& conf);
double ReverseRankTest(std::span<const double> values, const SkorvelConf& conf);
double CDFTest(std::span<const double> values, const SkorvelConf& conf);
double FenceTest(std::span<const double> values, const SkorvelConf& conf);
double KsStat(std::span<const double> values, const SkorvelConf& conf);
double BootstrapKsTest(std::span<const double> values, const SkorvelConf& conf);

}  // namespace skorvel
