#pragma once
// The stream reader's read options and the envelopes it returns, as pure
// functions. Envelopes are valid JSON: names are written as JSON strings and
// the record lists (each record valid JSON, followed by ",") become lists or
// objects.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/excerpt.h"

namespace streamreader {

// What a read option (FROMPREDICTIONOPT) hands the partition consumer.
struct ReadOption {
  std::string consumerid;
  int formattype = 0;
  std::string comingfrom;
};
// Topic mode (topic id -999) and sub-stream mode; none for an option outside
// the tables.
std::optional<ReadOption> TopicReadOption(int option);
std::optional<ReadOption> SubStreamReadOption(int option);

// "topicid<id>_<name>" with the name trimmed of blanks and in lower case.
std::string SubStreamFilter(int topicid, std::string_view name);
// Whether a sub-stream read's records belong in the envelope.
bool SubStreamMatched(const std::string& filter, const std::string& records);
bool SubStreamMatched(const std::string& filter, const std::vector<std::string>& parts);

// The result of one topic or sub-stream task.
struct sname {
  std::string topic;  // the topic, or the sub-stream filter
  int64_t lastoffset = 0;
  std::string jsonb;  // records, each followed by ","
  int numpartitions = 0;
};

// A result whose records are still the lists of its partitions (each record
// followed by ","), in partition order: copied into the envelope one part at
// a time, never joined on their own first. The result's jsonb is not used.
struct PartedStream {
  sname result;
  std::vector<std::string> parts;
};

// How each object {"StreamTopicDetails":{...}} begins, before its records
// (it ends with "]}}").
std::string StreamElementHead(std::string_view name, int64_t lastoffset);

// The objects {"StreamTopicDetails":{...}} of the results, joined by ",".
// Takes the results so that each record list is released once it is copied.
std::string BuildStreamEnvelope(std::vector<sname> results);
std::string BuildStreamEnvelope(std::vector<PartedStream> results);
// The same objects one text each, for readers that parse them apart; joined
// by "," they are the envelope.
std::vector<std::string> BuildStreamElements(std::vector<sname> results);
std::vector<std::string> BuildStreamElements(std::vector<PartedStream> results);
// BuildStreamEnvelope's text added to `out` without building it.
void AddStreamEnvelope(algoutils::RunningExcerpt& out, const std::vector<const sname*>& results);

// {"LastOffset":..,"Consumerid":..,"Generated":..,"Generatedunixtime":..,
//  "TopicReads":{entries}}; `entries` are "key":value pairs each followed by ",".
std::string BuildTrainingEnvelope(int64_t lastoffset, const std::string& consumerid,
                                  const std::string& generated, int64_t generatedunixtime,
                                  std::string_view entries);

}  // namespace streamreader
