#pragma once
// Small builders of training stream envelopes for the dataset tests.
#include <string>
#include <utility>
#include <vector>

namespace trainingtest {

// {"Topic":topic,"hyperprediction":value,"Identifier":id}; `value` is JSON text.
inline std::string Rec(const std::string& topic, const std::string& value,
                       const std::string& id = "") {
  std::string r = R"({"Topic":")" + topic + R"(","hyperprediction":)" + value;
  if (!id.empty()) r += R"(,"Identifier":")" + id + "\"";
  return r + "}";
}

// An array envelope: {"Topic":"_array_","Identifier":id,"Row":[rows]}.
inline std::string ArrayRec(const std::vector<std::string>& rows, const std::string& id = "") {
  std::string r = R"({"Topic":"_array_")";
  if (!id.empty()) r += R"(,"Identifier":")" + id + "\"";
  r += R"(,"Row":[)";
  for (size_t i = 0; i < rows.size(); ++i) r += (i ? "," : "") + rows[i];
  return r + "]}";
}

// A stream object around its records.
inline std::string Stream(const std::vector<std::string>& records, const std::string& name = "s") {
  std::string s = R"({"StreamTopicDetails":{"StreamTopic":")" + name +
                  R"(","LastOffset":1,"TopicReads":[)";
  for (size_t i = 0; i < records.size(); ++i) s += (i ? "," : "") + records[i];
  return s + "]}}";
}

// Records of one variable with the given value texts.
inline std::vector<std::string> Recs(const std::string& topic,
                                     const std::vector<std::string>& values,
                                     const std::string& id = "") {
  std::vector<std::string> out;
  for (const auto& v : values) out.push_back(Rec(topic, v, id));
  return out;
}

using Snapshot = std::pair<std::string, std::vector<std::string>>;  // member name, streams

inline std::string Envelope(const std::vector<Snapshot>& snapshots) {
  std::string e = R"({"Consumerid":"c","LastOffset":0,"TopicReads":{)";
  for (size_t i = 0; i < snapshots.size(); ++i) {
    e += (i ? "," : "") + std::string("\"") + snapshots[i].first + "\":[";
    for (size_t k = 0; k < snapshots[i].second.size(); ++k) {
      e += (k ? "," : "") + snapshots[i].second[k];
    }
    e += "]";
  }
  return e + "}}";
}

// One snapshot, as the training worker builds it.
inline std::string OneSnapshot(const std::vector<std::string>& streams) {
  return Envelope({{"topicid3_Dataset_-1_-1", streams}});
}

}  // namespace trainingtest
