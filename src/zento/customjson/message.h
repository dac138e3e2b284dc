#pragma once
// The condition result message: tells the readers of the preprocess topic
// that a custom condition held, with the record (per-message mode) or all the
// window's records (aggregate mode) that made it hold; and the key under which
// a reported record is remembered so that it is reported only once.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/jsonpath.h"

namespace zento::customjson {

// The record's place in Kafka: "<topic>/<Partition>_<Offset>", and "#<n>" for
// the n-th message (from 0) that one record carried embedded, when it carried
// more than one. Topic names hold no "/", so keys of two topics never meet.
std::string RecordKey(std::string_view topic, const algoutils::jsonpath::Value& record,
                      std::optional<size_t> part = std::nullopt);

struct ConditionMessage {
  std::string topic;        // the preprocess topic
  std::string sourcetopic;  // "topicname" of the request
  std::string cluster;      // the bootstrap servers
  std::string checked_at;   // Unix nanoseconds of the duplicate check
  std::string condition;    // the condition list
  std::string kafkakey;
  // Aggregate mode: the window's records (JSON texts); per-message mode: none,
  // and `record` is the one record.
  std::optional<std::vector<std::string>> records;
  std::string record;
  double computed = -999;
};

// The message text, valid JSON with the keys in their fixed order.
std::string BuildConditionMessage(const ConditionMessage& m, std::chrono::system_clock::time_point now);

}  // namespace zento::customjson
