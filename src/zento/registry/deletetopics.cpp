// "/deletetopics": deletes topics on a cluster and drops their registry
// records. Each topic is answered with what the cluster did.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "algoutils/excerpt.h"
#include "algoutils/itemsummary.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicname.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/registry/common.h"
#include "zento/kafkadeletetopic.h"
#include "zentodb/topiclock.h"

namespace zento {

namespace log = algoutils::log;

namespace {

// The cluster is asked first; the record goes only when the topic is gone
// from the cluster (deleted now, or not there at all), so a refused deletion
// leaves registry and cluster as they were. A failure past the first few
// (`errors`) is only counted: no row, no log line; with `quiet` the registry's
// own lines are counted into `quieted`.
std::optional<algoutils::OJson> DeleteOne(kafkaproducer::ClusterAdmin& admin, const std::string& topic,
                                          algoutils::ItemSummary& errors, std::atomic<size_t>& quieted,
                                          bool quiet) {
  algoutils::OJson row;
  if (topic.empty()) {
    if (!errors.Take()) return std::nullopt;
    row["Topic"] = "";
    row["Deleted"] = false;
    row["ERROR"] = "Topic cannot be empty.";
    return row;
  }
  // A name outside Kafka's rule is refused in its row before the cluster hears of it.
  if (algoutils::Status named = algoutils::CheckTopicName("topic", topic); !named.ok()) {
    if (!errors.Take()) return std::nullopt;
    algoutils::ReportError("deletetopics " + named.error().text);
    row["Topic"] = "Topic " + algoutils::Excerpt(topic) + " not deleted";
    row["Deleted"] = false;
    row["ERROR"] = named.error().text;
    return row;
  }
  const zentodb::TopicNameLock held(topic);
  algoutils::Status outcome = admin.DeleteTopic(topic);
  const bool unknown = !outcome.ok() && outcome.error().code == kafkaproducer::KafkaErrc::kUnknownTopic;
  if (!outcome.ok() && !unknown) {
    if (!errors.Take()) return std::nullopt;
    algoutils::ReportError("deletetopics Cannot delete topic=" + topic + " - " + outcome.error().text);
    row["Topic"] = "Topic " + topic + " not deleted";
    row["Deleted"] = false;
    row["ERROR"] = outcome.error().text;
    return row;
  }
  auto reply = [&] {
    const log::QuietLines registry_lines(quieted, quiet);
    return registry::RegistryCall("TopicId-" + topic, zentodb::Op::kDeleteRecord);
  }();
  if (!unknown) {
    log::Info("deletetopics Topic=" + topic + " deleted from db and Kafka cluster");
    row["Topic"] = "Topic " + topic + " deleted";
    row["Deleted"] = true;
  } else {
    log::Info("deletetopics Topic=" + topic + " does not exist on the Kafka cluster");
    row["Topic"] = "Topic " + topic + " did not exist on the cluster";
    row["Deleted"] = false;
  }
  if (!reply.ok()) {
    if (!errors.Take()) return std::nullopt;
    algoutils::ReportError("deletetopics Cannot delete the registry record of topic=" + topic +
                           " - " + reply.error().text);
    row["ERROR"] = "Cannot open the registry - " + reply.error().text;
  }
  return row;
}

}  // namespace

void CounterStore::deletetopics(ResponseWriter& w, const Request& r) {
  Endpoint ep(RouteOf("/deletetopics"), r, w);
  if (!ep.Start()) return;
  KafkaDeleteTopic q;
  if (!ep.Bound(ep.Binder()
                    .Text("topic", q.topic)
                    .Text("zentotoken", q.token)
                    .Int("enabletls", q.enabletls)
                    .Text("brokerhost", q.brokerhost)
                    .Int("brokerport", q.brokerport))) {
    return;
  }
  if (q.topic.empty()) {
    log::Error("deletetopics Topic cannot be empty");
    return ep.AnswerError("Topic cannot be empty.");
  }
  if (!ep.CheckToken(q.token)) return;
  ep.SetBusy();
  const std::string address = registry::ClusterAddress(q.brokerhost, q.brokerport);
  auto admin = registry::OpenCluster(address, q.enabletls);
  if (!admin.ok()) {
    algoutils::ReportError("deletetopics Cannot connect to Kafka cluster administrator - " +
                           admin.error().text);
    return ep.AnswerError("Cannot connect to Kafka cluster administrator - " + admin.error().text);
  }
  algoutils::OJson answer = algoutils::OJson::array();
  algoutils::ItemSummary errors;
  std::atomic<size_t> quieted{0};
  const std::vector<std::string> topics = algoutils::SplitToStrings(q.topic, ',');
  for (size_t i = 0; i < topics.size(); ++i) {
    if (auto row = DeleteOne(*admin.value(), topics[i], errors, quieted, algoutils::QuietItem(i))) {
      answer.push_back(std::move(*row));
    }
  }
  if (const std::string lines = algoutils::QuietedLines(quieted); !lines.empty()) {
    log::InfoAlways("deletetopics " + lines);
  }
  if (const std::string more = errors.More("topics with an error, not listed one by one"); !more.empty()) {
    algoutils::ReportError("deletetopics " + more);
    answer.push_back(algoutils::OJson{{"ERROR", more}});
  }
  ep.Answer(algoutils::DumpJson(answer));
}

}  // namespace zento
