#pragma once
// The record walk: what one record of a device's subtopic adds to the lists
// the preprocessing kernel reduces (values, times, identifiers, message ids,
// positions), read at the paths of one subtopic spec.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algoutils/jsonpath.h"

namespace zento::customjson {

// index~subtopic path~value path~identifier path~datetime path~subtopic
// value~msgid paths (":")~latlong paths (":").
struct SubtopicSpec {
  std::string index;
  std::string subtopic_path;
  std::string value_path;
  std::string identifier_path;
  std::string datetime_path;
  std::string subtopic_value;
  std::string msgid_paths;
  std::string latlong_paths;
  // The subtopic a result is named after: the path itself when the value is
  // read at the subtopic path, else the value found there.
  const std::string& Subtopic() const {
    return subtopic_path == value_path ? subtopic_path : subtopic_value;
  }
};
// Nothing unless the subtopic description has exactly eight fields.
std::optional<SubtopicSpec> ParseSpec(std::string_view spec);

struct DeviceLists {
  std::vector<std::string> value_texts;
  std::vector<double> values;
  std::vector<std::string> msgids;
  std::vector<double> positions;
  std::vector<std::string> time_texts;
  std::vector<int64_t> times;  // nanoseconds since 1970
  std::vector<std::string> identifiers;
};

// Latitude and longitude per message-id key, gathered over a whole run.
using RecordPositions = std::map<std::string, std::pair<double, double>>;

// Adds what the record holds at the description's paths. A record whose
// value path finds nothing adds nothing.
void WalkRecord(const algoutils::jsonpath::Value& record, const SubtopicSpec& spec,
                DeviceLists& lists, RecordPositions& positions,
                std::chrono::system_clock::time_point now);

}  // namespace zento::customjson
