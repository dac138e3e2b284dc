#pragma once
// Prediction input rows: the latest window of a model's input streams turned
// into one text per observation, the values of the model's independent
// variables in field-name order joined by "," (12.5,3,0.75).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zento::prediction {

struct InputRows {
  int status = 0;  // 1 rows built, 0 none could be, -1 the streams gave nothing
  std::vector<std::string> rows;
};

// Whether a record's "Topic" names the variable: equal names, or with
// `suffix` (the multi-model read) equal from the variable's first "_" on.
bool TopicMatches(std::string_view topic, std::string_view variable, bool suffix);

// The independent variables of a field-name list without their "topicid<N>_"
// prefix, joined by ",": models whose sets are equal read the same rows.
std::string IndependentSet(std::string_view fieldnames);

// The row builders over the stream envelope enclosed in "[" and "]": each
// record one value ("Topic", "hyperprediction"), or, with the array layout,
// each record an envelope whose "Row" list holds one row per sub-topic. Only
// values that are finite numbers count, kept as their text ("7.50" stays, the
// number 7.50 is 7.5, whole numbers stay exact). A variable is one column:
// its values from every stream object in envelope order. `inprocess` 1 matches
// by suffix (TopicMatches).
InputRows gethyperinputdata(std::string_view fieldnames, std::string_view input, int64_t inprocess);
InputRows gethyperinputdataarray(std::string_view fieldnames, std::string_view input,
                                 int64_t inprocess);

struct InputRead {
  std::string topic;  // its registry record names the joined topics (topic id -999)
  std::string kafkacluster;
  std::string fieldnames;
  int64_t enabletls = 0;
  int64_t delay = 0;
  int64_t maxrows = 0;
  int64_t topicid = -999;  // else the sub-streams of that id (-1001: of every id)
  std::string maintopic;
  std::string streamstojoin;
  int64_t array = 0;
  int64_t inprocess = 0;
};

// Reads the streams with the stream reader and builds the rows.
InputRows getpredictioninputdata(const InputRead& read);

}  // namespace zento::prediction
