/*
 * Ties the request parameter names to the record members they fill, as a constant table that the
 * admission step hands to the binder. A handler starts from the defaults and then binds the table
 * over them.
 */
#pragma once
// The request of the prediction routes: their defaults and binding table
// ("topicid" last, so a batch's comma list fails only that row).
#include "zento/kafkacreatetrainingdata.h"

namespace zento::prediction {

// Call this before binding: defaults assigned afterwards would wipe out what the caller sent.
KafkaCreateTrainingData PredictDefaults();

using PredictData = KafkaCreateTrainingData;
// Member pointers let one table fill any record of the type. Parameter and member names can
// differ: "zentotoken" fills `token`. Add new rows above "topicid".
inline constexpr TrainingParam kPredictTable[] = {
    {"topicidbatch", &PredictData::topicidbatch},
    {"brokerhost", &PredictData::brokerhost},
    {"brokerport", &PredictData::brokerport},
    {"vruxhost", &PredictData::vruxhost},
    {"pathtoalgos", &PredictData::pathtoalgos},
    {"processtype", &PredictData::processtype},
    {"vruxport", &PredictData::vruxport},
    {"timeout", &PredictData::timeout},
    {"consumefrom", &PredictData::consumefrom},
    {"inputdata", &PredictData::inputdata},
    {"algokey", &PredictData::algokey},
    {"produceto", &PredictData::produceto},
    {"consumerid", &PredictData::consumerid},
    {"producerid", &PredictData::producerid},
    {"zentotoken", &PredictData::token},
    {"companyname", &PredictData::companyname},
    {"offset", &PredictData::offset},
    {"delay", &PredictData::delay},
    {"array", &PredictData::array},
    {"usedeploy", &PredictData::usedeploy},
    {"enabletls", &PredictData::enabletls},
    {"partition", &PredictData::partition},
    {"maxrows", &PredictData::maxrows},
    {"maintopic", &PredictData::maintopic},
    {"streamstojoin", &PredictData::streamstojoin},
    {"topicid", &PredictData::topicid},
};

}  // namespace zento::prediction
