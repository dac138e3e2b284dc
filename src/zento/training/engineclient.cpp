/*
 * Builds the engine's training query from a request, makes the call and records the answered model
 * in the local store. TrainWithEngine runs the last two steps in that order and keeps their
 * results apart, so a failed store write does not hide a good answer. The helpers read the
 * answer's members leniently, turning absent ones into an empty text or 0.
 */
#include "zento/training/engineclient.h"

#include "algoutils/errors.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"

namespace zento::training {
namespace {

using algoutils::Error;

// A member that is not a string is kept as its JSON text, so the number 3 becomes "3" and a list
// keeps its brackets. Absent and null both give an empty text.
std::string Text(const algoutils::OJson& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return algoutils::DumpJson(*it);
}

// Accepts a whole number, a fraction or a numeric string, so 1 and "1" both give 1. Large
// fractions are limited to the int64 range instead of overflowing the conversion; a boolean, null
// or unreadable string gives 0.
int64_t Whole(const algoutils::OJson& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) return algoutils::SaturatingInt64(it->get<double>());
  if (it->is_string()) return algoutils::ReadInt(it->get<std::string>()).value_or(0);
  return 0;
}

}  // namespace

// Two pairs are easy to swap: "identifier" carries the argument and "trainingidentifier" the
// request's own, while "trainingdatafilepath" carries the dataset path argument and
// "trainingdatafilepathonly" the request's path.
vrux::EngineCall ZentotrainingCall(const KafkaCreateTrainingData& r, int64_t topicid,
                                   const std::string& identifier, const std::string& datasetpath,
                                   int64_t numpartition, const std::string& minforecast) {
  vrux::EngineCall call;
  call.host = r.vruxhost;
  call.port = r.vruxport;
  call.path = kTrainingPath;
  call.timeout_seconds = r.timeout;
  auto n = [](int64_t v) { return std::to_string(v); };
  call.params = {
      {"consumefrom", r.consumefrom},
      {"produceto", r.produceto},
      {"companyname", r.companyname},
      {"brokerhost", r.brokerhost},
      {"brokerport", n(r.brokerport)},
      {"consumerid", r.consumerid},
      {"producerid", r.producerid},
      {"enabletls", n(r.enabletls)},
      {"delay", n(r.delay)},
      {"zentoconfigfile", r.zentoconfigfile},
      {"offset", n(r.offset)},
      {"islogistic", n(r.islogistic)},
      {"modelruns", n(r.modelruns)},
      {"deploy", n(r.deploy)},
      {"partition", n(r.partition)},
      {"numpartition", n(numpartition)},
      {"modelsearchtuner", n(r.modelsearchtuner)},
      {"topicid", n(topicid)},
      {"maintopic", r.maintopic},
      {"identifier", identifier},
      {"trainingidentifier", r.identifier},
      {"streamstojoin", r.streamstojoin},
      {"trainingdatafilepath", datasetpath},
      {"trainingdatafilepathonly", r.fullpathtotrainingdata},
      {"minforecast", minforecast},
      {"transformtype", r.transformtype},
      {"sendcoefto", r.sendcoefto},
      {"coeftoprocess", r.coeftoprocess},
      {"coefsubtopicnames", r.coefsubtopicnames},
  };
  return call;
}

algoutils::Status addDependentIndependentVarsinBolt(std::string_view answer,
                                                    const std::string& topic) {
  algoutils::log::Info("addDependentIndependentVarsinBolt");
  // Must come before parsing, since empty text is not a JSON object and would otherwise be
  // reported as unreadable.
  if (answer.empty()) return {};
  auto parsed = algoutils::ParseJson(answer);
  if (!parsed.ok() || !parsed->is_object()) {
    return Error{algoutils::PeerErrc::kUnreadable, "the engine's answer is not a JSON object"};
  }
  // Absent members do not stop the write; they are passed on as empty texts or 0.
  zentodb::ModelFields model;
  model.Topic = topic;
  model.Depvar = Text(*parsed, "DependentVariable");
  model.Indepvar = Text(*parsed, "Fieldnames");
  model.Algokey = Text(*parsed, "Algokey");
  model.Algo = Text(*parsed, "Algo");
  model.Deployed = Whole(*parsed, "Deployed");
  auto stored = zentodb::Opendb(zentodb::kStoreFile, topic, 38, model.ToJson());
  if (!stored.ok()) return stored.error();
  return {};
}

TrainingOutcome TrainWithEngine(const vrux::EngineCall& call, const std::string& produceto,
                                bool store) {
  TrainingOutcome out{vrux::CallEngine(call, true), {}};
  // The answer is dereferenced only after its check. When the call fails or storing is off, the
  // stored status keeps its initial value.
  if (out.answer.ok() && store) out.stored = addDependentIndependentVarsinBolt(*out.answer, produceto);
  return out;
}

}  // namespace zento::training
