/*
 * Turns an optimisation request and its model into the parameters of an engine call, and later
 * turns the engine's reply into the message to publish. The two functions share no state: the
 * caller makes the call between them and passes the reply in.
 */
#include "zento/prediction/optimizemessage.h"

#include "algoutils/cleandata.h"
#include "algoutils/errors.h"
#include "algoutils/json.h"

namespace zento::prediction {

vrux::EngineCall OptimizeCall(const KafkaCreateTrainingData& d, const ModelFields& m) {
  vrux::EngineCall call;
  call.host = d.vruxhost;
  call.port = d.vruxport;
  call.path = kOptimizePath;
  call.timeout_seconds = d.timeout;
  auto n = [](int64_t v) { return std::to_string(v); };
  call.params = {
      {"algokey", m.algokey},
      {"ismin", n(d.ismin)},
      {"usedeploy", n(d.usedeploy)},
      {"constraints", d.constraints},
      {"stretchbounds", n(d.stretchbounds)},
      {"a1constype", n(d.constrainttype)},
      {"epsilon", n(d.epsilon)},
      {"topicid", n(d.topicid)},
      {"fullpathtomodels", m.fullpathtomodels},
      {"identifier", m.identifier},
  };
  return call;
}

algoutils::Result<std::string> OptimizationMessage(std::string_view answer,
                                                   const OptimizeDetails& details) {
  auto parsed = algoutils::ParseJson(algoutils::CleanJsonText(answer));
  if (!parsed.ok() || !parsed->is_object()) {
    return algoutils::Error{algoutils::PeerErrc::kUnreadable, "Buffer empty"};
  }
  algoutils::OJson& message = *parsed;
  // An old member must go first: assigning to it would leave it at its old place, and the byte
  // count below relies on AdditionDetails being last.
  message.erase("AdditionDetails");
  algoutils::OJson added;
  added["Consumerid"] = algoutils::cleanData(details.consumerid);
  added["Producerid"] = algoutils::cleanData(details.producerid);
  added["Consumefrom"] = algoutils::cleanData(details.consumefrom);
  added["Produceto"] = algoutils::cleanData(details.produceto);
  added["Brokerhost"] = algoutils::cleanData(details.brokerhost);
  added["Brokerport"] = details.brokerport;
  message["AdditionDetails"] = added;
  // Up to the port's last digit: everything but the two closing braces.
  const size_t bytes = algoutils::DumpJson(message).size() - 2;
  // Measured before BytesWritten and kafkakey exist, so the count leaves both out. A dump ending
  // in 9092}} loses the two braces and stops at the final 2; a member placed after Brokerport
  // would shift that point.
  message["AdditionDetails"]["BytesWritten"] = bytes;
  message["AdditionDetails"]["kafkakey"] = algoutils::cleanData(details.kafkakey);
  return algoutils::DumpJson(message);
}

}  // namespace zento::prediction
