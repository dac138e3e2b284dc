#pragma once
// The training worker's side of the VRUX engine: the query of the training
// operation, the call, and the registry write of the trained model's
// variables, which happens only after a good answer.
#include <cstdint>
#include <string>
#include <string_view>

#include "algoutils/result.h"
#include "vrux/engine.h"
#include "zento/kafkacreatetrainingdata.h"

namespace zento::training {

inline constexpr const char* kTrainingPath = "/zentotraining";

// The "/zentotraining" call for topic id N: the request's engine address and
// time-out, and the query keys the engine reads (integers in decimal).
vrux::EngineCall ZentotrainingCall(const KafkaCreateTrainingData& r, int64_t topicid,
                                   const std::string& identifier, const std::string& datasetpath,
                                   int64_t numpartition, const std::string& minforecast);

// Stores "DependentVariable", "Fieldnames", "Algokey", "Algo" and "Deployed"
// of the engine's answer in the registry entry "TopicId-" + topic (when that
// entry exists). An empty answer stores nothing; one that is not a JSON object
// is an error.
algoutils::Status addDependentIndependentVarsinBolt(std::string_view answer,
                                                    const std::string& topic);

struct TrainingOutcome {
  vrux::EngineAnswer answer;
  algoutils::Status stored;  // the registry write, when one was made
};

// Asks the engine to train; with `store` a good answer's model goes to the
// registry entry of `produceto`. A failed call leaves the registry as it was.
TrainingOutcome TrainWithEngine(const vrux::EngineCall& call, const std::string& produceto,
                                bool store);

}  // namespace zento::training
