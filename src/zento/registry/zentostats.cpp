// "/zentostats": the server statistics document for administrators.
#include <unistd.h>

#include <climits>
#include <string>

#include "algoutils/logline.h"
#include "algoutils/settings.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/registry/common.h"
#include "zento/registry/serverstats.h"
#include "usage/rollup.h"
#include "usage/usagefiles.h"
#include "zentodb/records.h"

namespace zento {

namespace log = algoutils::log;

namespace {

// Targets the binder writes into, so the struct has to outlive the Bound call.
struct ZentoStats {
  std::string brokerhost;
  int64_t brokerport = 0;
  std::string token;
};

}  // namespace

// Runs its gates in order: start, bind the parameters, check the token, and only then set the busy
// flag. A gate that fails returns at once, so the roll-up and the registry calls happen only for
// an accepted administrator token.
void CounterStore::zentostats(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/zentostats"), r, w);
  if (!ep.Start()) return;
  ZentoStats q;
  if (!ep.Bound(ep.Binder()
                    .Text("brokerhost", q.brokerhost)
                    .Int("brokerport", q.brokerport)
                    .Text("zentotoken", q.token))) {
    return;
  }
  if (!ep.CheckToken(q.token)) return;
  ep.SetBusy();
  // The byte totals as of now: the usage the files hold since the last
  // hourly roll-up is rolled up first (each file under its own lock, so a
  // roll-up running beside this one counts nothing twice).
  if (usage::RegistryWritesOn()) {
    usage::updatelastwritetodb();
    usage::updatelastreadtodb();
  }

  registry::StatsParts parts;
  // One byte more than the longest host name and zero-filled, so the text stays terminated even at
  // full length.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host) == 0) {
    parts.hostname = host;
  } else {
    log::Warn("zentostats cannot retrieve hostname");
    // This text stands in for the name, so a failed lookup does not stop the document; it is also
    // what HostAddressText receives below.
    parts.hostname = "cannot retrieve hostname";
  }
  // The port parameter counts only when a broker host came with it. With an empty brokerhost, the
  // port is taken from the configured bootstrap servers, even if brokerport was sent.
  parts.broker_port =
      q.brokerhost.empty()
          ? zentodb::BootstrapHostPort(algoutils::settings().KAFKA_CONNECT_BOOTSTRAP_SERVERS).second
          : q.brokerport;
  parts.host_address = registry::HostAddressText(parts.hostname);
  registry::LogSize size = registry::getlogsize(algoutils::settings().KAFKA_ROOT);
  // A failed size reading is logged only; the megabytes it returned still go into the document.
  if (size.error) log::Warn("zentostats getlogsize - " + size.error->text);
  parts.log_megabytes = size.megabytes;

  // Paired by index with the operations below: entry i receives the reply of operation i. Both
  // lists and the loop's bound of 5 have to change together.
  std::string* replies[] = {&parts.active_consumers, &parts.details, &parts.active_topics,
                            &parts.active_groups, &parts.group_details};
  const zentodb::Op operations[] = {
      zentodb::Op::kActiveConsumerTotals, zentodb::Op::kDetails, zentodb::Op::kActiveTopicTotals,
      zentodb::Op::kActiveGroupCount, zentodb::Op::kGroupDetails};
  for (int i = 0; i < 5; ++i) {
    auto reply = registry::RegistryCall("", operations[i]);
    if (!reply.ok()) {
      log::Error("zentostats " + reply.error().text);
      // The first failing operation ends the request, so no partly filled document is sent.
      return ep.Answer(registry::RegistryFailure(reply.error().text));
    }
    *replies[i] = std::move(reply->reply);
  }
  parts.alerts = registry::AlertSummary();
  auto doc = registry::BuildStatsDocument(parts);
  if (!doc.ok()) {
    log::Error("zentostats " + doc.error().text);
    return ep.AnswerError("Cannot build the server statistics - " + doc.error().text);
  }
  ep.Answer(*doc);
}

}  // namespace zento
