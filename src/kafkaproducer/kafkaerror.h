#pragma once
// The codes of failures talking to a Kafka cluster (see algoutils/result.h).
// The error's text keeps the client library's own words.
#include <system_error>

namespace kafkaproducer {

enum class KafkaErrc {
  kNoBrokers = 1,     // no broker address given
  kBadConfiguration,  // a client setting the library refuses
  kUnreachable,       // no broker answered, or none could be logged in to
  kTimedOut,          // a request had no answer in time
  kTopicExists,       // creating a topic the cluster already has
  kUnknownTopic,      // a topic (or partition) the cluster does not have
  kRefused,           // any other refusal of the cluster
  kNoProducer,        // a send without a producer
  kSendFailed,        // a message that was not delivered
  kOverBudget,        // the service's Kafka clients hold all they may
};

std::error_code make_error_code(KafkaErrc e);

}  // namespace kafkaproducer

template <>
struct std::is_error_code_enum<kafkaproducer::KafkaErrc> : std::true_type {};
