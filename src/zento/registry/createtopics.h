#pragma once
// Topic creation: "/createtopics" creates topics on a cluster and registers
// each in the registry, which gives it a producer id. The plain form names
// the topics; the QUILD form takes them from a QUILD server's algorithm list.
// Also the registry writer of topics.
#include <cstdint>
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/result.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "zento/binder.h"
#include "zento/http/response.h"
#include "zentodb/opendb.h"

namespace zento::registry {

// The request record of "/createtopics".
struct KafkaCreateTopic {
  std::string brokerhost;
  int64_t brokerport = 0;
  std::string token;
  std::string quildalgoserver;  // with its scheme; empty for the plain form
  int64_t quildport = 0;
  std::string quildmicroservice;
  std::string quildtoken;
  std::string topic;  // comma-separated in the plain form
  int64_t replicationfactor = 3;
  int64_t numpartitions = 3;
  std::string companyname;
  std::string contactname;
  std::string contactemail;
  std::string description;
  std::string location;
  std::string dependentvariable;
  std::string independentvariables;
  int64_t enabletls = 0;
  std::string quildalgokey;
  int64_t timedelay = 0;  // not bound by the route

  // Binds the route's parameters in the order of the record.
  ParamBinder& Bind(ParamBinder& b);
};

// One entry of a QUILD algorithm list (keys matched without regard to case).
struct TopicStruct {
  int64_t Topic = 0;
  std::string Name;
  std::string DependentVariable;
  std::string IndependentVariables;
};
// The entries of a JSON array; anything else gives none.
std::vector<TopicStruct> ParseAlgorithmList(const std::string& text);

// {"Topic":topic,"ProducerId":id-or-error}
algoutils::OJson TopicRow(const std::string& topic, const std::string& producerid);

// Creates the topics on the cluster, one task per topic, registers each and
// answers "[" rows "]" in the order the tasks finished. A topic the cluster
// already has is answered with its registered producer id (registered now,
// with the counts the cluster reports, when the registry lacks it); any other
// refusal, of a name or of the counts, is an error in its row. -1 leaves a
// count to the cluster. The error is the cluster's when no administrator
// could be opened.
algoutils::Result<std::string> createtopicsfast(const std::vector<std::string>& brokerAddrs,
                                                const std::vector<std::string>& topics,
                                                const kafkaproducer::ClientConfig& config,
                                                int64_t numpartitions, int64_t replicationfactor,
                                                const KafkaCreateTopic& data,
                                                http::ResponseWriter& w);

// A count of the request as the Kafka library takes it (an int): values
// beyond that range become its nearest end, which the library refuses, so a
// huge count is never cut down to one that works.
int CountForCluster(int64_t count);

// A topic created with a count left to the cluster (-1) is recorded with the
// counts the cluster chose.
void TakeClusterCounts(KafkaCreateTopic& data, const std::string& topic,
                       kafkaproducer::ClusterAdmin& admin);

// Registers the topic (registry operation 51). The reply is the topic's
// producer id, new or, for a topic already registered, the existing one (then
// also the answer's error). The Result fails when the store cannot be used.
algoutils::Result<zentodb::Answer> addtopicinbolt(KafkaCreateTopic data, std::string topic,
                                                  const std::string& quildalgoserver, int64_t port,
                                                  const std::string& microservice);

}  // namespace zento::registry
