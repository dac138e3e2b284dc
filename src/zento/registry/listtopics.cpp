// "/listtopics": every topic of a cluster with its partitions, replica
// assignment and own configuration entries.
#include <string>

#include "algoutils/logstream.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/registry/common.h"
#include "zento/registry/topiclist.h"
#include "zento/kafkadeletetopic.h"

namespace zento {

// Reuses the delete request's struct for its connection fields; its topic member is neither bound
// nor read here. The address, the cluster connection and the listing depend on each other in that
// order, and the first step that fails answers and returns.
void CounterStore::listtopics(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/listtopics"), r, w);
  if (!ep.Start()) return;
  KafkaDeleteTopic q;
  if (!ep.Bound(ep.Binder()
                    .Text("zentotoken", q.token)
                    .Int("enabletls", q.enabletls)
                    .Text("brokerhost", q.brokerhost)
                    .Int("brokerport", q.brokerport))) {
    return;
  }
  ep.SetBusy();
  if (!ep.CheckToken(q.token)) return;
  const std::string address = registry::ClusterAddress(q.brokerhost, q.brokerport);
  auto admin = registry::OpenCluster(address, q.enabletls);
  if (!admin.ok()) {
    // The same reason goes to the error log and to the caller, here and for a failed listing
    // below; only the log line carries the endpoint's name.
    algoutils::ReportError("listtopics Cannot connect to Kafka cluster administrator - " +
                           admin.error().text);
    return ep.AnswerError("Cannot connect to Kafka cluster administrator - " + admin.error().text);
  }
  auto topics = admin.value()->ListTopicDetails();
  // A failed listing is answered as an error and never as an empty list, so a caller can tell it
  // from a cluster without topics.
  if (!topics.ok()) {
    algoutils::ReportError("listtopics Cannot list topics on cluster - " + topics.error().text);
    return ep.AnswerError("Cannot list topics on cluster - " + topics.error().text);
  }
  ep.Answer(registry::EncodeTopicList(*topics));
}

}  // namespace zento
