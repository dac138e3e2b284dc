/*
 * Deletes topics from a Kafka cluster and lists them with their partitions, replicas and
 * topic-level settings through librdkafka. Open has to succeed first: it stores the connected
 * handle that DeleteTopic and ListTopicDetails then use without checking. The listing joins two
 * requests, metadata and then configurations, so its two halves can describe slightly different
 * moments. EncodeTopicList needs no connection and turns the gathered records into the JSON
 * answer.
 */
#include "zento/registry/clusteradmin.h"

#include <algorithm>
#include <chrono>

#include "algoutils/json.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"

namespace zento::registry {

namespace {

using kafkaproducer::ErrorText;
using kafkaproducer::EventPtr;
using kafkaproducer::RunAdminRequest;
using kafkaproducer::TopicResultError;

// Lets unique_ptr free the C object with librdkafka's own destroy function, so the early returns
// of DeleteTopic release it too.
struct DeleteTopicDeleter {
  void operator()(rd_kafka_DeleteTopic_t* t) const { rd_kafka_DeleteTopic_destroy(t); }
};
struct ConfigResourceDeleter {
  void operator()(rd_kafka_ConfigResource_t* c) const { rd_kafka_ConfigResource_destroy(c); }
};

constexpr std::chrono::seconds kConnectTimeout{15};
// rd_kafka_metadata takes its timeout as an int of milliseconds, so the chrono constant is
// converted here.
const int kRequestMs =
    static_cast<int>(std::chrono::milliseconds(kafkaproducer::kAdminTimeout).count());

// An entry set for the topic itself. Values the topic inherits from the
// broker's own settings are defaults from the topic's point of view, though
// the cluster reports them as "not default"; brokers that name no source are
// taken at their word.
bool IsTopicsOwnEntry(const rd_kafka_ConfigEntry_t* entry) {
  // This test comes first so that a sensitive entry is dropped whatever its source.
  if (rd_kafka_ConfigEntry_is_sensitive(entry) == 1) return false;
  rd_kafka_ConfigSource_t source = rd_kafka_ConfigEntry_source(entry);
  if (source == RD_KAFKA_CONFIG_SOURCE_UNKNOWN_CONFIG) {
    return rd_kafka_ConfigEntry_is_default(entry) != 1;
  }
  // For example, a retention.ms from the broker's static settings is dropped, while one set on the
  // topic itself has the dynamic topic source and is kept.
  return source == RD_KAFKA_CONFIG_SOURCE_DYNAMIC_TOPIC_CONFIG;
}

}  // namespace

algoutils::Result<std::unique_ptr<RegistryClusterAdmin>> RegistryClusterAdmin::Open(
    const std::string& address, int64_t enabletls) {
  std::vector<std::string> brokers = kafkaproducer::SplitBrokers(address);
  // Empty pieces are removed before the check, so an address that splits into nothing but empty
  // strings ends in kNoBrokers instead of a connection attempt.
  brokers.erase(std::remove(brokers.begin(), brokers.end(), std::string()), brokers.end());
  if (brokers.empty()) return algoutils::Error{kafkaproducer::KafkaErrc::kNoBrokers, "no cluster address"};
  auto handle = kafkaproducer::KafkaHandle::Create(
      RD_KAFKA_PRODUCER, brokers, *kafkaproducer::ConfigFor(enabletls == 1 ? 1 : 0));
  if (!handle.ok()) return handle.error();
  // Creating a librdkafka client does not wait for a broker, so an unreachable cluster only shows
  // up in this wait.
  algoutils::Status up = handle.value()->WaitForCluster(kConnectTimeout);
  if (!up.ok()) return up.error();
  // Built only after the cluster has answered, so an administrator returned by Open has its handle
  // set.
  std::unique_ptr<RegistryClusterAdmin> admin(new RegistryClusterAdmin());
  admin->handle_ = std::move(handle.value());
  return admin;
}

// Sends a request for one topic and reads its one result. A topic the cluster does not know is a
// normal outcome here, kUnknownTopic, and not an error.
algoutils::Result<DeleteOutcome> RegistryClusterAdmin::DeleteTopic(const std::string& topic) {
  rd_kafka_t* rk = handle_->get();
  std::unique_ptr<rd_kafka_DeleteTopic_t, DeleteTopicDeleter> dt(
      rd_kafka_DeleteTopic_new(topic.c_str()));
  rd_kafka_DeleteTopic_t* list[] = {dt.get()};
  auto event = RunAdminRequest(rk, RD_KAFKA_ADMIN_OP_DELETETOPICS,
                          [&](rd_kafka_AdminOptions_t* o, rd_kafka_queue_t* q) {
                            rd_kafka_DeleteTopics(rk, list, 1, o, q);
                          });
  // This error concerns the request as a whole; a refusal of the topic itself arrives inside the
  // result and is read below.
  if (!event.ok()) return event.error();
  size_t count = 0;
  const rd_kafka_topic_result_t** results = rd_kafka_DeleteTopics_result_topics(
      rd_kafka_event_DeleteTopics_result(event->get()), &count);
  // Guards the reads of results[0]. The results belong to the event and are valid only while it
  // lives.
  if (count == 0) return algoutils::Error{kafkaproducer::KafkaErrc::kRefused, "the cluster gave no result"};
  rd_kafka_resp_err_t err = rd_kafka_topic_result_error(results[0]);
  if (err == RD_KAFKA_RESP_ERR_NO_ERROR) return DeleteOutcome::kDeleted;
  if (err == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART) return DeleteOutcome::kUnknownTopic;
  return algoutils::Error{kafkaproducer::CodeOf(err), TopicResultError(results[0])};
}

// Builds one record per topic from the metadata, then fills in the settings. If either request
// fails as a whole, the listing fails; if only one topic's configuration is refused, that topic
// stays in the list with an empty config.
algoutils::Result<std::vector<TopicDetails>> RegistryClusterAdmin::ListTopicDetails() {
  rd_kafka_t* rk = handle_->get();
  const rd_kafka_metadata_t* md = nullptr;
  // The 1 with a null topic asks for all topics of the cluster, not just those this client has
  // used.
  rd_kafka_resp_err_t err = rd_kafka_metadata(rk, 1, nullptr, &md, kRequestMs);
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) return kafkaproducer::KafkaError(err);
  kafkaproducer::MetadataPtr hold(md);

