/*
 * Turns the Kafka failure codes into standard error codes with a category and texts of their own.
 */
#include "kafkaproducer/kafkaerror.h"

#include "algoutils/errors.h"

namespace kafkaproducer {

// The texts follow the order of KafkaErrc, which starts at 1: kTimedOut is 4 and "timed out" is
// fourth. A new code needs its text at the same place.
std::error_code make_error_code(KafkaErrc e) {
  static const algoutils::DomainCategory category(
      "kafka", {"no broker address", "invalid client configuration", "cluster unreachable", "timed out",
                "topic already exists", "unknown topic or partition", "refused by the cluster",
                "no producer", "message not delivered", "over the Kafka client budget"});
  // The error code keeps only a pointer to the category and compares it by address, hence the one
  // static object.
  return {static_cast<int>(e), category};
}

}  // namespace kafkaproducer
