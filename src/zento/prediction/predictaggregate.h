#pragma once
// Aggregation of the predictions that several models made for one input row:
// the message of the largest, smallest or median prediction, the mean or the
// trend of all, or every model's message, tagged with how it was chosen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"

namespace zento::prediction {

// max, min, median, avg, trend, all (lower case).
bool KnownProcesstype(std::string_view processtype);

struct ModelPrediction {
  int64_t topicid = 0;
  std::string message;  // the prediction output message; "" when the model failed
};

struct AggregatedMessage {
  std::string key;   // the base message's "kafkakey": the Kafka key as well
  std::string text;
};

// The messages to publish for one row. Entries in ascending topic id; failed
// models are left out. "Tids" lists the ids in that order, "trend" regresses
// the predictions in that order, "avg" and "trend" build on the last entry, and
// equal predictions go to the lowest id. "Calculated" has five decimals.
// Fails ("Processed JSON is empty") when no model answered or the name is unknown.
algoutils::Result<std::vector<AggregatedMessage>> AggregatePredictions(
    std::vector<ModelPrediction> entries, std::string_view processtype);

}  // namespace zento::prediction
