#pragma once
// The answer of "/listtopics".
#include <string>
#include <vector>

#include "kafkaproducer/admin.h"

namespace zento::registry {

// One object keyed by topic name in byte order, each value
// {"NumPartitions","ReplicationFactor","ReplicaAssignment","ConfigEntries"}.
std::string EncodeTopicList(const std::vector<kafkaproducer::TopicDetails>& topics);

}  // namespace zento::registry
