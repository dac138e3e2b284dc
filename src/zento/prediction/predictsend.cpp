/*
 * Turns one input row and one model's fields into an engine call and the engine's answer into a
 * prediction message. zentohyperpredictsend drives the path: it checks the identifier, builds the
 * call, waits for the answer, has the request's members merged into it, and then returns the
 * message or publishes it. Each failure on that path goes through one local helper, which reports
 * it and yields an empty text. The functions keep no state between calls, so what they share comes
 * in through their arguments.
 */
#include "zento/prediction/predictsend.h"

#include "algoutils/clock.h"
#include "algoutils/cleandata.h"
#include "algoutils/excerpt.h"
#include "algoutils/errors.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/settings.h"
#include "gentoken/gentoken.h"
#include "kafkaproducer/send.h"

namespace zento::prediction {
namespace {

namespace log = algoutils::log;
using algoutils::OJson;

constexpr const char* kOp = "zentohyperpredictsend";

// Sets the member at the end of the object, replacing one of the same name.
void AppendMember(OJson& object, const char* key, OJson value) {
  // Assigning to an existing key would leave it at its old place. Erasing first turns
  // {"Unixtime":1,"a":2} into {"a":2,"Unixtime":5}, so the added members keep their order at the
  // end.
  object.erase(key);
  object[key] = std::move(value);
}

}  // namespace

// Only builds the call and sends nothing. Parameters are name and text pairs, so numbers are
// written out as decimals, and the whole comma-joined row travels as one value.
vrux::EngineCall HyperpredictCall(const PredictContext& c, const ModelFields& m,
                                  const std::string& row, int64_t topicid) {
  vrux::EngineCall call;
  call.host = c.vruxhost;
  call.port = c.vruxport;
  call.path = kHyperpredictPath;
  call.timeout_seconds = c.timeout;
  call.params = {
      {"algokey", m.algokey},
      {"mainalgo", m.mainalgo},
      {"islogistic", m.islogistic},
      {"inputdata", row},
      {"usedeploy", std::to_string(c.usedeploy)},
      {"fieldnames", m.fieldnames},
      {"topicid", std::to_string(topicid)},
      {"fullpathtomodels", m.fullpathtomodels},
      {"identifier", m.identifier},
      {"produceto", c.produceto},
      {"kafkacluster", c.kafkacluster},
      {"minmax", m.minmax},
      {"mlname", m.mlname},
      {"pest", m.pest},
      {"hasconst", m.hasconst},
      {"transformtype", m.transformtype},
  };
  return call;
}

algoutils::Result<std::string> PredictionOutputMessage(std::string_view answer,
                                                       const PredictionMembers& m) {
  // Cleaning precedes parsing, so only the cleaned text has to be valid JSON; an array or a bare
  // value is refused because members can be added only to an object.
  auto parsed = algoutils::ParseJson(algoutils::CleanJsonText(answer));
  if (!parsed.ok() || !parsed->is_object()) {
    return algoutils::Error{algoutils::PeerErrc::kUnreadable, "No prediction results"};
  }
  OJson& o = *parsed;
  // These texts join after the answer was cleaned, so each is cleaned on its own here; times and
  // ports are appended as numbers.
  auto text = [](const std::string& value) { return OJson(algoutils::cleanData(value)); };
  AppendMember(o, "Unixtime", m.unixtime);
  AppendMember(o, "ConsumeridVRUX", text(m.consumerid));
  AppendMember(o, "Producerid", text(m.producerid));
  AppendMember(o, "VRUXHOST", text(m.vruxhost));
  AppendMember(o, "VRUXPORT", m.vruxport);
  AppendMember(o, "Consumefrom", text(m.consumefrom));
  AppendMember(o, "Brokerhost", text(m.brokerhost));
  AppendMember(o, "Brokerport", m.brokerport);
  AppendMember(o, "kafkakey", text(m.kafkakey));
  AppendMember(o, "DependentVariable", text(m.depvar));
  return algoutils::DumpJson(o);
}

std::string zentohyperpredictsend(const PredictContext& c, const ModelFields& m,
                                  const std::string& row, int64_t topicid, bool publish,
                                  const ErrorSink& errors) {
  // Returns the empty text itself, so each failing step can report and leave in one statement;
  // callers recognise failure by "".
  auto fail = [&](const std::string& text) {
    algoutils::ReportError(std::string(kOp) + ": " + text);
    errors(text);
    return std::string();
  };
  const int limit = algoutils::settings().MAXURLQUERYSTRINGBYTESNUM;
  // Only the identifier is measured, and only when the message is handed back. A negative limit is
  // raised to 0 first, because -1 cast to size_t would be a huge number and let every length
  // through.
  if (!publish && m.identifier.size() > static_cast<size_t>(std::max(limit, 0))) {
    return fail("Query string too big Length=" + std::to_string(m.identifier.size()) +
                ".  Max is " + std::to_string(limit) + " bytes");
  }
  const vrux::EngineCall call = HyperpredictCall(c, m, row, topicid);
  // The address is logged without its query: the query carries the model.
  log::InfoAlways(std::string(kOp) + " CALLING VRUX - " + algoutils::Excerpt(c.vruxhost) + ":" +
                  std::to_string(c.vruxport) + kHyperpredictPath + " Topicid=" +
                  std::to_string(topicid));
  vrux::EngineAnswer answer = vrux::CallEngine(call, true);
  if (!answer.ok()) return fail("No prediction results: " + answer.error().text);
  if (c.enabletls == 1) log::Info(std::string(kOp) + " SSL/TLS enabled");

  PredictionMembers members;
  // Taken after the engine has answered, so the time does not include the wait for the prediction.
  members.unixtime = algoutils::UnixNanos();
  members.consumerid = c.consumerid;
  members.producerid = c.producerid;
  members.vruxhost = c.vruxhost;
  members.vruxport = c.vruxport;
  members.consumefrom = c.consumefrom;
  members.brokerhost = c.brokerhost;
  members.brokerport = c.brokerport;
  // One key serves twice: it is the "kafkakey" member and, when publishing, the key of the Kafka
  // record, so the two agree.
  members.kafkakey = gentoken::GenerateRandomStringConsumer(30);
  members.depvar = m.depvar;
  if (members.kafkakey.empty()) return fail("Cannot make a message key");
  auto message = PredictionOutputMessage(*answer, members);
  if (!message.ok()) return fail(message.error().text);
  // The aggregating route leaves here; nothing has been written to Kafka for this prediction.
  if (!publish) {
    log::Info(std::string(kOp) + " SUCCESS RECEIVED VRUX RESPONSE");
    return *message;
  }
  const algoutils::SendOutcome sent = kafkaproducer::Startproducerfast(
      kafkaproducer::ProducerFor(static_cast<int>(c.enabletls)), c.produceto, *message,
      members.kafkakey);
  if (!sent.ok()) {
    return fail("Cannot write the prediction to " + c.produceto + ": " +
                (sent.error ? sent.error->text : "the broker did not confirm it"));
  }
  log::Info(std::string(kOp) + " SUCCESS RECEIVED VRUX RESPONSE");
  // Partition and offset are known only after the send, so they go into the reply and not into the
  // published message. Either becomes -1 when its text is not an integer.
  auto reply = algoutils::ParseJson(*message);
  // The message is already published at this point, so it is returned as it was sent instead of
  // being reported as a failure.
  if (!reply.ok()) return *message;
  (*reply)["Partition"] = algoutils::ReadInt(sent.partition).value_or(-1);
  (*reply)["Offset"] = algoutils::ReadInt(sent.offset).value_or(-1);
  return algoutils::DumpJson(*reply);
}

}  // namespace zento::prediction
