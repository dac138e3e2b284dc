#pragma once
// The cluster administration that the registry endpoints need beyond topic
// creation and partition counts: deleting topics, and listing every
// topic with its replica assignment and its own configuration entries. One
// connection per request, closed when the value goes.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algoutils/result.h"
#include "kafkaproducer/handle.h"

namespace zento::registry {

// One topic as the cluster describes it.
struct TopicDetails {
  std::string name;
  int partitions = 0;
  int replication_factor = 0;  // replicas of the first partition; 0 without partitions
  // Partition id to the broker ids of its replicas, in the cluster's order.
  std::vector<std::pair<int32_t, std::vector<int32_t>>> replicas;
  // The topic's own entries: set for this topic, not sensitive.
  std::map<std::string, std::string> config;
};

enum class DeleteOutcome { kDeleted, kUnknownTopic };

class RegistryClusterAdmin {
 public:
  // Connects to the cluster address ("host:port,host:port") with the TLS
  // client configuration for enabletls 1, else the plain one. Fails when the
  // address is empty or no broker answers.
  static algoutils::Result<std::unique_ptr<RegistryClusterAdmin>> Open(const std::string& address,
                                                                       int64_t enabletls);

  algoutils::Result<DeleteOutcome> DeleteTopic(const std::string& topic);
  algoutils::Result<std::vector<TopicDetails>> ListTopicDetails();

 private:
  std::unique_ptr<kafkaproducer::KafkaHandle> handle_;
};

// The topic list answer: one object keyed by topic name in byte order, each
// value {"NumPartitions","ReplicationFactor","ReplicaAssignment","ConfigEntries"}.
std::string EncodeTopicList(const std::vector<TopicDetails>& topics);

}  // namespace zento::registry
