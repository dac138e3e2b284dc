#pragma once
// Small builders for RTMS tests: stream envelopes in the stream reader's
// RTMS record layout, and an RTMS folder with its settings folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "algoutils/json.h"

namespace rtmstest {

struct Message {
  std::string text;
  int64_t offset = 0;
  int32_t partition = 0;
};

// {"StreamTopicDetails":{"StreamTopic":topic,"LastOffset":..,"TopicReads":[..]}}
inline std::string Envelope(const std::string& topic, const std::vector<Message>& messages) {
  algoutils::OJson reads = algoutils::OJson::array();
  int64_t last = 0;
  for (const Message& m : messages) {
    algoutils::OJson r;
    r["RTMSMessage"] = m.text;
    r["Offset"] = m.offset;
    r["Consumerid"] = "StreamConsumer";
    r["Generated"] = "2025-03-04T14:05:09.000+00:00";
    r["Partition"] = m.partition;
    reads.push_back(r);
    last = std::max(last, m.offset);
  }
  algoutils::OJson details;
  details["StreamTopic"] = topic;
  details["LastOffset"] = last;
  details["TopicReads"] = reads;
  algoutils::OJson outer;
  outer["StreamTopicDetails"] = details;
  return algoutils::DumpJson(outer);
}

inline constexpr const char* kStamp = "04 Mar 2025 14:05:09 UTC";

}  // namespace rtmstest
