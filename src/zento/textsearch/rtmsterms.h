#pragma once
// What an RTMS call is asked: its decoded search terms, its date stamp, its
// stream names, its entities and the search units they make.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"
#include "zento/textsearch/rtmsrecords.h"

namespace zento::textsearch {

struct SearchTerms {
  std::string text;                // decoded, trimmed
  std::vector<std::string> items;  // split at "~~~", repeats removed
};

// The "searchterms" value b'<base64>': blanks are read as "+" (a "+" in a
// query string arrives as a blank), the two leading characters and the last
// one are dropped, the rest is read as the body of a double-quoted literal
// and decoded from base64. Control characters of the decoded text become
// blanks. A value shorter than three characters, or one whose body is no
// such literal, gives no search text; a base64 error is an error.
algoutils::Result<SearchTerms> decodesearchterms(std::string_view value);

// "04 Mar 2025 14:05:09 UTC" (local time, as the log line shows it).
std::string RtmsDateStamp(std::chrono::system_clock::time_point now);

// A comma-separated list trimmed of blanks at both ends, then split at ",";
// an empty text gives no names.
std::vector<std::string> SplitNames(std::string_view text);

// Every RTMS stream and the folder name must be Kafka topic names, as they
// become file names in the RTMS folder.
algoutils::Status CheckRtmsNames(const std::vector<std::string>& streams,
                                 std::string_view foldername);

// The entities of an entity stream envelope: per topic id of its sub-streams,
// the id after "~mainuid=" in that id's records (ids without one give none).
std::vector<Entity> FindEntities(std::string_view envelope);

// One search unit of the call, by index into its reads and items.
struct UnitPlan {
  size_t read = 0;
  size_t item = 0;
  int64_t topicid = -1;
  std::string mainuid = "-1";
};
// A unit per stream read and non-empty item, times the entities when
// `entities` is given; more than `maxunits` units is an error.
algoutils::Result<std::vector<UnitPlan>> PlanUnits(size_t reads,
                                                   const std::vector<std::string>& items,
                                                   const std::vector<Entity>* entities,
                                                   int64_t maxunits);

}  // namespace zento::textsearch
