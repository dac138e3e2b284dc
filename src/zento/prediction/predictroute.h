#pragma once
// What the prediction and optimisation routes share: their route-table
// entries, the admission steps before any read (binding with the batch
// worker's fallback, token, required fields, TLS guard, engine address) and
// the model folder rule.
#include <span>
#include <string>
#include <string_view>

#include "algoutils/result.h"
#include "zento/endpoint.h"
#include "zento/kafkacreatetrainingdata.h"
#include "zento/routetable.h"
#include "zento/prediction/predictsend.h"

namespace zento::prediction {

// The route's entry (every route of this package is in the table).
const RouteInfo& PredictionRoute(std::string_view path);

inline constexpr std::string_view kDataEntryAnswer =
    "Consumefrom, produceto, companyname,inputdata,consumerid,producerid,vrux host and vrux port.";

// Binds the table into `d`; a value that does not convert is answered 400
// unless the address query carries "topicidbatch" (a batch worker's call),
// which then replaces the topic id. Then the token, the required
// `consumefrom`, `produceto`, `companyname`, `vruxhost`, the TLS guard and
// the engine address (scheme and host only, a port). False when the request
// ends here; it has been answered.
bool Admit(Endpoint& ep, std::span<const TrainingParam> table, KafkaCreateTrainingData& d,
           std::string_view enginepath);

// What the predictions of the request share. Without `brokerhost` the
// cluster is the bootstrap list, which the messages then carry whole, with the
// port of its first server.
PredictContext PredictionContext(KafkaCreateTrainingData& d);

// The newest model record of `consumefrom` (every partition with `partition`
// -1, else that one), each partition's followed by ","; with a topic id N
// (not -999) the newest whose "Topicid" is N and whose "Algokey" names it.
// `origin` is the reading route's name; "" when nothing was read (`refused`
// takes the Kafka client budget's text when a client was refused for it).
std::string NewestModelRecord(const KafkaCreateTrainingData& d, const std::string& cluster,
                              int64_t rollback, const std::string& origin, std::string& refused);

// The model folder a request names: inside PATHTOALGOS (the working folder
// when unset). An empty name fails with "Cannot read directory: ".
algoutils::Result<std::string> ModelFolder(const std::string& pathtoalgos);

}  // namespace zento::prediction
