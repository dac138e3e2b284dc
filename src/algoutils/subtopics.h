#pragma once
// Subtopics of JSON records of any layout, and the data-flow watchdog.
//
// Items 1 onward of a JSON criteria string name, per measurement, the path of
// its subtopic (which measurement a record carries) and the paths of its
// value, identifier, date-time, message id and position. parsesubtopics finds
// every value each subtopic path takes in the records the uid filter selects
// and gives one subtopic spec per distinct value:
//   position~subtopic path~value path~identifier path~datetime path~
//   subtopic value~msgid paths~latlong paths
// ("-na-" for an absent date-time, msgid or latlong item).
//
// Every search also feeds the watchdog: more than 90000 consecutive searches
// that find nothing store a warning in GLOBALERROR (mailed by the data-flow
// mailer); any search that finds a record clears it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/jsonpath.h"

namespace algoutils {

inline constexpr int64_t kDataFlowLimit = 90000;

// ISDATAFLOWING: the number of consecutive empty searches.
int64_t DataFlowEmptySearches();
void DataFlowReset();
// One more empty search; returns true when it raised the warning.
bool DataFlowCount(std::string_view sourcetopic, std::string_view preprocesstopic);

// The specs without repeats, in order of first finding; no list when the
// criteria are refused (fewer than six items, a keyword item without "=",
// lists of unequal length, no date-time path). Subtopic values that hold
// "~" would shift the fields and are passed over.
std::optional<std::vector<std::string>> parsesubtopics(
    const jsonpath::Value& document, const std::vector<std::string>& items,
    std::string_view filter_key, std::string_view filter_value,
    const std::vector<std::string>& restrict_to, std::string_view preprocesstopic,
    std::string_view sourcetopic);

}  // namespace algoutils