  std::vector<TopicDetails> topics;
  for (int i = 0; i < md->topic_cnt; ++i) {
    const rd_kafka_metadata_topic_t& t = md->topics[i];
    TopicDetails d;
    d.name = t.topic;
    d.partitions = t.partition_cnt;
    // The partition count is tested first because partitions[0] must not be read when the topic
    // came back without partitions.
    d.replication_factor = t.partition_cnt > 0 ? t.partitions[0].replica_cnt : 0;
    for (int p = 0; p < t.partition_cnt; ++p) {
      const rd_kafka_metadata_partition_t& part = t.partitions[p];
      // The broker ids are copied out of the C array, since the records outlive the metadata.
      d.replicas.emplace_back(part.id,
                              std::vector<int32_t>(part.replicas, part.replicas + part.replica_cnt));
    }
    topics.push_back(std::move(d));
  }
  if (topics.empty()) return topics;

  // The C call wants a plain array of pointers, so ownership is kept in a second vector that must
  // live until the request has been made.
  std::vector<std::unique_ptr<rd_kafka_ConfigResource_t, ConfigResourceDeleter>> owned;
  std::vector<rd_kafka_ConfigResource_t*> resources;
  for (const auto& t : topics) {
    owned.emplace_back(rd_kafka_ConfigResource_new(RD_KAFKA_RESOURCE_TOPIC, t.name.c_str()));
    resources.push_back(owned.back().get());
  }
  auto event = RunAdminRequest(rk, RD_KAFKA_ADMIN_OP_DESCRIBECONFIGS,
                          [&](rd_kafka_AdminOptions_t* o, rd_kafka_queue_t* q) {
                            rd_kafka_DescribeConfigs(rk, resources.data(), resources.size(), o, q);
                          });
  if (!event.ok()) return event.error();
  size_t count = 0;
  const rd_kafka_ConfigResource_t** described = rd_kafka_DescribeConfigs_result_resources(
      rd_kafka_event_DescribeConfigs_result(event->get()), &count);
  for (size_t i = 0; i < count; ++i) {
    // A topic deleted since the metadata was read has no configuration.
    if (rd_kafka_ConfigResource_error(described[i]) != RD_KAFKA_RESP_ERR_NO_ERROR) continue;
    const std::string name = rd_kafka_ConfigResource_name(described[i]);
    // Results are matched by name, so nothing depends on the order in which the cluster returns
    // them. The search is linear for each result, so its cost grows with the square of the topic
    // count.
    auto topic = std::find_if(topics.begin(), topics.end(),
                              [&](const TopicDetails& t) { return t.name == name; });
    if (topic == topics.end()) continue;
    size_t entries = 0;
    const rd_kafka_ConfigEntry_t** configs = rd_kafka_ConfigResource_configs(described[i], &entries);
    for (size_t e = 0; e < entries; ++e) {
      if (!IsTopicsOwnEntry(configs[e])) continue;
      const char* value = rd_kafka_ConfigEntry_value(configs[e]);
      // An entry may have a null value, and a std::string must not be built from a null pointer.
      topic->config[rd_kafka_ConfigEntry_name(configs[e])] = value != nullptr ? value : "";
    }
  }
  return topics;
}

std::string EncodeTopicList(const std::vector<TopicDetails>& topics) {
  // std::map of std::string orders keys bytewise, as the answer wants.
  std::map<std::string, const TopicDetails*> by_name;
  // The map points into the caller's vector instead of copying. If a name occurs twice, the later
  // record wins.
  for (const auto& t : topics) by_name[t.name] = &t;
  algoutils::OJson answer = algoutils::OJson::object();
  for (const auto& [name, t] : by_name) {
    algoutils::OJson entry;
    entry["NumPartitions"] = t->partitions;
    entry["ReplicationFactor"] = t->replication_factor;
    if (t->replicas.empty()) {
      entry["ReplicaAssignment"] = nullptr;
    } else {
      std::map<std::string, std::vector<int32_t>> assignment;
      // Partition ids become text keys and sort as text: ids 0, 2 and 10 leave the map as "0",
      // "10", "2".
      for (const auto& [id, brokers] : t->replicas) assignment[std::to_string(id)] = brokers;
      algoutils::OJson replicas = algoutils::OJson::object();
      for (const auto& [id, brokers] : assignment) replicas[id] = brokers;
      entry["ReplicaAssignment"] = std::move(replicas);
    }
    algoutils::OJson config = algoutils::OJson::object();
    for (const auto& [key, value] : t->config) config[key] = value;
    entry["ConfigEntries"] = std::move(config);
    answer[name] = std::move(entry);
  }
  return algoutils::DumpJson(answer);
}

}  // namespace zento::registry
