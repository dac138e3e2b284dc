// "/modifytopicdetails" and "/modifyconsumerdetails": change the descriptive
// fields of a topic, group or consumer record. Empty values never clear a
// stored one; a topic's partition count grows on the cluster first.
#include <string>
#include <tuple>

#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/registry/common.h"
#include "zentodb/records.h"

namespace zento {

namespace log = algoutils::log;
using registry::RegistryCall;
using registry::RegistryFailure;

namespace {

// Parameters of one topic or group change. The initial values hold until the binder writes over
// them, so enabletls starts as 1 and partition as 0, which asks for no growth.
struct KafkaModifyTopic {
  std::string brokerhost;
  int64_t brokerport = 0;
  std::string topic;  // with isgroup set, the group id
  std::string token;
  std::string companyname;
  std::string contactname;
  std::string contactemail;
  std::string description;
  std::string dependentvariable;     // not bound
  std::string independentvariables;  // not bound
  std::string location;
  int64_t replication = 0;  // not bound
  int64_t partition = 0;    // new total; only a value above 1 does anything
  int64_t enabletls = 1;
  int64_t isgroup = 0;
};

// Has no enabletls and no partition, because the consumer change only talks to the registry and
// opens no cluster connection.
struct KafkaModifyConsumer {
  std::string brokerhost;
  int64_t brokerport = 0;
  std::string token;
  std::string companyname;
  std::string contactname;
  std::string contactemail;
  std::string description;
  std::string location;
  std::string consumerid;
  std::string groupid;
};

constexpr const char* kModifyAction = "modify topics";

}  // namespace

// Works in two stages: the optional partition growth on the cluster, then the registry record. A
// cluster that cannot be reached ends the request before the registry is touched, while a refused
// growth only drops the partition count and lets the other fields through.
void CounterStore::modifytopicdetails(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/modifytopicdetails"), r, w);
  if (!ep.Start()) return;
  KafkaModifyTopic q;
  if (!ep.Bound(ep.Binder()
                    .Text("topic", q.topic)
                    .Text("brokerhost", q.brokerhost)
                    .Int("brokerport", q.brokerport)
                    .Text("zentotoken", q.token)
                    .Text("companyname", q.companyname)
                    .Text("contactname", q.contactname)
                    .Text("contactemail", q.contactemail)
                    .Text("description", q.description)
                    .Text("location", q.location)
                    .Int("isgroup", q.isgroup)
                    .Int("partition", q.partition)
                    .Int("enabletls", q.enabletls))) {
    return;
  }
  log::Info("modifytopicdetails Checking Token");
  if (!ep.CheckToken(q.token)) return;
  // A group's id is no topic name.
  if (q.isgroup == 0 && !ep.CheckTopics({{"topic", q.topic}})) return;
  const std::string address = registry::ClusterAddress(q.brokerhost, q.brokerport);
  ep.SetBusy();
  // The registry key: a group is stored under its bare id, a topic under a prefixed name. Topic
  // "orders" gives "TopicId-orders", the key that deletetopics deletes; with isgroup=1 the id "g1"
  // stays "g1". Changing the prefix in one place alone would make the two miss each other's
  // records.
  const std::string bucket = q.isgroup != 0 ? q.topic : "TopicId-" + q.topic;

  // The cluster is asked first: a registry that names more partitions than
  // the topic has would mislead every reader.
  std::string partition_error;
  // With 0 or 1 no cluster connection is opened at all, so a change of contact or description
  // works while the cluster is down.
  if (q.partition > 1) {
    // Only the value 1 selects configuration 1; any other number, such as 2 or -1, becomes 0.
    auto admin = kafkaproducer::ClusterAdmin::Open(
        kafkaproducer::SplitBrokers(address), *kafkaproducer::ConfigFor(q.enabletls == 1 ? 1 : 0));
    if (!admin.ok()) {
      algoutils::ReportError("modifytopicdetails Cannot connect to Kafka cluster administrator - " +
                             admin.error().text);
      // Returns before the registry call, so none of the descriptive fields are changed either.
      return ep.AnswerError("Cannot connect to Kafka cluster administrator - " + admin.error().text);
    }
    // The count is cut to the int range before the cast. A request for 3000000000 is sent as
    // 2147483647 instead of wrapping to a negative number.
    algoutils::Status raised =
        admin.value()->CreatePartitions(q.topic, static_cast<int>(std::min<int64_t>(q.partition, INT32_MAX)));
    if (raised.ok()) {
      log::InfoAlways("modifytopicdetails Partition updated on Kafka cluster");
    } else {
      // A refusal does not return: the reason is kept for the answer at the end, and the registry
      // update still runs for the other fields.
      log::Warn("modifytopicdetails Cannot update partition on Kafka cluster - " + raised.error().text);
      partition_error = raised.error().text;
      q.partition = 0;  // the record keeps its partition count
    }
  }

  // Every field is copied as it came, empty ones included; the rule that an empty value leaves the
  // stored one alone is kept on the registry's side, not here.
  zentodb::RecordDetails details;
  details.Companyname = q.companyname;
  // Filled with the time of this request, not with a time read from the stored record.
  details.Created = zentodb::Rfc3339Now();
  details.Contactname = q.contactname;
  details.Contactemail = q.contactemail;
  details.Location = q.location;
  details.Description = q.description;
  details.Partition = q.partition;
  // The host and port go in as the caller sent them, not as the address worked out for the cluster
  // connection. The consumer change below differs: it takes them from HostPortOrBootstrap.
  details.Brokerhost = q.brokerhost;
  details.Brokerport = q.brokerport;
  auto reply = RegistryCall(bucket, zentodb::Op::kModifyRecord, details.ToJson());
  // Kafka cannot reduce a topic's partition count, so growth made above stays in place when the
  // registry call fails.
  if (!reply.ok()) return ep.Answer(RegistryFailure(reply.error().text));
  // An empty text covers two cases: no growth was asked for, or the cluster accepted it. In both
  // the registry's reply goes out unchanged.
  if (partition_error.empty()) return ep.Answer(reply->reply);
  // One JSON text: the cluster's refusal with the reason, and what the
  // registry did with the other fields.
  algoutils::OJson answer;
  answer["ERROR"] = "Cannot update partition on Kafka cluster for topic=" + q.topic;
  answer["Reason"] = partition_error;
  // The reply is stored as a string value and not parsed, so JSON inside it arrives escaped and
  // the caller has to parse it a second time.
  answer["Registry"] = reply->reply;
  ep.Answer(algoutils::DumpJson(answer));
}

// Changes a consumer's record in the registry alone. The group is looked up before the update, so
// an unknown group id ends the request with nothing written.
void CounterStore::modifyconsumerdetails(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/modifyconsumerdetails"), r, w);
  if (!ep.Start()) return;
  KafkaModifyConsumer q;
  if (!ep.Bound(ep.Binder()
                    .Text("brokerhost", q.brokerhost)
                    .Int("brokerport", q.brokerport)
                    .Text("zentotoken", q.token)
                    .Text("companyname", q.companyname)
                    .Text("contactname", q.contactname)
                    .Text("contactemail", q.contactemail)
                    .Text("description", q.description)
                    .Text("location", q.location)
                    .Text("consumerid", q.consumerid)
                    .Text("groupid", q.groupid))) {
    return;
  }
  log::Info("modifyconsumerdetails Checking Token");
  if (!ep.CheckToken(q.token)) return;
  // The consumer id is the key of the update below, so the request stops here without one.
  if (q.consumerid.empty()) {
    algoutils::ReportError("modifyconsumerdetails Invalid consumerid - " + algoutils::Excerpt(q.consumerid));
    return ep.AnswerError("Invalid consumerid.");
  }
  // A consumer joins only a group that exists (as at subscription).
  if (!q.groupid.empty()) {
    auto exists = RegistryCall(q.groupid, zentodb::Op::kGroupExists);
    // Two outcomes are kept apart: a failed call is answered through RegistryFailure, while a
    // group that was looked up and not found is answered with the registry's own reply.
    if (!exists.ok()) return ep.Answer(RegistryFailure(exists.error().text));
    if (exists->verdict == zentodb::Verdict::kNotFound) {
      log::Error("modifyconsumerdetails Invalid Consumer Group - " + algoutils::Excerpt(q.groupid));
      return ep.Answer(exists->reply);
    }
  }
  zentodb::RecordDetails details;
  // One call yields both host and port, and tie assigns them together, so the record never mixes a
  // host from one source with a port from another lookup.
  std::tie(details.Brokerhost, details.Brokerport) =
      registry::HostPortOrBootstrap(q.brokerhost, q.brokerport);
  ep.SetBusy();
  details.Companyname = q.companyname;
  details.Created = zentodb::Rfc3339Now();
  details.Contactname = q.contactname;
  details.Contactemail = q.contactemail;
  details.Location = q.location;
  details.Description = q.description;
  details.Consumerid = q.consumerid;
  details.Groupid = q.groupid;
  auto reply = RegistryCall(q.consumerid, zentodb::Op::kModifyConsumer, details.ToJson());
  if (!reply.ok()) return ep.Answer(RegistryFailure(reply.error().text));
  ep.Answer(reply->reply);
}

}  // namespace zento
