#pragma once
// The optimisation output message: the engine's answer with its members
// first, then "AdditionDetails" saying where the request came from and how
// many bytes of text precede its count.
#include <cstdint>
#include <string>
#include <string_view>

#include "algoutils/result.h"
#include "vrux/engine.h"
#include "zento/kafkacreatetrainingdata.h"
#include "zento/prediction/modelinfo.h"

namespace zento::prediction {

inline constexpr const char* kOptimizePath = "/vruxoptimize";

// The "/vruxoptimize" call for the model (`topicid` after the batch override).
vrux::EngineCall OptimizeCall(const KafkaCreateTrainingData& d, const ModelFields& m);

struct OptimizeDetails {
  std::string consumerid, producerid, consumefrom, produceto, brokerhost;
  int64_t brokerport = 0;
  std::string kafkakey;
};

// The answer (a JSON object, texts cleaned) with "AdditionDetails" appended
// (replacing a member of that name): "Consumerid", "Producerid",
// "Consumefrom", "Produceto", "Brokerhost", "Brokerport", "BytesWritten" (the
// bytes of the emitted text up to the last digit of "Brokerport") and
// "kafkakey". Fails when the answer is not a JSON object.
algoutils::Result<std::string> OptimizationMessage(std::string_view answer,
                                                   const OptimizeDetails& details);

}  // namespace zento::prediction
