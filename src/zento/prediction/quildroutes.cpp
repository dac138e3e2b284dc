// "/zentoquildoptimize": asks the configured QUILD servers in turn for an
// optimisation and publishes it. "/getquildalgos": the algorithm list of a
// configured QUILD server.
#include <chrono>
#include <string>

#include "algoutils/clock.h"
#include "algoutils/cleandata.h"
#include "algoutils/errors.h"
#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/settings.h"
#include "algoutils/timehelpers.h"
#include "gentoken/gentoken.h"
#include "kafkaproducer/send.h"
#include "quild/callquild.h"
#include "quild/servers.h"
#include "usage/usagefiles.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/prediction/quildoptimize.h"
#include "zentodb/rights.h"

namespace zento {
namespace {

namespace log = algoutils::log;
using prediction::Quildalgos;
using prediction::Zentoquildoptimize;

// The binder writes straight into the members of `d`, and Bound turns its outcome into go on or
// stop, so a caller returns at once on false.
bool Bind(Endpoint& ep, Zentoquildoptimize& d) {
  return ep.Bound(ep.Binder()
                      .Text("brokerhost", d.brokerhost)
                      .Int("brokerport", d.brokerport)
                      .Text("topic", d.topic)
                      .Text("zentotoken", d.token)
                      .Text("quildtoken", d.quildtoken)
                      .Text("producerid", d.producerid)
                      .Int("ismin", d.ismin)
                      .Text("algo1", d.algo1)
                      .Text("algo2", d.algo2)
                      .Text("algo3", d.algo3)
                      .Text("perc", d.perc)
                      .Text("a1cons", d.a1cons)
                      .Text("a2cons", d.a2cons)
                      .Text("a3cons", d.a3cons)
                      .Int("forceupdate", d.forceupdate)
                      .Text("blimits", d.blimits)
                      .Int("step", d.step)
                      .Int("rowlen", d.rowlen)
                      .Text("microservice", d.microservice)
                      .Text("objeq", d.objeq)
                      .Int("enabletls", d.enabletls)
                      .Int("delay", d.delay));
}

bool Bind(Endpoint& ep, Quildalgos& d) {
  return ep.Bound(ep.Binder()
                      .Text("quildalgoserver", d.quildalgoserver)
                      .Int("quildport", d.quildport)
                      .Text("zentotoken", d.token)
                      .Text("quildmicroservice", d.quildmicroservice)
                      .Text("quildtoken", d.quildtoken));
}

}  // namespace

// Works from cheap checks to costly steps: binding, token, TLS, required fields and topic rights
// all come before a server is asked. The first usable answer becomes the message, which is
// published, extended with its partition and offset, and returned. Usage is recorded last, so a
// request that fails earlier leaves no record of a write.
void CounterStore::zentoquildoptimize(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/zentoquildoptimize"), r, w);
  if (!ep.Start()) return;
  Zentoquildoptimize d;
  if (!Bind(ep, d)) return;
  if (!ep.CheckToken(d.token)) return;
  if (!ep.TlsGuard(d.enabletls)) return;
  const std::string& op = ep.op();
  // The producer id is needed twice further on: the rights check decides by it, and the published
  // message carries it as "ProducerId".
  if (d.producerid.empty()) {
    log::Error(op + " Only ZENTO administrators can produce to topic.");
    log::Error(op + " producer - ERROR: Missing producerid");
    return ep.Answer("ERROR: Missing producerid");
  }
  if (d.topic.empty()) {
    return ep.Fail("topic cannot be empty", "topic cannot be empty: it receives the QUILD result.");
  }
  if (!ep.CheckTopics({{"topic", d.topic}})) return;
  // The producer id publishes to the topic, as in "/producetotopic": the
  // registry's rights decide, before any server is asked.
  if (zentodb::checktopicactive(d.topic, d.producerid, ClusterAddress(d.brokerhost, d.brokerport),
                                static_cast<int>(d.enabletls)) == 0) {
    return ep.Fail("Topic not active or deleted - " + d.topic, zentodb::ProducerRefusalText(d.topic, d.producerid));
  }
  ep.SetBusy();
  // An empty server list is handled on its own, so the log names the cause before a key is made or
  // a query built.
  if (quild::ConfiguredServers().empty()) {
    log::Error(op + " Cannot read response from QUILD server.  Check the QUILD server.");
    return ep.Answer(quild::kCannotReachAll);
  }

  // Made once before the servers are asked, so whichever server's answer is used, the "kafkakey"
  // in the message equals the key the record is sent with.
  const std::string kkey = gentoken::GenerateRandomStringConsumer(30);
  // The callback turns a server's raw answer into the message. It captures by reference, which
  // holds because it is used only during this call.
  const quild::QuildReply reply = quild::AskQuildServers(
      op, " ", prediction::QuildOptimizeQuery(d), d.quildtoken, [&](const std::string& answer) {
        // One clock reading feeds both "Createdon" and "Unixtime", so the two name the same
        // instant; the second is in nanoseconds, where one second counts 1000000000.
        const auto now = algoutils::SystemClock().now();
        return prediction::QuildOptimizeMessage(
            answer, d.producerid, algoutils::LocalDateTime(now),
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(),
            kkey);
      });
  // Goes out before the test below, so the caller gets the reasons of failed servers even when
  // there is no message to publish.
  ep.Answer(reply.FailureAnswers());
  if (reply.message.empty()) return;

  log::Info(op + " Writing to Kafka");
  if (d.enabletls == 1) log::Info(op + " SSL/TLS enabled");
  // The cleaned text is used both for the send and for the reply, so the caller sees what was
  // published and not the raw server answer.
  const std::string message = algoutils::CleanJsonText(reply.message);
  const algoutils::SendOutcome sent = kafkaproducer::Startproducerfast(
      kafkaproducer::ProducerFor(static_cast<int>(d.enabletls)), d.topic, message, kkey);
  if (!sent.ok()) {
    // A send can fail without an error object, when the broker gave no confirmation; that case
    // gets its own wording.
    const std::string why = sent.error ? sent.error->text : "the broker did not confirm the message";
    algoutils::ReportError(op + ": " + why);
    return ep.AnswerError("Cannot write the QUILD result to topic " + d.topic + ": " + why);
  }
  // Built only after the send, because the broker assigns the offset; the published record itself
  // lacks these two members.
  const std::string answer = prediction::QuildOptimizeAnswer(message, sent.partition, sent.offset);
  if (log::DebugEnabled()) {
    log::Debug("ZENTODEBUG=" + algoutils::settings().ZENTODEBUG);
    log::Plain(answer);
  }
  ep.Answer(answer);
  const quild::QuildServer& s = reply.server;
  // The size counted is that of the reply, with "Partition" and "Offset", so it is larger than the
  // published message. A server without a microservice is recorded as "na".
  usage::StartWriteAccounting(d.topic, s.host, s.port, s.microservice.empty() ? "na" : s.microservice,
                              static_cast<int64_t>(answer.size()), ep.client());
}

// Two ways lead to a list. A caller who names a server gets that server's list or its failure,
// with no fall back to the others; without a name the configured servers are asked. The token is
// checked before either.
void CounterStore::getquildalgos(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/getquildalgos"), r, w);
  if (!ep.Start()) return;
  Quildalgos d;
  if (!Bind(ep, d)) return;
  if (!ep.CheckToken(d.token)) return;
  ep.SetBusy();
  const std::string& op = ep.op();
  const std::vector<quild::QuildServer> servers = quild::ConfiguredServers();

  if (!d.quildalgoserver.empty()) {
    // The answer goes back to any caller: only configured servers are asked.
    if (!quild::ConfiguredServer(d.quildalgoserver, d.quildport, d.quildmicroservice)) {
      const std::string text = quild::NotConfiguredText(d.quildalgoserver, d.quildport);
      return ep.Fail(text, text);
    }
    // The port is appended to the given address, which must therefore bring its scheme but no
    // port: address S with port 9000 gives "S:9000".
    auto list = quild::callquildlist(d.quildalgoserver + ":" + std::to_string(d.quildport),
                                     d.quildmicroservice, d.quildtoken);
    if (!list.ok()) return ep.Answer(quild::ListFailureAnswer(list.error()));
    // The cast to void lets a void method log and return in one statement.
    if (list->empty()) return void(log::Warn(op + " Cannot get algorithms from QUILD"));
    return ep.Answer(*list);
  }

  // Tested only on this path, since a named server has already been matched against the
  // configuration above.
  if (servers.empty()) {
    log::Error(op + " There are no QUILD servers listed in zento.env");
    return ep.Answer(quild::kCannotReachAll);
  }
  const quild::QuildReply reply = quild::AskQuildServers(
      op, " QUILDURL - ", "listalgoinfo=", d.quildtoken,
      [](const std::string& answer) -> algoutils::Result<std::string> {
        // An answer that is not JSON is turned into an error here, so it is never passed to the
        // caller as a list; a valid one goes through unchanged.
        if (!algoutils::IsValidJson(answer)) {
          return algoutils::Error{algoutils::PeerErrc::kUnreadable, "the answer is not JSON"};
        }
        return answer;
      });
  // Failures are written before the list, the same order as in the optimisation route.
  ep.Answer(reply.FailureAnswers());
  ep.Answer(reply.message);
}

}  // namespace zento
