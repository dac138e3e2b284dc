// "/writestreamtobrokers": copies topics from source clusters to destination
// clusters (source i to destination i); the request stays open until the
// copy has ended.
#include <string>

#include "algoutils/logline.h"
#include "algoutils/textsplit.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/kafkadeletetopic.h"
#include "zento/transport/replicationparts.h"
#include "zento/transport/replicationplan.h"
#include "zento/transport/replicationrun.h"

namespace zento {

namespace log = algoutils::log;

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
  auto ran = transport::startmainstreamwrite(*plan);
  if (!ran.ok()) return ep.AnswerError(ran.error().text);
  // A run that stopped short, or whose filter selected nothing of a source,
  // is never answered like a complete one.
  std::string error;
  if (!ran->unmatched.empty()) error = transport::UnmatchedFilterAnswer(plan->filter, ran->unmatched);
  if (!ran->stopped.empty()) {
    error += (error.empty() ? "" : "; ") + transport::IncompleteRunAnswer(ran->stopped);
  }
  // Copied around them, but never answered as a whole copy.
  if (!ran->lost.empty()) error += (error.empty() ? "" : "; ") + transport::LostMessagesAnswer(ran->lost);
  if (!error.empty()) return ep.AnswerError(error);
}

}  // namespace zento
