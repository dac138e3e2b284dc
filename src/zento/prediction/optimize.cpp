// "/zentovruxoptimize": the engine's optimal inputs for the newest model
// record of `consumefrom` (of topic id N when one is given), published to
// `produceto`. "/zentovruxoptimizebatch" runs it once per topic id.
#include <string>

#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/json.h"
#include "gentoken/gentoken.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/send.h"
#include "zento/batchscheduler.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/prediction/modelinfo.h"
#include "zento/prediction/optimizemessage.h"
#include "zento/prediction/predictroute.h"

namespace zento {
namespace {

namespace log = algoutils::log;
using Data = KafkaCreateTrainingData;

// "topicid" stays last: a batch's comma list fails only that row.
constexpr TrainingParam kTable[] = {
    {"topicidbatch", &Data::topicidbatch},
    {"brokerhost", &Data::brokerhost},
    {"brokerport", &Data::brokerport},
    {"vruxhost", &Data::vruxhost},
    {"vruxport", &Data::vruxport},
    {"timeout", &Data::timeout},
    {"consumefrom", &Data::consumefrom},
    {"produceto", &Data::produceto},
    {"consumerid", &Data::consumerid},
    {"producerid", &Data::producerid},
    {"zentotoken", &Data::token},
    {"companyname", &Data::companyname},
    {"offset", &Data::offset},
    {"usedeploy", &Data::usedeploy},
    {"ismin", &Data::ismin},
    {"constraints", &Data::constraints},
    {"stretchbounds", &Data::stretchbounds},
    {"constrainttype", &Data::constrainttype},
    {"epsilon", &Data::epsilon},
    {"delay", &Data::delay},
    {"partition", &Data::partition},
    {"enabletls", &Data::enabletls},
    {"topicid", &Data::topicid},
};

// These values are in the record before Admit receives it. A topicid of -999 stands for no topic
// id, the same value getpredictioninputdata tests for on the prediction side. Fields not set here,
// such as ismin and usedeploy, start as the record's own initialisers leave them.
Data Defaults() {
  Data d;
  d.totmaxrows = -1;
  d.vruxport = -1;
  d.timeout = 120;
  d.constraints = "best";
  d.stretchbounds = 10;
  d.constrainttype = 1;
  d.epsilon = 20;
  d.enabletls = 0;
  d.delay = 100;
  d.offset = -1;
  d.topicid = -999;
  return d;
}

}  // namespace

// Works as a chain of early returns: admit the request, read the newest model record, extract the
// model's fields, call the engine, wrap its answer, publish. Result values are dereferenced just
// after their ok() test, so a new step has to keep both the order and the test.
void CounterStore::zentovruxoptimize(ResponseWriter& w, const Request& r) {
  Endpoint ep(prediction::PredictionRoute("/zentovruxoptimize"), r, w);
  if (!ep.Start()) return;
  Data d = Defaults();
  // A failed Admit short-circuits, so ChecksPassed runs on an admitted record; a rejected request
  // never reaches SetBusy.
  if (!prediction::Admit(ep, kTable, d, prediction::kOptimizePath) || !ep.ChecksPassed()) return;
  const std::string& op = ep.op();
  ep.SetBusy();
  // The cluster text is built from the request's own host and port, before the next statement
  // overwrites both fields. From then on d holds the resolved pair, which is what AdditionDetails
  // reports.
  const std::string cluster = ClusterAddress(d.brokerhost, d.brokerport);
  std::tie(d.brokerhost, d.brokerport) = HostPortOrBootstrap(d.brokerhost, d.brokerport);

  log::Info(op + " Reading from Kafka cluster topic - " + d.consumefrom);
  std::string refused;
  const std::string text = prediction::NewestModelRecord(d, cluster, 100, op, refused);
  // refused is an output of NewestModelRecord and has to be tested before text: a refused read
  // gets its own error, while an empty text without a refusal is answered as an empty topic.
  if (!refused.empty()) {
    const std::string answer = kafkaproducer::RefusedReadText(d.consumefrom, refused);
    return ep.Fail(answer, answer);
  }
  if (text.empty()) {
    algoutils::OJson empty;
    empty["Topic"] = d.consumefrom;
    empty["ERROR"] = "Topic is empty";
    log::Info(op + ": " + algoutils::DumpJson(empty));
    return ep.Answer(algoutils::DumpJson(empty));
  }
  log::Info(op + " Success reading message(s) from: " + d.consumefrom + " - " +
            std::to_string(text.size()) + " bytes read");
  auto model = prediction::zentovruxgetalgokey(text, d.topicid);
  if (!model.ok()) return ep.Fail(": " + model.error().text, model.error().text);
  if (model->islogistic == "1") {
    const std::string why = "Optimization not permitted or applicable for logistic models";
    return ep.Fail(": " + why, why);
  }
  // Both names are required although OptimizeCall sends just the algokey; a record that lacks
  // mainalgo counts as having no key.
  if (model->algokey.empty() || model->mainalgo.empty()) {
    return ep.Fail(": Key not found", "Key not found");
  }
  algoutils::SendToLogStream(op + ": Algokey=" + model->algokey + " Model Path=" +
                             model->fullpathtomodels);

  log::Info(op + " Calling VRUX - " + algoutils::Excerpt(d.vruxhost) + ":" + std::to_string(d.vruxport) +
            prediction::kOptimizePath);
  vrux::EngineAnswer answer = vrux::CallEngine(prediction::OptimizeCall(d, *model), true);
  if (!answer.ok()) return ep.Fail(": " + answer.error().text, answer.error().text);

  // Positional initialisation: the order must match the members of OptimizeDetails. Swapping two
  // of the texts would still compile and mislabel the message.
  prediction::OptimizeDetails details{d.consumerid, d.producerid, d.consumefrom, d.produceto,
                                      d.brokerhost, d.brokerport,
                                      gentoken::GenerateRandomStringConsumer(30)};
  // The generated key serves twice, as the kafkakey member inside the message and as the key
  // passed to the producer, so an empty one ends the request before anything is built or sent.
  if (details.kafkakey.empty()) return ep.Fail(": Cannot make a message key", "Cannot make a message key");
  auto message = prediction::OptimizationMessage(*answer, details);
  if (!message.ok()) return ep.Fail(" " + message.error().text, message.error().text);
  if (d.enabletls == 1) log::Info(op + ": SSL/TLS enabled");
  const algoutils::SendOutcome sent = kafkaproducer::Startproducerfast(
      kafkaproducer::ProducerFor(static_cast<int>(d.enabletls)), d.produceto, *message,
      details.kafkakey);
  // sent can be not ok without carrying an error, so the optional is tested first and an
  // unconfirmed write gets a fixed reason.
  if (!sent.ok()) {
    const std::string why = sent.error ? sent.error->text : "the broker did not confirm it";
    return ep.Fail(": " + why, "Cannot write the optimisation to " + d.produceto + ": " + why);
  }
  log::Info(op + " Results written to Topic=" + d.produceto + ", Partition=" + sent.partition +
            ", Offset=" + sent.offset);
  log::Info(op + " SUCCESS RECEIVED VRUX RESPONSE");
}

// The lambda captures this and runs the single-request handler on the writer and request that
// ServeBatch hands it, so the CounterStore has to outlive those calls.
void CounterStore::zentovruxoptimizebatch(ResponseWriter& w, const Request& r) {
  ServeBatch(prediction::PredictionRoute("/zentovruxoptimizebatch"), BatchKind::kOptimize, w, r,
             [this](ResponseWriter& answer, const Request& copy) { zentovruxoptimize(answer, copy); });
}

}  // namespace zento
