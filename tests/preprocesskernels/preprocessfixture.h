#pragma once
// Fixture windows for the preprocessing tests: preprocess data documents built
// from a few records, a fixed clock in UTC, and the parsed form the kernels take.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algoutils/clock.h"
#include "algoutils/json.h"
#include "algoutils/topicids.h"
#include "support/workdir.h"

namespace preprocesstest {

using Json = nlohmann::json;
using OJson = algoutils::OJson;

// 2025-03-04 14:05:09 UTC.
inline const std::chrono::system_clock::time_point kNow =
    std::chrono::system_clock::from_time_t(1741097109);
// 2006-03-01T10:00:00Z in nanoseconds.
inline constexpr int64_t kT0 = 1141207200000000000;
inline constexpr int64_t kMinute = 60000000000;

// One record of a stream: "hyperprediction" is written as given (a JSON
// number or string); "Unixtime" and "TimeStamp" only when set.
struct Record {
  std::string topic;
  OJson value;
  std::optional<int64_t> unixtime;
  std::string timestamp;
  std::string identifier;
};

inline OJson RecordJson(const Record& r) {
  OJson o;
  o["Topic"] = r.topic;
  if (!r.value.is_null()) o["hyperprediction"] = r.value;
  if (r.unixtime) o["Unixtime"] = *r.unixtime;
  if (!r.timestamp.empty()) o["TimeStamp"] = r.timestamp;
  if (!r.identifier.empty()) o["Identifier"] = r.identifier;
  return o;
}

// {"StreamTopicDetails":{"StreamTopic":name,"TopicReads":[records]}}
inline OJson Element(const std::string& name, const std::vector<OJson>& records) {
  OJson element;
  element["StreamTopicDetails"]["StreamTopic"] = name;
  element["StreamTopicDetails"]["TopicReads"] = records;
  return element;
}

inline std::string DocumentText(const std::vector<OJson>& elements) {
  std::string envelope;
  for (const OJson& e : elements) {
    if (!envelope.empty()) envelope += ',';
    envelope += algoutils::DumpJson(e);
  }
  return algoutils::PreprocessDocument(envelope);
}

inline Json Parse(const std::string& text) { return Json::parse(text); }

// A document with one stream whose records carry the values, one minute
// apart from kT0.
inline Json Window(const std::string& stream, const std::vector<OJson>& values) {
  std::vector<OJson> records;
  for (size_t i = 0; i < values.size(); ++i) {
    records.push_back(RecordJson({stream, values[i], kT0 + static_cast<int64_t>(i) * kMinute, "", ""}));
  }
  return Parse(DocumentText({Element(stream, records)}));
}

inline std::vector<OJson> Numbers(std::initializer_list<double> values) {
  return std::vector<OJson>(values.begin(), values.end());
}

inline std::vector<OJson> Texts(std::initializer_list<const char*> values) {
  std::vector<OJson> out;
  for (const char* v : values) out.emplace_back(v);
  return out;
}

// Fixed clock and zone for the whole test.
class PreprocessTest : public testsupport::FixedClockTest {
 protected:
  void SetUp() override {
    FixedClockTest::SetUp();
    SetNow(kNow);
  }
};

}  // namespace preprocesstest
