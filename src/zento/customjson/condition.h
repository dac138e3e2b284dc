#pragma once
// Custom conditions: instead of statistics, the records of each device are
// watched for a condition, either over the device's whole window (aggregate
// mode: the mean gap between date-times, a sum or an average, against a
// threshold, optionally gated by a count or field test) or record by record
// (equality, containment, numeric comparison, data age).
//
// Text: custom:<path>~condition:<c0,c1,...>~toplevelarray:~returnarray:~
// customattrs:~customarray:~chatgpt: (seven items; only the first two are
// read). A path key that is exactly "0" is read as "#": every element of
// that list.
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/jsonpath.h"
#include "algoutils/result.h"

namespace zento::customjson {

inline constexpr const char* kConditionRefusal =
    "Incorrect condition specified. Needs to include "
    "custom:~condition:~toplevelarray:~returnarray:~customattrs:~customarray:~chatgpt:";

struct CustomCondition {
  std::string path;                 // the custom path, "0" keys written "#"
  std::vector<std::string> fields;  // the condition list cut at ","
  std::string list;                 // the condition list as written
  bool aggregate = false;
};

// The refusal text is kConditionRefusal.
algoutils::Result<CustomCondition> ParseCustomCondition(std::string_view text);

struct AggregateOutcome {
  bool met = false;
  double value = 0;  // the mean gap, sum or average
  double count = 0;  // gaps, or values that read as numbers
  std::vector<std::string> window_values;
};
// Over all records of one device's window, in order.
AggregateOutcome EvaluateAggregate(const CustomCondition& c,
                                   const std::vector<algoutils::jsonpath::Value>& records);

struct RecordMatch {
  bool matched = false;
  std::string matched_text;  // the test value that matched, or the data age
  double computed = -999;    // the data age for a data-age test
};
RecordMatch MatchRecord(const CustomCondition& c, const algoutils::jsonpath::Value& record);

}  // namespace zento::customjson
