#pragma once
// Topic administration: the cluster administrator (topics described, listed,
// created, grown and deleted), partition counts, topic creation on the
// configured cluster (with registration) and on another cluster (with
// partition growth).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algoutils/result.h"
#include "kafkaproducer/clientcache.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/kafkaerror.h"

namespace kafkaproducer {

class KafkaHandle;

// One topic as the cluster describes it. A topic the cluster does not know has
// an error (KafkaErrc::kUnknownTopic) and no partitions.
struct TopicDescription {
  std::string name;
  std::optional<algoutils::Error> error;
  int partitions = 0;
  int replication_factor = 0;  // replicas of the first partition; 0 without partitions
};

// The named topics as the cluster describes them, one per name in order, on
// any client of the cluster: a few asked about at once one by one, many in
// the listing of all. Fails when the cluster does not answer.
algoutils::Result<std::vector<TopicDescription>> DescribeTopics(KafkaHandle& client,
                                                               const std::vector<std::string>& topics);

// A topic with its replica assignment and its own configuration entries.
struct TopicDetails {
  std::string name;
  int partitions = 0;
  int replication_factor = 0;
  // Partition id to the broker ids of its replicas, in the cluster's order.
  std::vector<std::pair<int32_t, std::vector<int32_t>>> replicas;
  // The entries set for this topic itself (not inherited, not sensitive).
  std::map<std::string, std::string> config;
};

// The one administration client of the service. It runs on a client of the
// shared cache, so repeated administration of one cluster reuses one
// connection; the client goes back to the cache when the value goes.
class ClusterAdmin {
 public:
  // Fails when no broker of the list answers within `wait`.
  static algoutils::Result<std::unique_ptr<ClusterAdmin>> Open(
      const std::vector<std::string>& brokers, const ClientConfig& config,
      std::chrono::seconds wait = std::chrono::seconds(30), ClientCache& cache = SharedClients());

  algoutils::Result<std::vector<TopicDescription>> DescribeTopics(
      const std::vector<std::string>& topics);
  // Every topic of the cluster with its partition count and replication factor.
  algoutils::Result<std::vector<TopicDescription>> ListTopics();
  // Every topic with its replica assignment and own configuration entries.
  algoutils::Result<std::vector<TopicDetails>> ListTopicDetails();
  // The named topics' ids (Kafka's topic id, in base64), by name: a topic
  // made anew under the same name has another. A topic the cluster does not
  // know, or gives no id, is left out.
  algoutils::Result<std::map<std::string, std::string>> TopicIds(const std::vector<std::string>& topics);
  // KafkaErrc::kTopicExists when the cluster has the topic already. `config`:
  // the topic's own configuration entries ("cleanup.policy", ...).
  algoutils::Status CreateTopic(const std::string& topic, int partitions, int replication,
                                const std::map<std::string, std::string>& config = {});
  algoutils::Status CreatePartitions(const std::string& topic, int total);
  // KafkaErrc::kUnknownTopic when the cluster does not have the topic.
  algoutils::Status DeleteTopic(const std::string& topic);
  // Deletes the partition's messages before `offset` (they are no longer read).
  algoutils::Status DeleteRecordsBefore(const std::string& topic, int32_t partition,
                                        int64_t offset);

  // Whether the client was already open (left by an earlier request).
  bool reused() const { return client_.reused(); }
  KafkaHandle& handle() const { return client_.handle(); }

 private:
  explicit ClusterAdmin(ClientLease client) : client_(std::move(client)) {}
  algoutils::Result<std::vector<TopicDescription>> Metadata(const std::vector<std::string>* only);
  // The controller answers once a change is committed; the broker that
  // serves metadata may show it a moment later. Waits (at most the admin
  // time-out) until metadata shows what the change made.
  void WaitForMetadata(const std::string& topic,
                       const std::function<bool(const TopicDescription&)>& shown);
  void WaitForPartitions(const std::string& topic, int partitions);
  ClientLease client_;
};

// Time the cluster has for one administration request.
inline constexpr std::chrono::seconds kAdminTimeout{10};

// Partitions of the topic on the cluster (kafkaconfig1 for enabletls = 1,
// else kafkaconfig0); 0 for a topic the cluster does not know, -1 when the
// cluster cannot be asked. When it was refused a client for the Kafka client
// thread budget, `refused` (if given) takes the budget's text.
int gettopicpartition(const std::string& topic, int enabletls, const std::string& kafkacluster,
                      std::string* refused = nullptr);
// The same, with why the cluster cannot be asked instead of -1.
algoutils::Result<int> TopicPartitionCount(const std::string& topic, int enabletls, const std::string& kafkacluster);
// What a request answers when a read of `topic` was refused a client for the
// budget (`refused`, the budget's text).
std::string RefusedReadText(const std::string& topic, const std::string& refused);

struct NumPartitions {
  std::optional<algoutils::Error> error;
  int count = -1;     // partitions of the first topic
  std::vector<TopicDescription> descriptions;
};
NumPartitions getnumpartitions(const std::vector<std::string>& topics, ClusterAdmin& cadmin);
// The same on any client of the cluster.
NumPartitions getnumpartitions(const std::vector<std::string>& topics, KafkaHandle& client);

// Registers a newly created topic (topic, bootstrap servers, 1). Start-up
// installs the registry's operation here; until then nothing is registered.
using TopicRegistrar =
    std::function<void(const std::string& topic, const std::string& servers, int active)>;
void SetTopicRegistrar(TopicRegistrar registrar);

// Creates the topic on KAFKA_CONNECT_BOOTSTRAP_SERVERS and registers it when
// it was newly created.
void Createtopiclocal(const std::string& topic, int enabletls, int numpartitions,
                      int replicationfactor);

// 1 created, 0 the cluster has it already (the partitions may have been
// raised to numpartitions when numpartfrom is not -1 and differs; also when
// it refused the creation but describes the topic, as for a login without
// the right to create), -1 no administrator or the cluster refused the
// creation (see the WARN line).
// `topicconfig`: the new topic's own configuration entries. `refusal`, when
// given, receives the cluster's reason when it refused the creation (-1 with
// an administrator that answered).
int Createtopicbroker(const std::string& topic, int numpartfrom, int numpartitions,
                      int replicationfactor, const ClientConfigPtr& config,
                      const std::string& kafkahostport,
                      const std::map<std::string, std::string>& topicconfig = {},
                      std::string* refusal = nullptr);

}  // namespace kafkaproducer
