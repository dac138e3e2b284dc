// "/writestreamtobrokers": copies topics from source clusters to destination
// clusters (source i to destination i); the request stays open until the
// copy has ended.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "algoutils/executor.h"
#include "algoutils/itemsummary.h"
#include "algoutils/logline.h"
#include "algoutils/textsplit.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/kafkadeletetopic.h"
#include "kafkaconsumer/consumer.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/handle.h"
#include "zento/transport/replicationparts.h"
#include "zento/transport/replicationplan.h"
#include "zento/transport/replicationrun.h"

namespace zento {

namespace log = algoutils::log;

namespace {

// One client serves both: the same address with the same settings.
bool Same(const transport::ReplicationCluster& a, const transport::ReplicationCluster& b) {
  return a.address == b.address && a.enabletls == b.enabletls && a.sasl == b.sasl &&
         a.compression == b.compression && a.user == b.user && a.password == b.password;
}

// The clusters of the pairs, checked side by side before the copy: one that
// does not answer within the copy's wait drops its pairs (with the copy's
// own ERROR line) instead of costing that wait again for every pair in turn.
// Those that answer leave their client in the cache for the copy. Returns
// why the pairs dropped cannot copy, as the copy says it of the pairs it
// leaves out: the first few in full.
std::string DropUnreachablePairs(transport::ReplicationPlan& plan) {
  std::vector<const transport::ReplicationCluster*> clusters;
  for (const transport::ReplicationPair& p : plan.pairs) {
    if (!p.from.login_ok || !p.to.login_ok) continue;  // the copy refuses these itself
    for (const transport::ReplicationCluster* c : {&p.from, &p.to}) {
      if (std::none_of(clusters.begin(), clusters.end(), [&](const auto* k) { return Same(*k, *c); })) {
        clusters.push_back(c);
      }
    }
  }
  std::vector<char> answered(clusters.size(), 0);
  std::vector<std::string> why(clusters.size());
  algoutils::Executor checks(algoutils::ExecutorOptions{"writestreamtobrokers checks", 0, clusters.size(), 0,
                                                        std::chrono::seconds(1)});
  {
    algoutils::TaskGroup group(checks);
    for (size_t i = 0; i < clusters.size(); ++i) {
      group.Run([&, i] {
        const transport::ReplicationCluster& c = *clusters[i];
        auto config = kafkaproducer::getkafkasaslconfig(c.enabletls, c.user, c.password, c.sasl,
                                                        c.enabletls != 0 ? "0" : "1", c.compression);
        auto lease = kafkaconsumer::LeasePartitionClient({c.address}, *config);
        algoutils::Status up = lease.ok() ? lease.value()->WaitForCluster(transport::kClusterWait)
                                          : algoutils::Status(lease.error());
        if (up.ok()) {
          answered[i] = 1;
          return;
        }
        if (lease.ok()) lease.value().Discard();
        why[i] = "Cannot create client for broker=" + c.shown + " - Error=" + up.error().text;
        log::Error("writestreamtobrokers " + why[i]);
      });
    }
  }
  // Why the cluster cannot copy; "" when it answered or was not checked.
  auto unreached = [&](const transport::ReplicationCluster& c) {
    for (size_t i = 0; i < clusters.size(); ++i) {
      if (Same(*clusters[i], c)) return answered[i] != 0 ? std::string() : why[i];
    }
    return std::string();
  };
  algoutils::ItemSummary shown;
  std::string reasons;
  std::erase_if(plan.pairs, [&](const transport::ReplicationPair& p) {
    if (!p.from.login_ok || !p.to.login_ok) return false;
    std::string reason = unreached(p.from);
    if (reason.empty()) reason = unreached(p.to);
    if (reason.empty()) return false;
    if (shown.Take()) reasons += (reasons.empty() ? "" : "; ") + reason;
    return true;
  });
  const std::string more = shown.More("pairs left out");
  return reasons + (more.empty() ? "" : "; " + more);
}

}  // namespace

void CounterStore::writestreamtobrokers(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/writestreamtobrokers"), r, w);
  if (!ep.Start()) return;
  KafkaDeleteTopic q;
  if (!ep.Bound(ep.Binder()
                    .Text("zentotoken", q.token)
                    .Text("enabletlsfrom", q.enabletlsfrom)
                    .Text("enabletlsto", q.enabletlsto)
                    .Text("replicationfactorfrom", q.replicationfactorfrom)
                    .Text("replicationfactorto", q.replicationfactorto)
                    .Text("compressionfrom", q.compressionfrom)
                    .Text("compressionto", q.compressionto)
                    .Text("saslfrom", q.saslfrom)
                    .Text("saslto", q.saslto)
                    .Int("rollbackoffset", q.rollbackoffset)
                    .Int("maintainmessagepartition", q.maintainmessagepartition)
                    .Text("partitions", q.partitions)
                    .Int("changepartitionperc", q.changepartitionperc)
                    .Int("changereplication", q.changereplication)
                    .Text("filter", q.topicfilter)
                    .Text("servicenamefrom", q.servicenamefrom)
                    .Text("servicenameto", q.servicenameto)
                    .Text("brokerlistfrom", q.brokerlistfrom)
                    .Text("brokerlistto", q.brokerlistto)
                    .Text("topiclist", q.topiclist)
                    .Text("brokercloudusernamepassfrom", q.brokercloudusernamepassfrom)
                    .Text("brokercloudusernamepassto", q.brokercloudusernamepassto))) {
    return;
  }
  if (!ep.CheckToken(q.token)) return;
  // A list per source; an empty item names no topic.
  for (const std::string& source : algoutils::SplitToStrings(q.topiclist, ':')) {
    if (!ep.CheckTopics({{"topiclist", source, true, true}})) return;
  }
  ep.SetBusy();
  // Accepted but without effect: destination topics take the source's
  // replication factor (at least 2).
  q.changereplication = 0;

  auto plan = transport::PlanReplication(q);
  if (!plan.ok()) {
    log::Error("writestreamtobrokers " + plan.error().text);
    return ep.AnswerError(plan.error().text);
  }
  const std::string dropped = DropUnreachablePairs(*plan);
  if (plan->pairs.empty() && !dropped.empty()) {
    const std::string text = "There is an error with the broker from and broker to information";
    log::Error("writestreamtobrokers " + text);
    return ep.AnswerError(text + ": " + dropped);
  }
  auto ran = transport::startmainstreamwrite(*plan);
  if (!ran.ok()) return ep.AnswerError(ran.error().text);
  // A run that stopped short, or whose filter selected nothing of a source,
  // is never answered like a complete one.
  std::string error;
  if (!ran->unmatched.empty()) error = transport::UnmatchedFilterAnswer(plan->filter, ran->unmatched);
  if (!ran->stopped.empty()) {
    error += (error.empty() ? "" : "; ") + transport::IncompleteRunAnswer(ran->stopped);
  }
  if (!error.empty()) return ep.AnswerError(error);
}

}  // namespace zento
