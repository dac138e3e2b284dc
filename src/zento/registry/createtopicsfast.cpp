// The plain form of topic creation: every topic of the request created and
// registered by its own task on one shared cluster administrator.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "algoutils/excerpt.h"
#include "algoutils/fanout.h"
#include "algoutils/itemsummary.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/settings.h"
#include "algoutils/topicname.h"
#include "kafkaproducer/admin.h"
#include "zento/registry/createtopics.h"
#include "zentodb/topiclock.h"

namespace zento::registry {
namespace {

namespace log = algoutils::log;

constexpr const char* kOp = "createtopicsfast";
constexpr const char* kNotRegistered = "Producerid not found. You can create a topic.";
// Fan-out bound: topics beyond it wait for a free task.
constexpr size_t kMaxTasks = 16;

// The row of a registration: the producer id, or the error text.
algoutils::OJson RegisteredRow(KafkaCreateTopic data, const std::string& topic) {
  auto answer = addtopicinbolt(std::move(data), topic, "", 0, "");
  std::string id = answer.ok() ? answer->reply : "ERROR: " + answer.error().text;
  if (answer.ok() && id.empty()) id = "ERROR: the registry gave no producer id";
  log::Info(std::string(kOp) + " - Custom topic created " + topic + ", producerid=" + id);
  return TopicRow(topic, id);
}

// The topic as the cluster describes it; none when the cluster does not
// have it (or cannot say).
std::optional<kafkaproducer::TopicDescription> DescribedOnce(const std::string& topic,
                                                             kafkaproducer::ClusterAdmin& admin) {
  kafkaproducer::NumPartitions described = kafkaproducer::getnumpartitions({topic}, admin);
  if (described.error || described.descriptions.empty()) return std::nullopt;
  const kafkaproducer::TopicDescription& d = described.descriptions.front();
  if (d.error || d.partitions <= 0) return std::nullopt;
  return d;
}

// A topic the cluster has just said exists may not be in its metadata yet
// (a concurrent creation still in flight): asked again for a few seconds.
std::optional<kafkaproducer::TopicDescription> Described(const std::string& topic,
                                                         kafkaproducer::ClusterAdmin& admin) {
  auto wait = std::chrono::milliseconds(50);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (auto d = DescribedOnce(topic, admin)) return d;
    if (std::chrono::steady_clock::now() + wait > deadline) return std::nullopt;
    std::this_thread::sleep_for(wait);
    wait = std::min(wait * 2, std::chrono::milliseconds(800));
  }
}

// A topic the cluster refused: registered (or answered with its producer id)
// only when the cluster has it already.
algoutils::OJson RefusedRow(KafkaCreateTopic data, const std::string& topic,
                            const algoutils::Error& error, kafkaproducer::ClusterAdmin& admin) {
  log::Warn(std::string(kOp) + " - " + topic + " - " + error.text);
  if (error.code != kafkaproducer::KafkaErrc::kTopicExists) return TopicRow(topic, "ERROR: " + error.text);
  auto known = zentodb::Opendb(zentodb::kStoreFile, topic, zentodb::Op::kProducerIdAsError, "");
  if (!known.ok()) return TopicRow(topic, "ERROR: Database seems to be locked - " + known.error().text);
  if (!known->error) return TopicRow(topic, "ERROR: Database seems to be locked");
  // Registered: answered with its producer id.
  if (known->verdict != zentodb::Verdict::kNotFound) return TopicRow(topic, *known->error);
  // In the cluster but not in the registry (made outside the service, or by
  // a concurrent request that has not registered it yet): registered with
  // the counts the cluster reports.
  auto described = Described(topic, admin);
  if (!described) return TopicRow(topic, "ERROR: " + error.text);
  data.numpartitions = described->partitions;
  data.replicationfactor = std::max(described->replication_factor, 1);
  return RegisteredRow(std::move(data), topic);
}

algoutils::OJson TopicTask(const KafkaCreateTopic& request, const std::string& topic,
                           int64_t numpartitions, int64_t replicationfactor,
                           kafkaproducer::ClusterAdmin& admin) {
  log::Info(std::string(kOp) + " - Starting thread for topic=" + algoutils::Excerpt(topic));
  KafkaCreateTopic copy = request;
  // A name outside Kafka's rule is refused in its row before the cluster hears of it.
  if (algoutils::Status named = algoutils::CheckTopicName("topic", topic); !named.ok()) {
    return TopicRow(algoutils::Excerpt(topic), "ERROR: " + named.error().text);
  }
  const zentodb::TopicNameLock held(topic);
  algoutils::Status created =
      admin.CreateTopic(topic, CountForCluster(numpartitions), CountForCluster(replicationfactor));
  if (!created.ok()) return RefusedRow(std::move(copy), topic, created.error(), admin);
  TakeClusterCounts(copy, topic, admin);
  return RegisteredRow(std::move(copy), topic);
}

}  // namespace

int CountForCluster(int64_t count) {
  return static_cast<int>(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX));
}

void TakeClusterCounts(KafkaCreateTopic& data, const std::string& topic,
                       kafkaproducer::ClusterAdmin& admin) {
  if (data.numpartitions > 0 && data.replicationfactor > 0) return;
  if (auto described = Described(topic, admin)) {
    data.numpartitions = described->partitions;
    data.replicationfactor = described->replication_factor;
  }
}

algoutils::Result<std::string> createtopicsfast(const std::vector<std::string>& brokerAddrs,
                                                const std::vector<std::string>& topics,
                                                const kafkaproducer::ClientConfig& config,
                                                int64_t numpartitions,
                                                int64_t replicationfactor,
                                                const KafkaCreateTopic& data,
                                                http::ResponseWriter& w) {
  auto admin = kafkaproducer::ClusterAdmin::Open(brokerAddrs, config);
  if (!admin.ok()) {
    algoutils::ReportError(std::string(kOp) + " - " + admin.error().text);
    return admin.error();
  }
  std::mutex mutex;
  algoutils::OJson rows = algoutils::OJson::array();  // in the order the tasks finished
  // Past the first few topics, the lines of a topic are counted instead of
  // written, and rows of failures past the first few only counted.
  std::atomic<size_t> quieted{0};
  algoutils::ItemSummary errors;
  algoutils::ParallelFor(topics.size(), kMaxTasks, [&](size_t i) {
    algoutils::OJson row = [&] {
      const log::QuietLines quiet(quieted, algoutils::QuietItem(i));
      return TopicTask(data, topics[i], numpartitions, replicationfactor, **admin);
    }();
    const std::string& id = row["ProducerId"].get_ref<const std::string&>();
    if (id.starts_with("ERROR") && !errors.Take()) return;
    std::lock_guard<std::mutex> lock(mutex);
    rows.push_back(std::move(row));
  });
  if (const std::string lines = algoutils::QuietedLines(quieted); !lines.empty()) {
    log::InfoAlways(std::string(kOp) + " " + lines);
  }
  if (const std::string more = errors.More("topics with an error, not listed one by one"); !more.empty()) {
    log::Warn(std::string(kOp) + " " + more);
    rows.push_back(TopicRow("", "ERROR: " + more));
  }

  std::string answer = algoutils::DumpJson(rows);
  if (log::DebugEnabled()) {
    log::Debug(std::string(kOp) + " ZENTODEBUG=" + algoutils::settings().ZENTODEBUG);
    log::Debug(answer);
  }
  (void)w;
  return answer;
}

}  // namespace zento::registry
