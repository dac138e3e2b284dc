// "/createjointopicstreams": creates a join topic on a cluster and records it
// with the topics it joins.
#include "zento/transport/jointopics.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "algoutils/cleandata.h"
#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "kafkaproducer/admin.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zentodb/records.h"
#include "zentodb/topiclock.h"

namespace zento {
namespace transport {

namespace log = algoutils::log;

// The prefix is empty for topic id -999, so items pass through as split; with id 5, "a,,b" becomes
// "topicid5_a,topicid5_b". Blanks matter only to the emptiness test: an item that has text is
// appended as split, not trimmed.
std::string JoinedTopicsList(const std::string& topicsjoin, int64_t topicid) {
  const std::string prefix = topicid == -999 ? "" : "topicid" + std::to_string(topicid) + "_";
  std::string out;
  for (std::string_view item : algoutils::SplitText(topicsjoin, ',')) {
    // An empty item joins nothing: it is not recorded (nor counted).
    if (algoutils::TrimBlanks(item).empty()) continue;
    if (!out.empty()) out += ',';
    out += prefix + std::string(item);
  }
  return out;
}

// The brackets go on before the cleaning, so that comma-separated objects such as {"a":1},{"b":2}
// reach CleanJsonText as one array; an empty envelope is passed on as [].
std::string JoinedStreamSnapshot(const std::string& envelope) {
  return algoutils::CleanJsonText("[" + envelope + "]");
}

// Works on the text instead of parsing it: the closing bracket is cut off, the receipt object is
// appended and the bracket is put back. With [{"a":1}] the result is [{"a":1},{receipt}]; with []
// it is [{receipt}], without a comma.
std::string ProduceReceipt(const std::string& snapshot, const std::string& createdon,
                           int64_t unixtime, const std::string& partition,
                           const std::string& offset) {
  algoutils::OJson sent;
  sent["Createdon"] = createdon;
  sent["Unixtime"] = unixtime;
  // Text that does not read as an integer becomes -1, so both members stay numbers in the JSON.
  sent["Partition"] = algoutils::ReadInt(partition).value_or(-1);
  sent["Offset"] = algoutils::ReadInt(offset).value_or(-1);
  const std::string object = algoutils::DumpJson(sent);
  // A snapshot too short to hold both brackets, or not ending in one, cannot be extended; the
  // receipt then stands alone as the list.
  if (snapshot.size() < 2 || snapshot.back() != ']') return "[" + object + "]";
  std::string out = snapshot.substr(0, snapshot.size() - 1);
  if (out != "[") out += ',';
  return out + object + "]";
}

// The topic and list to record come from the arguments, not from data.topicname and
// data.topicsjoin: the route passes the list after JoinedTopicsList has filtered and prefixed it.
algoutils::Result<zentodb::Answer> addstreamtopicinbolt(const KafkaCreateJoinStream& data,
                                                        const std::string& topic,
                                                        const std::string& topicsjoin,
                                                        int64_t /*port*/,
                                                        const std::string& /*microservice*/) {
  // The port and microservice belong to QUILD servers, which join topics have none of.
  log::Info("addstreamtopicinbolt");
  auto [host, hostport] = HostPortOrBootstrap(data.brokerhost, data.brokerport);
  zentodb::JoinTopicRegistration r;
  r.Companyname = data.companyname;
  r.Brokerhost = host;
  r.Brokerport = hostport;
  r.Created = zentodb::Rfc3339Now();
  // The trimmed name is also what Opendb receives below, so the record and the call carry the same
  // name.
  r.Algotopic = std::string(algoutils::TrimBlanks(topic));
  r.Algotopicstojoin = std::string(algoutils::TrimBlanks(topicsjoin));
  r.Replicationfactor = data.replicationfactor;
  r.Partitions = data.numpartitions;
  r.Contactname = data.contactname;
  r.Contactemail = data.contactemail;
  r.Location = data.location;
  r.Description = data.description;
  return zentodb::Opendb(zentodb::kStoreFile, r.Algotopic, 52, r.ToJson());
}

}  // namespace transport

namespace {

std::string Line(const std::string& text) { return "createjointopicstreams " + text; }

// The items of a topics-to-join list that name something: empty (or blank)
// items do not count toward the two a join needs.
size_t JoinedItems(std::string_view topicsjoin) {
  // Uses the same blank test as JoinedTopicsList, so the count equals the number of items that get
  // recorded: "a, ,b" gives 2.
  size_t n = 0;
  for (std::string_view item : algoutils::SplitText(topicsjoin, ',')) {
    if (!algoutils::TrimBlanks(item).empty()) ++n;
  }
  return n;
}

bool Complete(const transport::KafkaCreateJoinStream& d) {
  return !d.topicname.empty() && !d.topicsjoin.empty() && !d.companyname.empty() &&
         !d.contactname.empty() && !d.contactemail.empty() && !d.description.empty() &&
         !d.location.empty();
}

}  // namespace

// Runs in a fixed order: request checks, cluster connection, topic creation, registry record,
// answer. The record is written only once the topic exists on the cluster, and a step that fails
// returns before the next one runs.
void CounterStore::createjointopicstreams(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/createjointopicstreams"), r, w);
  if (!ep.Start()) return;
  transport::KafkaCreateJoinStream d;
  ParamBinder binder = ep.Binder();
  binder.Text("brokerhost", d.brokerhost)
      .Int("brokerport", d.brokerport)
      .Text("topicname", d.topicname)
      .Text("topicstojoin", d.topicsjoin)
      .Int("numpartitions", d.numpartitions)
      .Int("replicationfactor", d.replicationfactor)
      .Text("zentotoken", d.token)
      .Text("companyname", d.companyname)
      .Text("contactname", d.contactname)
      .Text("contactemail", d.contactemail)
      .Text("description", d.description)
      .Text("location", d.location)
      .Int("enabletls", d.enabletls)
      .Int("topicid", d.topicid);
  if (!ep.Bound(binder)) return;
  if (!ep.CheckToken(d.token)) return;
  if (!ep.TlsGuard(d.enabletls)) return;
  if (!Complete(d)) {
    algoutils::log::Error(Line("Data entry"));
    ep.AnswerError(
        "Topicname, topicsjoin, company name, contactname, contactemail, location, "
        "description,replicationfactor,number of partitions must be specified.");
    return;
  }
  // The join topic's name as given: a name with blanks is refused, never
  // trimmed into another topic (which this route would make a join topic).
  // With a topic id the topics to join are sub-topics of records, not
  // topics; an empty item joins nothing.
  if (!ep.CheckTopics({{"topicname", d.topicname},
                       {"topicstojoin", d.topicid == -999 ? algoutils::TrimBlanks(d.topicsjoin) : "", true, true}})) {
    return;
  }
  if (JoinedItems(d.topicsjoin) < 2) {
    return ep.Fail("Topics to join must be minimum of 2 topics",
                   "Topics to join must be minimum of 2 topics.");
  }
  // The bounds make the narrowing casts to int at CreateTopic lossless: the fields are int64_t,
  // and a value such as 4294967297 would otherwise wrap to 1. The replica limit is 32767, as Kafka
  // carries that count in 16 bits.
  if (d.numpartitions < 1 || d.numpartitions > INT32_MAX || d.replicationfactor < 1 ||
      d.replicationfactor > INT16_MAX) {
    return ep.Fail("numpartitions and replicationfactor must be positive",
                   "numpartitions and replicationfactor must be positive whole numbers.");
  }
  const std::string joined = transport::JoinedTopicsList(d.topicsjoin, d.topicid);
  ep.SetBusy();
  algoutils::log::Info(Line("- Custom topic"));

  const std::string cluster = ClusterAddress(d.brokerhost, d.brokerport);
  auto admin = kafkaproducer::ClusterAdmin::Open(kafkaproducer::SplitBrokers(cluster),
                                                 *kafkaproducer::ConfigFor(static_cast<int>(d.enabletls)));
  if (!admin.ok()) {
    algoutils::ReportError(Line("- ERROR: " + admin.error().text));
    ep.AnswerError("Cannot connect to the Kafka cluster " + algoutils::Excerpt(cluster) + ": " +
                   admin.error().text);
    return;
  }
  // Held until the handler returns, so the creation and the registry write for this name happen
  // under one hold; the connection above is opened before it is taken.
  const zentodb::TopicNameLock held(d.topicname);
  algoutils::Status created = (*admin)->CreateTopic(
      d.topicname, static_cast<int>(d.numpartitions), static_cast<int>(d.replicationfactor));
  // A topic that already exists is not a failure here: the handler goes on, so a repeated request
  // can still write or update the record.
  if (!created.ok() && created.error().code != kafkaproducer::KafkaErrc::kTopicExists) {
    // The cluster did not make the topic (too many replicas for its brokers,
    // a bad name, no answer): a record would point sends at nothing.
    algoutils::ReportError(Line("- ERROR: " + created.error().text));
    ep.AnswerError("Cannot create topic " + d.topicname + ": " + created.error().text);
    return;
  }
  if (!created.ok()) algoutils::log::Warn("createjointopicstreams: " + created.error().text);

  auto recorded = transport::addstreamtopicinbolt(d, d.topicname, joined, 0, "");
  // The topic stays on the cluster when this fails; a repeated request then gets past the creation
  // as an existing topic.
  if (!recorded.ok()) {
    algoutils::ReportError(Line("Cannot record the join topic - " + recorded.error().text));
    ep.AnswerError("Cannot record the join topic " + d.topicname + ": " + recorded.error().text);
    return;
  }
  // The error here carries the producer id kept by an existing record, not a failure; a store that
  // could not be used was answered above.
  const std::string producerid = recorded->error ? *recorded->error : recorded->reply;
  algoutils::OJson answer;
  answer["Topic"] = d.topicname;
  answer["Topicstojoin"] = joined;
  answer["ProducerId"] = producerid;
  algoutils::log::Info(Line("- Custom topic created " + d.topicname + " TOPIC POINTS TO=" +
                            algoutils::Excerpt(joined) + ", producerid=" + producerid));
  ep.Answer(algoutils::DumpJson(answer));
}

}  // namespace zento
