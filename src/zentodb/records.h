#pragma once
// Zentocompany: the records that callers fill and send to Opendb as the
// registry request object, one layout per operation. ToJson() writes the
// record with the keys named exactly as the fields and an indent of one blank.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zentodb {

// Operation 5: register a consumer.
struct ConsumerRegistration {
  std::string Brokerhost;
  int64_t Brokerport = 0;
  std::string Created;
  std::string Companyname, Contactname, Contactemail, Location, Description;
  std::string Algotopic;
  std::string Groupid, Grouptopic, Producerid;
  std::string ToJson() const;
};

// Operation 51: register a topic.
struct TopicRegistration {
  std::string Companyname, Brokerhost;
  int64_t Brokerport = 0;
  std::string Created, Algotopic;
  int64_t Replicationfactor = 0, Partitions = 0;
  std::string Contactname, Contactemail, Location, Description;
  std::string Quildalgoserver, Quildmicroservice, Dependentvariable, Independentvariables;
  int64_t Quildport = 0;
  std::string Quildalgokey, Quildtoken;
  std::string ToJson() const;
};

// Operation 52: register a join topic, or replace the topics it joins.
struct JoinTopicRegistration {
  std::string Companyname, Brokerhost;
  int64_t Brokerport = 0;
  std::string Created, Algotopic, Algotopicstojoin;
  int64_t Replicationfactor = 0, Partitions = 0;
  std::string Contactname, Contactemail, Location, Description;
  std::string ToJson() const;
};

// Operation 13.
struct ProducerCheck {
  std::string Producerid;
  std::string ToJson() const;
};

// Operation 7.
struct ConsumerCheck {
  std::string Consumerid, Topic;
  std::string ToJson() const;
};

// Operation 6: Reinstate 0 suspends, any other value reinstates.
struct ConsumerReinstate {
  std::string Consumerid;
  int64_t Reinstate = 0;
  std::string Brokerhost;
  int64_t Brokerport = 0;
  std::string Created;
  std::string ToJson() const;
};

// Operations 15 (topic or group record) and 16 (consumer record). Empty texts
// leave stored values alone; Brokerport is written only when set.
struct RecordDetails {
  std::string Companyname, Created, Location, Contactname, Contactemail, Description;
  int64_t Partition = 0;
  std::string Brokerhost;
  std::optional<int64_t> Brokerport;
  std::string Groupid, Consumerid;
  std::string ToJson() const;
};

// Operation 19: create a group record.
struct GroupRegistration {
  std::string Companyname, Created, Location, Contactname, Contactemail, Description;
  std::string Brokerhost;
  int64_t Brokerport = 0;
  std::string Algotopic, Groupid, Groupname;
  std::string ToJson() const;
};

// Operation 38: a trained model's fields.
struct ModelFields {
  std::string Topic, Depvar, Indepvar, Algokey, Algo;
  int64_t Deployed = 0;
  std::string ToJson() const;
};

// Operation 10: read usage of a consumer since the last roll-up.
struct ReadUsage {
  std::string Consumerid, Created;
  int64_t Offset = 0;
  int64_t Bytesread = 0;
  int64_t Activereaddays = 0;
  std::string ToJson() const;
};

// Operation 12: write usage of a topic since the last roll-up.
struct WriteUsage {
  std::string Quildserver;
  int64_t Quildport = -1;
  std::string Quildmicroservice;
  int64_t Byteswritten = 0;
  int64_t Activewritedays = 0;
  std::string Created;
  std::string ToJson() const;
};

// Operation 30: the credential vault.
struct VaultRequest {
  std::string Key, Value;
  std::string ToJson() const;
};

// A point in time as RFC 3339 text in local time: up to nine fractional
// digits without trailing zeros, the zone offset, or "Z" for UTC.
std::string Rfc3339(std::chrono::system_clock::time_point t);
std::string Rfc3339Now();

// The bootstrap host and port from KAFKA_CONNECT_BOOTSTRAP_SERVERS: of its
// first server (a scheme dropped), the text before the first ":" (after the
// "]" of an IPv6 address) and the integer after it (0 when that is not a
// plain integer or there is no ":").
std::pair<std::string, int64_t> BootstrapHostPort(const std::string& servers);

}  // namespace zentodb
