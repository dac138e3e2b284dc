#pragma once
// A plain read of a stretch of one partition, each message handed over as it
// comes with its offset, key, value and one header: for callers that look at
// what a cluster holds (replication's log records and copies) rather than at
// a consumed record list.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace kafkaproducer {
class KafkaHandle;
}  // namespace kafkaproducer

namespace kafkaconsumer {

// One message of the stretch; the views live as long as the call that
// receives them.
struct RangeMessage {
  int64_t offset = 0;
  std::optional<std::string_view> key;
  std::string_view value;
  std::optional<std::string_view> header;  // the header asked for, when the message has it
};

// Reads offsets first to end - 1 of the partition (a client from
// OpenPartitionClient or LeasePartitionClient) in order, handing each message
// to `take` until it returns false. `header` names the header to hand over
// ("" for none). Fails when the partition cannot be read, on a consumer
// error, and when no message comes for `idle` before the stretch is read;
// the messages handed over until then stay handed over.
algoutils::Status ReadPartitionRange(kafkaproducer::KafkaHandle& client, const std::string& topic,
                                     int32_t partition, int64_t first, int64_t end,
                                     const std::string& header, std::chrono::milliseconds idle,
                                     const std::function<bool(const RangeMessage&)>& take);

}  // namespace kafkaconsumer
