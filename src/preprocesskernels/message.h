#pragma once
// The preprocessed message: one JSON object per stream and statistic, keys in
// a fixed order, texts cleaned and escaped, "Unixtime" and
// "Numberofmessages" bare numbers, tails last.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "algoutils/timehelpers.h"
#include "preprocesskernels/statistic.h"

namespace preprocesskernels {

struct MessageHead {
  std::string hyperprediction;
  std::optional<std::string> maintopic;  // only with a topic id
  std::string topic;
  std::string producerid;
  std::string timestamp;  // local "2006-01-02 15:04:05"
  int64_t unixtime = 0;   // nanoseconds
  std::string kafkakey;
  std::string preprocesstype;
  algoutils::TimeWindow window;  // empty texts when the window has no times
  std::string conditions;
  std::string identifier;
  std::string preprocessidentifier;
  size_t numberofmessages = 0;
  std::optional<algoutils::DataAgeResult> dataage;
};

// The message text: head keys in order (one blank after the commas before
// "WindowStartTime" and "WindowStartUnixTime"), then each tail as
// "key":[items].
std::string BuildPreprocessedMessage(const MessageHead& head, const std::vector<Tail>& tails);

// The "RawData" tail: the distinct value texts in order of first occurrence.
Tail RawDataTail(const std::vector<std::string>& value_texts);

}  // namespace preprocesskernels
