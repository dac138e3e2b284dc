// "/nlpsearchanomaly": reads the latest window of the named streams, then
// groups and checks it in a background task; the caller gets an empty answer
// as soon as the window is read.
#include <algorithm>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "streamreader/reader.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/kafkaproduce.h"
#include "zento/routetable.h"
#include "zento/textsearch/searchanomaly.h"
#include "zento/textsearch/searchcriteria.h"

namespace zento {

namespace log = algoutils::log;

namespace {

constexpr int kTopicMode = -999;
// The stream reader's read kinds: every named topic, or the sub-streams of one topic id.
constexpr int kReadTopics = 4;
constexpr int kReadSubStreams = 7;

// The route by its path, looked up at run time (the compile-time lookup does
// not build with the sanitizers); a path missing from the table takes either token.
const RouteInfo& SearchAnomalyRoute() {
  static const RouteInfo fallback{"/nlpsearchanomaly", "nlpsearchanomaly", TokenKind::kEither, true, "", {}, {}};
  const RouteInfo* route = FindRoute("/nlpsearchanomaly");
  return route != nullptr ? *route : fallback;
}

KafkaProduce Defaults() {
  KafkaProduce q;
  q.delay = 100;
  q.partition = -1;
  q.maxrows = 100;
  q.topicid = kTopicMode;
  q.checkanomaly = 1;
  q.includeexclude = 1;
  q.anomalythreshold = 0;
  q.emailfrequency = 3600;
  return q;
}

ParamBinder& Bind(ParamBinder& b, KafkaProduce& q) {
  return b.Text("brokerhost", q.brokerhost)
      .Int("brokerport", q.brokerport)
      .Int("usemysql", q.usemysql)
      .Int("checkanomaly", q.checkanomaly)
      .Int("anomalythreshold", q.anomalythreshold)
      .Int("emailfrequency", q.emailfrequency)
      .Int("includeexclude", q.includeexclude)
      .Text("topicname", q.topic)
      .Text("testtopic", q.testtopic)
      .Text("searchterms", q.searchterms)
      .Text("entitysearch", q.entitysearch)
      .Text("tagsearch", q.tagsearch)
      .Text("sendanomalyalertemail", q.sendanomalyalertemail)
      .Text("qztfilepath", q.qztfilepath)
      .Text("pathtoqztattrs", q.pathtoqztattrs)
      .Text("jsoncriteria", q.jsoncriteria)
      .Text("zentotoken", q.token)
      .Text("producerid", q.producerid)
      .Int("offset", q.offset)
      .Int("rawdataoutput", q.rawdataoutput)
      .Int("maxrows", q.maxrows)
      .Int("enabletls", q.enabletls)
      .Int("delay", q.delay)
      .Int("array", q.array)
      .Int("saveasarray", q.saveasarray)
      .Int("partition", q.partition)
      .Int("topicid", q.topicid)
      .Text("mainstreamtopic", q.mainstreamtopic)
      .Text("streamstojoin", q.streamstojoin)
      .Text("preprocesslogic", q.preprocesslogic)
      .Text("preprocessconditions", q.preprocessconditions)
      .Text("identifier", q.identifier)
      .Text("preprocesstopic", q.preprocesstopic);
}

// Integers outside int (thresholds, flags) saturate rather than wrap.
int Narrow(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

textsearch::SearchAnomalyRequest CheckRequest(const KafkaProduce& q) {
  textsearch::SearchAnomalyRequest c;
  c.topic = q.topic;
  c.preprocesstopic = q.preprocesstopic;
  c.testtopic = q.testtopic;
  c.enabletls = Narrow(q.enabletls);
  c.rawdataoutput = Narrow(q.rawdataoutput);
  c.checkanomaly = Narrow(q.checkanomaly);
  c.includeexclude = Narrow(q.includeexclude);
  c.anomalythreshold = Narrow(q.anomalythreshold);
  c.emailfrequency = q.emailfrequency;
  c.searchterms = q.searchterms;
  c.entitysearch = q.entitysearch;
  c.tagsearch = q.tagsearch;
  c.sendanomalyalertemail = q.sendanomalyalertemail;
  c.jsoncriteria = q.jsoncriteria;
  return c;
}

streamreader::StreamReadRequest ReadRequest(const KafkaProduce& q, const std::string& cluster) {
  streamreader::StreamReadRequest read;
  read.offset = q.offset;
  read.kafkacluster = cluster;
  read.enabletls = Narrow(q.enabletls);
  read.delay = q.delay;
  read.maxrows = q.maxrows;
  read.topicid = Narrow(q.topicid);
  read.preprocess = algoutils::SplitToStrings(q.preprocesslogic, ',');
  read.comingfrompreprocess = "preprocessproducetotopicstream";
  const std::string topics(algoutils::TrimBlanks(q.topic));
  if (q.topicid == kTopicMode) {
    read.mpval = algoutils::SplitToStrings(topics, ',');
    read.FROMPREDICTIONOPT = kReadTopics;
  } else {
    read.mpval = {topics};
    read.FROMPREDICTIONOPT = kReadSubStreams;
    read.streamstojoin = algoutils::SplitToStrings(algoutils::TrimBlanks(q.streamstojoin), ',');
  }
  return read;
}

std::string RollbackLine(const KafkaProduce& q) {
  if (q.topicid == kTopicMode) {
    return "nlpsearchanomaly ROLLBACK Stream(s) by " + std::to_string(q.maxrows) +
           " offsets, with WindowSize=" + std::to_string(q.offset) + " offsets";
  }
  return "nlpsearchanomaly ROLLBACK Stream(s) for Topic=" + q.topic + " with Topicid=" +
         std::to_string(q.topicid) + " by " + std::to_string(q.maxrows) +
         " percentage with WindowSize=" + std::to_string(q.offset);
}

// The checks of one read window; an empty window checks nothing.
void CheckWindow(const std::string& envelope, const textsearch::SearchAnomalyRequest& request) {
  if (envelope.empty()) {
    log::Warn("nlpsearchanomaly No stream data to check");
    return;
  }
  (void)textsearch::RunSearchAnomaly(envelope, request,
                                     textsearch::ProcessSearchAnomalyServices(request.enabletls));
}

void RefuseFull(Endpoint& ep) {
  log::Error("nlpsearchanomaly The background executor is full: request refused before the read");
  ep.writer().SetStatus(503);
  ep.AnswerError("The service cannot take another search anomaly check now; try again later.");
}

}  // namespace

void CounterStore::nlpsearchanomaly(ResponseWriter& w, const Request& r) {
  Endpoint ep(SearchAnomalyRoute(), r, w);
  if (!ep.Start()) return;
  KafkaProduce q = Defaults();
  ParamBinder binder = ep.Binder();
  if (!ep.Bound(Bind(binder, q))) return;
  if (!ep.CheckToken(q.token)) return;
  if (!ep.TlsGuard(q.enabletls)) return;
  const bool whole_topics = q.topicid == kTopicMode;
  if (!ep.CheckTopics({{"topicname", algoutils::TrimBlanks(q.topic), whole_topics},
                       {"preprocesstopic", q.preprocesstopic}})) {
    return;
  }
  // Without an entity id no read can be checked: refused, not run to publish
  // nothing after an empty answer.
  if (!textsearch::NamesEntityId(q.jsoncriteria)) {
    const std::string text = "jsoncriteria names no entity id (uid=): nothing can be checked";
    return ep.Fail(text, text);
  }

  // Without a term, an entity kind or a part of speech to look for, no
  // entity can have a hit: refused, not run to publish nothing.
  if (q.searchterms.empty() && q.entitysearch.empty() && q.tagsearch.empty()) {
    const std::string text = "searchterms, entitysearch and tagsearch are empty: nothing can be searched for";
    return ep.Fail(text, text);
  }

  const auto read = ReadRequest(q, ClusterAddress(q.brokerhost, q.brokerport));
  const auto request = CheckRequest(q);
  log::Info(RollbackLine(q));
  // On Kubernetes a sub-stream read runs with the checks in the background.
  if (algoutils::settings().KUBERNETES == "1" && q.topicid != kTopicMode) {
    if (!algoutils::TryRunInBackground(
            [read, request] { CheckWindow(streamreader::consumetopicstream(read).envelope, request); })) {
      return RefuseFull(ep);
    }
    ep.SetBusy();
    return;
  }
  // The checks take their place on the background executor before the read,
  // so a full executor refuses the request without reading anything.
  auto window = std::make_shared<std::promise<std::string>>();
  if (!algoutils::TryRunInBackground([envelope = window->get_future().share(), request] {
        CheckWindow(envelope.get(), request);
      })) {
    return RefuseFull(ep);
  }
  streamreader::StreamReadResult got = streamreader::consumetopicstream(read);
  // A window that could not be read is no empty window: the checks get
  // nothing, and the caller hears why. A window without records (sub-streams
  // that hold none) checks nothing either, which is no success.
  const bool empty = got.failure.empty() && got.envelope.empty();
  window->set_value(got.failure.empty() ? std::move(got.envelope) : std::string());
  ep.SetBusy();
  if (!got.failure.empty()) {
    const std::string text = "Cannot read the window of " + algoutils::Excerpt(q.topic) + ": " + got.failure;
    ep.Fail(text, text);
  } else if (empty) {
    const std::string text = "Nothing to check: the window of " + algoutils::Excerpt(q.topic) +
                             " holds no records of the streams asked for; nothing was published";
    ep.Fail(text, text);
  }
}

}  // namespace zento
