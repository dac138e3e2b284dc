#pragma once
// KafkaDeleteTopic: the request record of topic activation, deletion, listing
// and batch activation. Replication between clusters and the alert endpoints
// bind it too, each only the fields of its own parameter table; a field no
// route binds keeps its start value.
#include <cstdint>
#include <string>

namespace zento {

struct KafkaDeleteTopic {
  std::string brokerhost;  // cluster host; empty: the bootstrap servers
  int64_t brokerport = 0;
  std::string topic;  // one topic, or comma-separated topics for deletion
  std::string token;  // "zentotoken"
  std::string cids;   // comma-separated consumer ids or topics
  int64_t enabletls = 0;
  // Replication between clusters: per-broker values joined by ":" (or ",").
  std::string enabletlsfrom;
  std::string enabletlsto;
  std::string replicationfactorfrom;
  std::string replicationfactorto;
  std::string compressionfrom;
  std::string compressionto;
  std::string saslfrom;
  std::string saslto;
  int64_t rollbackoffset = 0;
  int64_t maintainmessagepartition = 1;
  std::string brokerlistfrom;
  std::string brokerlistto;
  std::string topiclist;
  std::string brokercloudusernamepassfrom;
  std::string brokercloudusernamepassto;
  std::string auditlogname;
  std::string servicenamefrom;
  std::string servicenameto;
  std::string partitions;
  int64_t changepartitionperc = 0;
  int64_t changereplication = 0;
  std::string topicfilter;  // "filter"
};

}  // namespace zento
