// The alert routes: "/zentoalerts" stores the alert rules; eight routes run
// one alert check each on demand and answer what it did.
#include "alerts/alerterror.h"
#include "alerts/consumeralerts.h"
#include "alerts/rulesdocument.h"
#include "alertsproducer/produceralerts.h"
#include "algoutils/logline.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/kafkadeletetopic.h"
#include "zento/routetable.h"

namespace zento {

namespace log = algoutils::log;

namespace {

// The request record of "/zentoalerts" on a GET; a POST carries its token in
// the rules document.
struct KafkaAlerts {
  std::string alertsjson;  // bound, not used
  std::string token;
};

// Shared body of the check routes. Start, the binding and the token check must all succeed before
// the check runs; when one returns false, the route ends without calling Answer.
void RunCheckRoute(const RouteInfo& route, alerts::CheckResult (*check)(int), http::ResponseWriter& w,
                   const http::Request& r) {
  Endpoint ep(route, r, w);
  if (!ep.Start()) return;
  // Only the token field of this record is used here.
  KafkaDeleteTopic q;
  if (!ep.Bound(ep.Binder().Text("zentotoken", q.token))) return;
  log::Info(ep.op() + " - Checking Token");
  if (!ep.CheckToken(q.token)) return;
  // The check runs inside the request, so the client waits until it has finished.
  ep.Answer(check(0).answer);
}

}  // namespace

void CounterStore::zentoalerts(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/zentoalerts"), r, w);
  if (!ep.Start()) return;
  ep.SetBusy();
  // A GET has to pass the token check too before it is told that nothing was stored.
  if (r.method == "GET") {
    KafkaAlerts q;
    if (!ep.Bound(ep.Binder().Text("alertsjson", q.alertsjson).Text("zentotoken", q.token))) return;
    if (!ep.CheckToken(q.token)) return;
    return ep.Answer("Alerts not added - a GET stores nothing: POST the alert rules document");
  }
  if (r.method != "POST") return;
  // The document is read before its token is checked.
  auto post = alerts::ReadRulesPost(r.body);
  if (!post.ok()) {
    // Bad rules get a fixed answer without details, while other errors pass their text on to both
    // the log and the client.
    if (post.error().code == alerts::AlertErrc::kBadRules) {
      log::Error("zentoalerts Cannot read JSON");
      return ep.Answer("Alerts not added file error");
    }
    log::Error("zentoalerts Cannot marshal JSON - " + post.error().text);
    return ep.Answer("Alerts not added - " + post.error().text);
  }
  if (!ep.CheckToken(post->token)) return;
  // "Alerts added" is answered only after StoreRules has reported success.
  if (auto stored = alerts::StoreRules(*post); !stored.ok()) {
    log::Error("zentoalerts Alerts not added - " + stored.error().text);
    return ep.Answer("Alerts not added - " + stored.error().text);
  }
  ep.Answer("Alerts added");
}

// Defines one CounterStore method that looks up its route by path and hands the check over. The
// check is passed as a plain function pointer, so it must take an int and return
// alerts::CheckResult, for producer checks as well. A new route also needs its method declared in
// CounterStore.
#define ZENTO_ALERT_CHECK(name, path, check)                               \
  void CounterStore::name(ResponseWriter& w, const Request& r) {           \
    RunCheckRoute(RouteOf(path), check, w, r);                             \
  }

ZENTO_ALERT_CHECK(consendemail, "/consendemail", alerts::CheckconsumeralertsSendemail)
ZENTO_ALERT_CHECK(conautodisable, "/conautodisable", alerts::CheckconsumeralertsAutodisable)
ZENTO_ALERT_CHECK(conservicenow, "/conservicenow", alerts::CheckconsumeralertsServicenow)
ZENTO_ALERT_CHECK(conegress, "/conegress", alerts::CheckconsumeralertsEgress)
ZENTO_ALERT_CHECK(prosendemail, "/prosendemail", alertsproducer::CheckproduceralertsSendemail)
ZENTO_ALERT_CHECK(proautodisable, "/proautodisable", alertsproducer::CheckproduceralertsAutodisable)
ZENTO_ALERT_CHECK(proservicenow, "/proservicenow", alertsproducer::CheckproduceralertsServicenow)
ZENTO_ALERT_CHECK(proingress, "/proingress", alertsproducer::CheckproduceralertsIngress)

}  // namespace zento
