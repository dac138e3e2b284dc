#pragma once
// Group rollback offsets: where a read through a consumer group starts in each
// partition of a topic, counted back from the partition's last message.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kafkaproducer/handle.h"

namespace kafkaconsumer {

// The start offset of a partition with newest offset N (the offset the next
// message gets) and oldest offset O: R messages before the last one (N - 1),
// floored at 0 and at O. An empty partition starts at 0.
int64_t GroupRollbackOffset(int64_t newest, int64_t oldest, int64_t rollback);

// The start offset of one partition, asked of the client. A partition whose
// offsets cannot be had starts at 0.
int64_t getlastoffsetforgroupchannels(kafkaproducer::KafkaHandle& client, int32_t partition,
                                      int64_t rollback, const std::string& topic);

// One start offset per partition 0 ... numpartitions - 1, asked in parallel on
// one client of the cluster (kafkaconfig1 for enabletls 1, else kafkaconfig0).
// None when the partition count is below 1 or no client can be opened.
std::optional<std::vector<int64_t>> setupgroupoffsetcalls(int numpartitions, int64_t rollback,
                                                          int enabletls,
                                                          const std::string& kafkacluster,
                                                          const std::string& topic);

}  // namespace kafkaconsumer
