#pragma once
// Topic administration: partition counts, topic creation on the configured
// cluster (with registration) and on another cluster (with partition growth).
// Each helper opens a cluster administrator for the call and closes it on
// every way out.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algoutils/result.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/handle.h"

namespace kafkaproducer {

// Submits one administration request on the handle and waits for its result
// event (at most the admin time-out); a request-level error is an error.
algoutils::Result<EventPtr> RunAdminRequest(
    rd_kafka_t* rk, rd_kafka_admin_op_t op,
    const std::function<void(rd_kafka_AdminOptions_t*, rd_kafka_queue_t*)>& submit);

// The error text of one topic's result.
std::string TopicResultError(const rd_kafka_topic_result_t* result);

// One topic as the cluster describes it. A topic the cluster does not know has
// an error code and no partitions.
struct TopicDescription {
  std::string name;
  int error_code = 0;
  std::string error;
  int partitions = 0;
  int replication_factor = 0;
};

class ClusterAdmin {
 public:
  // Fails when no broker of the list answers.
  static algoutils::Result<std::unique_ptr<ClusterAdmin>> Open(
      const std::vector<std::string>& brokers, const ClientConfig& config);

  algoutils::Result<std::vector<TopicDescription>> DescribeTopics(
      const std::vector<std::string>& topics);
  // Every topic of the cluster with its partition count and replication factor.
  algoutils::Result<std::vector<TopicDescription>> ListTopics();
  algoutils::Status CreateTopic(const std::string& topic, int partitions, int replication);
  algoutils::Status CreatePartitions(const std::string& topic, int total);

 private:
  algoutils::Result<std::vector<TopicDescription>> Metadata(const std::vector<std::string>* only);
  void WaitForPartitions(const std::string& topic, int partitions);
  std::unique_ptr<KafkaHandle> handle_;
};

// Time the cluster has for one administration request.
inline constexpr std::chrono::seconds kAdminTimeout{10};

// Partitions of the topic on the cluster (kafkaconfig1 for enabletls = 1,
// else kafkaconfig0); 0 for a topic the cluster does not know, -1 when the
// cluster cannot be asked.
int gettopicpartition(const std::string& topic, int enabletls, const std::string& kafkacluster);

struct NumPartitions {
  std::optional<algoutils::Error> error;
  int count = -1;     // partitions of the first topic
  std::vector<TopicDescription> descriptions;
};
NumPartitions getnumpartitions(const std::vector<std::string>& topics, ClusterAdmin& cadmin);

// Registers a newly created topic (topic, bootstrap servers, 1). Start-up
// installs the registry's operation here; until then nothing is registered.
using TopicRegistrar =
    std::function<void(const std::string& topic, const std::string& servers, int active)>;
void SetTopicRegistrar(TopicRegistrar registrar);

// Creates the topic on KAFKA_CONNECT_BOOTSTRAP_SERVERS and registers it when
// it was newly created.
void Createtopiclocal(const std::string& topic, int enabletls, int numpartitions,
                      int replicationfactor);

// 1 created, 0 refused (the partitions may have been raised to numpartitions
// when numpartfrom is not -1 and differs), -1 no administrator.
int Createtopicbroker(const std::string& topic, int numpartfrom, int numpartitions,
                      int replicationfactor, const ClientConfigPtr& config,
                      const std::string& kafkahostport);

}  // namespace kafkaproducer
