#pragma once
// What reached a topic, whatever its senders were told: the sum over its
// partitions of the newest minus the oldest offset, asked of the cluster.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/handle.h"

namespace verdict {

// -1 when the cluster does not describe the topic or its offsets.
inline int64_t MessagesIn(const std::string& broker, const std::string& topic,
                          const kafkaproducer::ClientConfig& config = *kafkaproducer::ConfigFor(0)) {
  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, config);
  if (!admin.ok()) return -1;
  auto described = admin.value()->DescribeTopics({topic});
  if (!described.ok() || described->size() != 1 || described->front().error || described->front().partitions < 1) {
    return -1;
  }
  std::vector<kafkaproducer::KafkaHandle::PartitionKey> partitions;
  for (int32_t p = 0; p < described->front().partitions; ++p) partitions.emplace_back(topic, p);
  auto marks = admin.value()->handle().Watermarks(partitions, std::chrono::seconds(30));
  if (!marks.ok() || marks->size() != partitions.size()) return -1;
  int64_t held = 0;
  for (const auto& [key, range] : *marks) held += range.second - range.first;
  return held;
}

}  // namespace verdict
