/*
 * Fills one flat JSON object from the caller's fields, the chosen form deciding which optional
 * members it carries, and returns it as text.
 */
#include "zento/transport/predictionmessage.h"

#include "algoutils/json.h"
#include "algoutils/settings.h"

namespace zento::transport {

std::string PredictionMessage(PredictionForm form, const PredictionFields& f) {
  algoutils::OJson m;
  m["hyperprediction"] = f.value;
  if (form == PredictionForm::kSubTopic) m["Maintopic"] = f.maintopic;
  m["Topic"] = f.topic;
  m["Type"] = "External";
  m["ProducerId"] = f.producerid;
  m["TimeStamp"] = f.timestamp;
  m["Unixtime"] = f.unixtime;
  m["kafkakey"] = f.key;
  // Full and sub-topic messages both carry these; settings are read only for them.
  if (form != PredictionForm::kShort) {
    const auto& s = algoutils::settings();
    m["Identifier"] = f.identifier;
    m["COMPRESSIONTYPE"] = s.COMPRESSIONTYPE;
    m["SASLMECHANISM"] = s.SASLMECHANISM;
  }
  return algoutils::DumpJson(m);
}

}  // namespace zento::transport
