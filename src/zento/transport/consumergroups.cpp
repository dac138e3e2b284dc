// The consumer-group routes: "/createconsumergroup" registers a group for
// registered topics once it has joined the cluster, and
// "/consumergroupconsumefromtopic" reads one of the group's topics through
// the group for a bounded time.
#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicname.h"
#include "kafkaconsumer/formats.h"
#include "kafkaconsumer/groupoffsets.h"
#include "kafkaconsumer/groupreader.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/kafkaerror.h"
#include "usage/usagefiles.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/transport/kafkaconsume.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"
#include "zentodb/rights.h"

namespace zento {

namespace log = algoutils::log;
using zentodb::Op;

namespace {

// The request record of "/createconsumergroup".
struct KafkaConsumerGroup {
  std::string brokerhost;
  int64_t brokerport = 0;
  std::string token;
  std::string topic;  // one topic or several separated by ","
  std::string companyname;
  std::string contactname;
  std::string contactemail;
  std::string description;
  std::string location;
  // The group id is formed from this as "GroupId-" plus the name, and the registration is stored
  // under that id.
  std::string groupname;
  int64_t enabletls = 0;
};

// How long the one join of a new group may take.
constexpr std::chrono::seconds kJoinTimeout{15};
// The longest read through a group; also keeps the read's deadline far from
// the clock's range.
constexpr int64_t kLongestReadMs = 3600 * 1000;

// Runs one operation on the store file. What bkname holds depends on the operation: the bare group
// name for kGroupNameTaken, "TopicId-" plus the topic for kTopicExists, the group id for the
// others. Callers have two outcomes to test: an error means the operation could not be carried
// out, while the reply of a successful result carries the store's own answer, which for the checks
// is a refusal when it is not empty.
algoutils::Result<zentodb::Answer> Registry(const std::string& bkname, Op operation,
                                            const std::string& request = "") {
  return zentodb::Opendb(zentodb::kStoreFile, bkname, operation, request);
}

// A store that cannot be opened is logged and answered alike on every way.
void RegistryFailed(Endpoint& ep, const algoutils::Error& e) {
  ep.Fail("- " + e.text, "Cannot open the registry - " + e.text);
}

// The member of the join connects as the dialers say; without one, with the
// client's defaults.
kafkaproducer::ClientConfigPtr JoinConfig(int64_t enabletls) {
  // dialer refers into the object configs points to, so configs has to stay in scope until the
  // client config is built.
  auto configs = kafkaproducer::startupconfigs();
  const auto& dialer = enabletls == 1 ? configs->dialer1 : configs->dialer0;
  return dialer ? kafkaproducer::ConfigFromDialer(*dialer)
                : std::make_shared<kafkaproducer::ClientConfig>();
}

// {"LastOffset":0,"BytesRead":n,"Groupid":...,"TopicReads":[...]}, where n
// is the length of the answer without the digits of n.
struct GroupReadAnswer {
  std::string text;
  int64_t bytesread = 0;
};
// Builds the text in two halves around the byte count, so that the count can be taken before its
// digits exist. With groupid "g" and jsonb "{}," the head is 28 bytes and the tail 33, so
// BytesRead is 61 while the whole text is 63 bytes long.
GroupReadAnswer AnswerOfRead(const std::string& groupid, const std::string& jsonb) {
  std::string reads = "[";
  // jsonb carries one character too many at its end, which is dropped so that the closing bracket
  // follows the last record directly. An empty jsonb gives "[]".
  if (!jsonb.empty()) reads.append(jsonb, 0, jsonb.size() - 1);
  reads += "]";
  const std::string head = R"({"LastOffset":0,"BytesRead":)";
  const std::string tail = ",\"Groupid\":" + algoutils::JsonQuote(groupid) + ",\"TopicReads\":" + reads + "}";
  const auto bytesread = static_cast<int64_t>(head.size() + tail.size());
  return {head + std::to_string(bytesread) + tail, bytesread};
}

// Compares whole names, not substrings: for the group topics "orders,pay" the topic "pay" matches
// and "order" does not.
bool IsGroupTopic(const std::string& grouptopics, const std::string& topic) {
  const auto topics = algoutils::SplitToStrings(grouptopics, ',');
  return std::find(topics.begin(), topics.end(), topic) != topics.end();
}

}  // namespace

// Goes from the cheapest check to the costliest: request fields, name rules, store lookups, then
// the join on the cluster, with the store written last. Every step that fails answers the request
// itself and returns, so a group that is refused or cannot join leaves no record behind.
void CounterStore::createconsumergroup(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/createconsumergroup"), r, w);
  if (!ep.Start()) return;
  KafkaConsumerGroup q;
  if (!ep.Bound(ep.Binder()
                    .Text("brokerhost", q.brokerhost)
                    .Int("brokerport", q.brokerport)
                    .Text("zentotoken", q.token)
                    .Text("topic", q.topic)
                    .Text("companyname", q.companyname)
                    .Text("contactname", q.contactname)
                    .Text("contactemail", q.contactemail)
                    .Text("description", q.description)
                    .Text("location", q.location)
                    .Text("groupname", q.groupname)
                    .Int("enabletls", q.enabletls))) {
    return;
  }
  if (!ep.CheckToken(q.token)) return;
  if (q.groupname.empty() || q.topic.empty() || q.companyname.empty()) {
    log::Error("createconsumergroup Data entry.");
    return ep.AnswerError("Please enter topic, groupname, companyname");
  }
  if (!ep.TlsGuard(q.enabletls)) return;
  // A name outside Kafka's rule is an invalid topic before anything is asked.
  for (const std::string& topic : algoutils::SplitToStrings(q.topic, ',')) {
    // The name has to pass here before it becomes part of a store key below. It also lets the
    // later "Invalid topic" answer show the name in full, where this one shows an excerpt.
    if (!algoutils::IsTopicName(topic)) {
      const std::string invalid = "Invalid topic:" + algoutils::Excerpt(topic);
      log::Error("createconsumergroup " + invalid);
      return ep.AnswerError(invalid + " - " + std::string(algoutils::kTopicNameRule));
    }
  }
  auto taken = Registry(q.groupname, Op::kGroupNameTaken);
  if (!taken.ok()) return RegistryFailed(ep, taken.error());
  // A reply that is not empty means the name is taken, and it is already the text to send to the
  // client.
  if (!taken->reply.empty()) {
    log::Warn("createconsumergroup Group already exists:" + algoutils::Excerpt(q.groupname));
    return ep.Answer(taken->reply);
  }
  ep.SetBusy();

  // The cluster address is formed from the host and port as the request gave them, so this line
  // must stay ahead of the next one, which overwrites both. The replaced values go only into the
  // registration record.
  const std::string cluster = ClusterAddress(q.brokerhost, q.brokerport);
  std::tie(q.brokerhost, q.brokerport) = HostPortOrBootstrap(q.brokerhost, q.brokerport);
  const std::string groupid = "GroupId-" + q.groupname;
  const std::vector<std::string> topics = algoutils::SplitToStrings(q.topic, ',');
  if (q.enabletls == 1) log::Info("createconsumergroup SSL/TLS enabled");
  // Every topic is checked before anything is written or joined.
  for (const std::string& topic : topics) {
    auto known = Registry("TopicId-" + topic, Op::kTopicExists);
    if (!known.ok()) return RegistryFailed(ep, known.error());
    // An empty reply means the topic is registered; any text is a refusal. The first unknown topic
    // ends the request.
    if (!known->reply.empty()) {
      log::Error("createconsumergroup Invalid topic:" + topic);
      return ep.AnswerError("Invalid topic:" + topic);
    }
  }

  // The group is registered only once it has joined the cluster.
  algoutils::Status joined = kafkaconsumer::JoinGroupOnce(
      groupid, kafkaproducer::SplitBrokers(cluster), topics, *JoinConfig(q.enabletls), kJoinTimeout);
  if (!joined.ok()) {
    // A client configuration that cannot be used is answered with its own text, since the cluster
    // is not the cause; other join failures name the group and the cluster.
    if (joined.error().code == kafkaproducer::KafkaErrc::kBadConfiguration) {
      return ep.Fail("- " + joined.error().text, "Creating topic:" + joined.error().text);
    }
    return ep.Fail("- " + joined.error().text,
                   "Cannot join the consumer group " + algoutils::Excerpt(groupid) + " on the cluster " +
                       algoutils::Excerpt(cluster) + ": " + joined.error().text);
  }

  zentodb::GroupRegistration g;
  g.Companyname = q.companyname;
  g.Brokerhost = q.brokerhost;
  g.Brokerport = q.brokerport;
  g.Created = kafkaconsumer::FormatGenerated(algoutils::SystemClock().now());
  // The topics are kept as the one comma-separated text of the request, not as a list.
  g.Algotopic = q.topic;
  g.Contactname = q.contactname;
  g.Contactemail = q.contactemail;
  g.Location = q.location;
  g.Description = q.description;
  g.Groupname = q.groupname;
  g.Groupid = groupid;
  auto written = Registry(groupid, Op::kCreateGroup, g.ToJson());
  if (!written.ok()) {
    return ep.Fail("- " + written.error().text, "Error creating group with Groupid:" + algoutils::Excerpt(groupid));
  }

  log::Info("createconsumergroup GROUP - Success. Groupid=" + algoutils::Excerpt(groupid) +
            " Groupname=" + algoutils::Excerpt(q.groupname) + " Topic(s)=" + algoutils::Excerpt(q.topic));
  algoutils::OJson answer;
  answer["Status"] = "Group created";
  answer["Groupid"] = groupid;
  answer["Groupname"] = q.groupname;
  answer["Topic"] = q.topic;
  ep.Answer(algoutils::DumpJson(answer));
}

// Checks the request, then the group in the store (registered, active, owner of the topic), and
// only then turns to Kafka. There the partition count comes first, since the offset calls need it,
// and the offsets must be in the consumer before the group reader runs. The reader leaves its
// records in the consumer, from which the answer is built.
void CounterStore::consumergroupconsumefromtopic(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/consumergroupconsumefromtopic"), r, w);
  if (!ep.Start()) return;
  transport::KafkaConsume q;
  q.delay = 100;  // time limit of the read in milliseconds
  q.offset = -1;  // no start offset of its own
  q.partition = -1;
  if (!ep.Bound(ep.Binder()
                    .Text("groupid", q.groupid)
                    .Text("brokerhost", q.brokerhost)
                    .Int("brokerport", q.brokerport)
                    .Int("delay", q.delay)
                    .Int("rollbackoffset", q.rollback)
                    .Text("topic", q.topic)
                    .Int("offset", q.offset)
                    .Int("partition", q.partition)
                    .Text("protocol", q.protocol)
                    .Text("zentotoken", q.token)
                    .Text("consumerid", q.consumerid)
                    .Text("companyname", q.companyname)
                    .Int("enabletls", q.enabletls)
                    .Text("preprocesstype", q.preprocesstype))) {
    return;
  }
  if (!ep.CheckToken(q.token)) return;
  if (q.groupid.empty() || q.topic.empty() || q.companyname.empty()) {
    log::Error("consumergroupconsumefromtopic Data entry ");
    return ep.AnswerError("groupid, topic, company name must be specified.");
  }
  if (!ep.CheckTopics({{"topic", q.topic}}) || !ep.TlsGuard(q.enabletls)) return;
  auto group = Registry(q.groupid, Op::kGroupExists);
  if (!group.ok()) return RegistryFailed(ep, group.error());
  // As in the other route, a reply with text is a refusal and goes to the client unchanged.
  if (!group->reply.empty()) {
    algoutils::ReportWarn("CONSUMER GROUP - Invalid Consumer Group");
    return ep.Answer(group->reply);
  }
  // A group can be registered and still not be active, so this is asked separately; only 0 stops
  // the read.
  if (zentodb::checkgroupactive(q.groupid) == 0) {
    algoutils::ReportWarn("CONSUMER GROUP not active");
    return ep.AnswerError("Consumer group not active or does not exist.");
  }
  auto grouptopics = Registry(q.groupid, Op::kTopicOfGroup);
  if (!grouptopics.ok()) return RegistryFailed(ep, grouptopics.error());
  // Here the reply is data, not a refusal: the topics of the group, separated by commas. An empty
  // reply therefore matches no topic.
  if (!IsGroupTopic(grouptopics->reply, q.topic)) {
    const std::string group_shown = algoutils::Excerpt(q.groupid);
    log::Warn("consumergroupconsumefromtopic Topic " + q.topic + " is not a topic of " + group_shown);
    return ep.AnswerError("Topic " + q.topic + " is not one of the topics of the consumer group " +
                          group_shown + ".");
  }
  if (q.rollback < 0) {
    log::Error("consumergroupconsumefromtopic Negative rollbackoffset");
    return ep.AnswerError("rollbackoffset must be 0 or more.");
  }
  ep.SetBusy();
  const std::string cluster = ClusterAddress(q.brokerhost, q.brokerport);
  // Any value other than 1 becomes 0, so the partition lookup, the offset calls and the client
  // config below all work with the same setting.
  const int enabletls = q.enabletls == 1 ? 1 : 0;

  kafkaconsumer::Consumer c;
  c.useroffset = q.offset;
  c.consumerid = q.consumerid;
  c.groupid = q.groupid;
  c.rollback = q.rollback;
  c.topic = q.topic;
  c.preprocesstype = q.preprocesstype;
  std::string refused;
  const int partitions = kafkaproducer::gettopicpartition(q.topic, enabletls, cluster, &refused);
  // Only a refusal text ends the request here. The partition count itself is passed on unchecked
  // to the offset calls, whose empty result is answered below.
  if (!refused.empty()) {
    const std::string text = kafkaproducer::RefusedReadText(q.topic, refused);
    return ep.Fail(text, text);
  }
  auto parr = kafkaconsumer::setupgroupoffsetcalls(partitions, q.rollback, enabletls, cluster, q.topic);
  if (!parr) {
    algoutils::ReportError("consumergroupconsumefromtopic Cannot open client");
    return ep.Answer(R"({"Error":"consumergroupconsumefromtopic Cannot open client"})");
  }
  // The offsets are moved into the consumer, so parr must not be read after this line.
  c.parr = std::move(*parr);

  // A delay of -5 becomes 0 and one of 7200000 becomes 3600000, so an odd value shortens the read
  // instead of failing the request.
  const auto delay = std::chrono::milliseconds(std::clamp<int64_t>(q.delay, 0, kLongestReadMs));
  (void)kafkaconsumer::groupreader(c, cluster, q.topic, *kafkaproducer::ConfigFor(enabletls), q.groupid,
                                   delay);
  // What was read is judged by c.jsonb alone, as the reader's return value is dropped. A read
  // without records skips this log line and still gets a regular answer, with an empty TopicReads
  // list.
  if (!c.jsonb.empty()) {
    log::Info("consumergroupconsumefromtopic Success reading message(s): " + std::to_string(c.jsonb.size()) +
              " bytes read");
  }
  const GroupReadAnswer answer = AnswerOfRead(q.groupid, c.jsonb);
  ep.Answer(answer.text);
  if (log::DebugEnabled()) {
    log::Debug("consumergroupconsumefromtopic ZENTODEBUG=" + algoutils::settings().ZENTODEBUG);
    log::Plain(algoutils::Excerpt(answer.text));
  }
  // Accounts for the size of the answer rather than of the messages alone, so a read without
  // records still counts the JSON around the empty list: 59 bytes for groupid "g".
  usage::StartReadAccounting(q.consumerid, 0, q.topic, answer.bytesread, ep.client());
}

}  // namespace zento
