#pragma once
// The correlation pass: for one correlation type, every unordered pair of
// series is correlated once (in key order, so the first member of a pair is
// always the same), and the pairs that pass the type's thresholds become
// correlation result entries. Kept numeric pairs also leave the value-by-value
// product of their two series, text pairs the union of their texts, for the
// cross-correlations.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/json.h"
#include "zento/analytics/corrcross.h"
#include "zento/analytics/corrseries.h"
#include "zento/analytics/corrstats.h"

namespace zento::analytics {

// Type labels of the results and messages.
inline constexpr const char* kKendall = "Kendall";
inline constexpr const char* kPearson = "Pearson";
inline constexpr const char* kSpearman = "Spearman";
inline constexpr const char* kKS = "Kolmogorov-Smirnov";
inline constexpr const char* kNLP = "NLP";

// The label of a lower-case type name ("kendall", "pearson", "spearman",
// "ks"); empty for any other name.
std::string_view LabelOfType(std::string_view type_name);

// What the pass reads of the request.
struct PassRequest {
  bool nlp = false;
  int64_t mincorrvectorlen = 5;
  std::vector<int64_t> positions;  // "identifierextractpos" as numbers
  std::string identifierextractpos;
  Thresholds thresholds;
  bool rawdataoutput = false;
  bool crosscorrelations = false;  // keep product lists and text unions
};

// The product lists and text unions of one request; every type's pass adds
// to them.
struct CrossInputs {
  ProductMap products;
  TextUnionMap unions;
};

// The result of one type.
struct Corrinfo {
  std::vector<std::string> Maincorrvals;  // the entries, in the order made
  std::vector<std::string> Topicnames;    // distinct series labels, in order of first appearance
  std::string Identifier;
  algoutils::OJson Rawdata = algoutils::OJson::array();  // raw data items of the kept pairs
  std::string WindowStartTime, WindowEndTime, WindowStartUnixtime, WindowEndUnixtime;
  Thresholds thresholds;
  std::string Identifierposition;
  std::string Correlationtype;  // the label
  int64_t Topicid = -999;
  std::string Matrixsize;
  std::string NLPCorrelationtype;
};

// Runs the pass of one type name (lower case) over the series; nothing when
// the name names no type or no pair was kept. In text mode the label is
// "NLP" whatever the name.
std::optional<Corrinfo> RunCorrelationPass(const SeriesMap& series, std::string_view type_name,
                                           const PassRequest& request, CrossInputs& cross);

}  // namespace zento::analytics
