#pragma once
// The prediction message: the flat JSON message of one produced value. Keys in
// order: "hyperprediction", "Maintopic" (sub-topic form only), "Topic",
// "Type" ("External"), "ProducerId", "TimeStamp", "Unixtime" (a bare number),
// "kafkakey", then "Identifier", "COMPRESSIONTYPE" and "SASLMECHANISM"; the
// short form of bulk produce ends after "kafkakey".
#include <cstdint>
#include <string>

namespace zento::transport {

enum class PredictionForm { kFull, kSubTopic, kShort };

struct PredictionFields {
  std::string value;
  std::string maintopic;  // sub-topic form only
  std::string topic;
  std::string producerid;
  std::string timestamp;  // the request's local "2006-01-02 15:04:05"
  int64_t unixtime = 0;   // nanoseconds when the message is built
  std::string key;
  std::string identifier;  // not in the short form
};

// Valid JSON with the texts as given (the caller cleans the message).
std::string PredictionMessage(PredictionForm form, const PredictionFields& f);

}  // namespace zento::transport
