/*
 * Carries out the steps the prediction routes share before any model is asked: finding the route
 * entry, admitting the request, deriving the cluster address, and locating models in a topic or a
 * folder. Admit comes first, because it fills the request record that the other steps read.
 * PredictionContext then derives the shared values and may complete the record's broker fields.
 * Admit answers a refused request itself, whereas the record and folder lookups hand their reason
 * back to the caller.
 */
#include "zento/prediction/predictroute.h"

#include <cstdlib>

#include "algoutils/envfile.h"
#include "algoutils/errors.h"
#include "algoutils/folderrule.h"
#include "algoutils/numtext.h"
#include "vrux/engine.h"
#include "kafkaproducer/admin.h"
#include "streamreader/reader.h"
#include "zento/batchscheduler.h"
#include "zento/clusteraddress.h"
#include "zentodb/records.h"

namespace zento::prediction {

// An unknown path ends the process instead of failing one request, so a route must be in the table
// before a handler asks for it here.
const RouteInfo& PredictionRoute(std::string_view path) {
  const RouteInfo* route = FindRoute(path);
  if (route == nullptr) std::abort();  // the table lists every route this package serves
  return *route;
}

bool Admit(Endpoint& ep, std::span<const TrainingParam> table, KafkaCreateTrainingData& d,
           std::string_view enginepath) {
  if (auto bound = BindTrainingData(ep.form(), table, d); !bound.ok()) {
    // "topicid" is bound last, so when it alone does not convert, the other parameters are already
    // in `d` and the request can go on with the batch text.
    std::string batchid = TopicIdBatchAfter(bound.error(), ep.request());
    if (batchid.empty()) return ep.Bound(bound);
    d.topicidbatch = std::move(batchid);
  }
  if (!ep.CheckToken(d.token)) return false;
  if (d.consumefrom.empty() || d.produceto.empty() || d.companyname.empty() || d.vruxhost.empty()) {
    ep.Fail("Looks like data entry issue", kDataEntryAnswer);
    return false;
  }
  if (!ep.TlsGuard(d.enabletls)) return false;
  if (!ep.CheckTopics({{"consumefrom", d.consumefrom}, {"produceto", d.produceto}, {"maintopic", d.maintopic}})) {
    return false;
  }
  // `inputdata` that is not a row of numbers names the topic whose streams
  // give the rows (a registry key, a log line): it is bound as a topic name,
  // not as the document its parameter's bound allows.
  const std::string_view first = std::string_view(d.inputdata).substr(0, d.inputdata.find(','));
  // Without a comma, find gives npos and substr keeps the whole text. "12.5,3,0.75" is judged by
  // "12.5", reads as a number and skips the topic rule.
  if (!d.inputdata.empty() && !algoutils::ReadFloat(first) && !ep.CheckTopics({{"inputdata", d.inputdata}})) {
    return false;
  }
  // This call is never sent. It exists to run the engine's address rule now, so a bad host or port
  // is answered before any stream is read.
  vrux::EngineCall probe;
  probe.host = d.vruxhost;
  probe.port = d.vruxport;
  probe.path = std::string(enginepath);
  if (auto address = vrux::EngineAddress(probe); !address.ok()) {
    ep.Fail(address.error().text, address.error().text);
    return false;
  }
  // Runs after all checks and overrides a plain "topicid"; a batch text that does not read as an
  // integer gives id 0, not -999.
  if (!d.topicidbatch.empty()) d.topicid = algoutils::ReadInt(d.topicidbatch).value_or(0);
  return true;
}

PredictContext PredictionContext(KafkaCreateTrainingData& d) {
  PredictContext c;
  // Must be worked out while `brokerhost` still holds what the caller sent, because the block
  // below overwrites an empty one with the result.
  c.kafkacluster = ClusterAddress(d.brokerhost, d.brokerport);
  if (d.brokerhost.empty()) {
    d.brokerhost = c.kafkacluster;
    d.brokerport = zentodb::BootstrapHostPort(c.kafkacluster).second;
  }
  c.usedeploy = d.usedeploy;
  c.enabletls = d.enabletls;
  c.vruxhost = d.vruxhost;
  c.vruxport = d.vruxport;
  c.timeout = d.timeout;
  c.brokerhost = d.brokerhost;
  c.brokerport = d.brokerport;
  c.consumerid = d.consumerid;
  c.producerid = d.producerid;
  c.produceto = d.produceto;
  c.consumefrom = d.consumefrom;
  return c;
}

std::string NewestModelRecord(const KafkaCreateTrainingData& d, const std::string& cluster,
                              int64_t rollback, const std::string& origin, std::string& refused) {
  streamreader::ChannelRequest r;
  // Partition -1 needs the topic's real partition count, which takes a Kafka lookup; a named
  // partition counts as one.
  r.numpartitions = d.partition == -1 ? kafkaproducer::gettopicpartition(
                                            d.consumefrom, static_cast<int>(d.enabletls), cluster, &refused)
                                      : 1;
  // A refusal during that lookup ends here, before a read is attempted with a count that was not
  // obtained.
  if (!refused.empty()) return "";
  r.enabletls = static_cast<int>(d.enabletls);
  r.maxrows = rollback;
  r.offset = d.offset;
  r.kafkacluster = cluster;
  r.topic = d.consumefrom;
  r.consumerid = d.consumerid;
  r.topicid = static_cast<int>(d.topicid);
  if (d.topicid == -999) {
    r.formattype = 1;
  } else {
    r.formattype = 3;
    // For id 7 this is "topicid7_"; the closing underscore keeps it from also fitting names that
    // begin "topicid71_".
    r.filter = "topicid" + std::to_string(d.topicid) + "_";
    r.comingfrom = origin;
  }
  streamreader::ChannelsResult got = streamreader::consumelinuxchannels(r, static_cast<int>(d.partition));
  refused = std::move(got.refused);
  // `records` is a member of a local, which a plain return would copy; the move avoids copying the
  // text.
  return std::move(got.records);
}

algoutils::Result<std::string> ModelFolder(const std::string& pathtoalgos) {
  if (pathtoalgos.empty()) {
    return algoutils::Error{algoutils::BadRequestErrc::kMissingParameter, "Cannot read directory: "};
  }
  return algoutils::FolderInside("pathtoalgos", pathtoalgos,
                                 algoutils::EnvFileVariable("PATHTOALGOS"));
}

}  // namespace zento::prediction
