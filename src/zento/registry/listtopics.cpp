// "/listtopics": every topic of a cluster with its partitions, replica
// assignment and own configuration entries.
#include <string>

#include "algoutils/logstream.h"
#include "zento/counterstore.h"
#include "zento/http/endpoint.h"
#include "zento/registry/clusteradmin.h"
#include "zento/registry/common.h"
#include "zento/registry/deletetopic.h"

namespace zento {

void CounterStore::listtopics(ResponseWriter& w, const Request& r) {
  http::Endpoint ep("listtopics", r, w);
  if (!ep.Start()) return;
  registry::KafkaDeleteTopic q;
  if (!ep.Bound(ep.Binder()
                    .Text("zentotoken", q.token)
                    .Int("enabletls", q.enabletls)
                    .Text("brokerhost", q.brokerhost)
                    .Int("brokerport", q.brokerport))) {
    return;
  }
  ep.SetBusy();
  if (!registry::RequireAdmin(
          ep, q.token,
          {"deactivate a Kafka topic", "listtopics Token Error", "listtopics Token Error"})) {
    return;
  }
  const std::string address = registry::ClusterAddress(q.brokerhost, q.brokerport);
  auto admin = registry::RegistryClusterAdmin::Open(address, q.enabletls);
  if (!admin.ok()) {
    algoutils::ReportError("listtopics Cannot connect to Kafka cluster administrator - " +
                           admin.error());
    return ep.AnswerError("Cannot connect to Kafka cluster administrator - " + admin.error());
  }
  auto topics = admin.value()->ListTopicDetails();
  if (!topics.ok()) {
    algoutils::ReportError("listtopics Cannot list topics on cluster - " + topics.error());
    return ep.AnswerError("Cannot list topics on cluster - " + topics.error());
  }
  ep.Answer(registry::EncodeTopicList(*topics));
}

}  // namespace zento
