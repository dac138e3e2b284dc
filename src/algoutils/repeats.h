#pragma once
// Spikes, repeated values, value changes and kind consistency of a window.
#include <cstdint>
#include <string>
#include <vector>

namespace algoutils {

struct SpikeResult {
  std::string tested;  // every tested value (from the seventh on), "%.3f", comma-joined
  double spikes = -999;
};
// Smoothed z-score with lag 5, threshold 3.5 and influence 0.5; needs 11 values.
// No spike gives an empty text and 0.
SpikeResult ZScore(const std::vector<double>& values);

struct UniqueResult {
  std::string repeated;  // each repeat "%.2f", comma-joined
  std::string found;     // "found" when anything repeated
};
UniqueResult Unique(const std::vector<double>& values);

struct ChangeCount {
  int64_t changes = 0;
  std::string shares;  // "Percentage of 1's: %.2f, Percentage of 0's: %.2f, "
};
ChangeCount CountDistinctvalsInt(const std::vector<int64_t>& values);

struct ConsistencyResult {
  int consistent = 1;
  // The texts of the pairs whose kinds (or decimal points) disagree, two per
  // pair, in the order found; the caller writes them as a list of strings.
  std::vector<std::string> pairs;
};
ConsistencyResult Consistency(const std::vector<std::string>& texts);

}  // namespace algoutils
