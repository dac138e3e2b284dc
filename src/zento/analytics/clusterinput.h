#pragma once
// Input selection of the clustering: which messages of a window are
// clustered, and the eleven lists (one entry per selected message) that the
// clustering reads.
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"

namespace zento::analytics {

// The condition on a message's value ("valuecondition").
struct ValueCondition {
  enum class Form { kNone, kGreater, kLess, kGreaterEqual, kLessEqual, kEqual };
  Form form = Form::kNone;
  double number = 0;
  bool Selects(double value) const;
};
// The first form the text fits; a number part that does not read counts as 0.
ValueCondition ReadValueCondition(std::string_view text);

// Paths and positions that pick the messages and their parts.
struct ClusterSelection {
  std::string filterkey = "Preprocesstype=Kendall";
  std::string valuekey = "hyperprediction";
  std::string datetimekey = "TimeStamp";
  std::string identifier = "Identifier";
  std::string groupkey = "Topicid";
  std::string valueidentifier = "VariablesCorrelated";
  std::string msgid = "kafkakey";
  std::string valuecondition;
  std::string identifierextractpos;
  int latitude_position = -1;
  int longitude_position = -1;
  int location_position = -1;
  int joined_identifiers_position = -1;
};

// Entry i of every list belongs to the i-th selected message.
struct ClusterInput {
  std::vector<double> unix_times;  // nanoseconds since 1970
  std::vector<std::string> subjects;
  std::vector<double> values;
  std::vector<std::string> groups;
  std::vector<std::string> factors;
  std::vector<std::string> message_ids;
  std::vector<std::string> datetimes;
  std::vector<std::string> latitudes;
  std::vector<std::string> longitudes;
  std::vector<std::string> locations;
  std::vector<std::string> joined_identifiers;
  size_t size() const { return values.size(); }
};

inline constexpr const char* kNotAvailable = "n/a";
inline constexpr const char* kNotDefined = "not-defined";

// Selects the messages of the preprocess data document ({"Preprocessdata":
// [stream envelope objects]}). A document that is not a JSON object is an
// error; a message whose value is not a number or fails the condition is
// skipped; missing fields give "n/a" or "not-defined".
algoutils::Result<ClusterInput> parsejsonforclusters(std::string_view document,
                                                     const ClusterSelection& selection);

}  // namespace zento::analytics
