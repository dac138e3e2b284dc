#pragma once
// The keyword table of the preprocessing kernels: which statistic a
// preprocessing keyword names, how its value is written, its label, when it
// makes no message, and the tails it adds.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/timehelpers.h"
#include "algoutils/valuerange.h"
#include "preprocesskernels/window.h"

namespace preprocesskernels {

// The three kernels share the table; each differs in a few rows.
enum class KernelKind {
  kStream,      // records of the stream ("dopreprocessing")
  kArray,       // array envelopes: no "entropy", "autocorr", "trend", "varied"
  kCustomJson,  // lists of the custom-JSON driver: one more row, "geodiff"
};

// A list added at the end of the message: "key":[items]. `items` are JSON
// values joined by ",".
struct Tail {
  std::string key;
  std::string items;
};

struct Statistic {
  std::string value;  // "hyperprediction"
  std::string label;  // "Preprocesstype", the end of the preprocessed stream name
  std::vector<Tail> tails;
  std::optional<algoutils::DataAgeResult> dataage;  // the "dataage_" keywords
  bool raw = false;  // "raw": one message per value instead of one value
};

struct StatisticInput {
  const StreamWindow& window;
  const algoutils::ValueRangeMap& range;  // empty: no value condition
  std::string_view range_stream;          // the name the range is looked up under
  std::string_view op;                    // the kernel's name in its log lines
  std::string_view stream;                // the stream named in those lines
  // The device's position and the window's positions ("geodiff").
  const std::vector<double>* latlonguid = nullptr;
  const std::vector<double>* latlonguser = nullptr;
};

// The first row the keyword (any case) selects, computed over the window;
// nothing when no row matches or the row makes no message for this window.
std::optional<Statistic> ComputeStatistic(std::string_view keyword, KernelKind kind,
                                          const StatisticInput& in);

// Whether the keyword (any case) selects a statistic of the kernel.
bool IsStatisticKeyword(std::string_view keyword, KernelKind kind);

// Whether the keyword's statistic may write log lines of its own (the time
// keywords report times they cannot read).
bool StatisticLogs(std::string_view keyword, KernelKind kind);

// Bounds of the suffix forms ("anomprob5", "outliersN-3"): the suffix split
// at "-"; "n" (any case) stands for 999, a piece that is not a whole number
// for 0.
struct SuffixBounds {
  int first = -1;
  int second = -1;
};
SuffixBounds ParseSuffixBounds(std::string_view suffix);

// A number with a fixed count of decimals ("%.3f"); nothing for NaN and
// infinities, which have no place in a message.
std::optional<std::string> Fixed(double value, int decimals);

// A value text as a JSON list item: bare when it reads as a number, else a
// JSON string of the cleaned text.
std::string ListItem(const std::string& text);

}  // namespace preprocesskernels
