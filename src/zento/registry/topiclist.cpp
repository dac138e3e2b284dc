/*
 * Builds the topic listing as JSON text in one pass. Topics are first indexed by name in a sorted
 * map of pointers, then written out in that order, so the input order does not show in the answer.
 * The pointers refer to the caller's vector, which outlives them because they are used only inside
 * the function.
 */
#include "zento/registry/topiclist.h"

#include <map>

#include "algoutils/json.h"

namespace zento::registry {

std::string EncodeTopicList(const std::vector<kafkaproducer::TopicDetails>& topics) {
  // std::map of std::string orders keys bytewise, as the answer wants.
  std::map<std::string, const kafkaproducer::TopicDetails*> by_name;
  // When two topics share a name, the later one replaces the earlier.
  for (const auto& t : topics) by_name[t.name] = &t;
  algoutils::OJson answer = algoutils::OJson::object();
  for (const auto& [name, t] : by_name) {
    algoutils::OJson entry;
    entry["NumPartitions"] = t->partitions;
    entry["ReplicationFactor"] = t->replication_factor;
    // An empty replica map gives JSON null, whereas an empty config below gives an empty object.
    if (t->replicas.empty()) {
      entry["ReplicaAssignment"] = nullptr;
    } else {
      std::map<std::string, std::vector<int32_t>> assignment;
      // Partition ids become text before sorting, so partition 10 comes before partition 2.
      for (const auto& [id, brokers] : t->replicas) assignment[std::to_string(id)] = brokers;
      algoutils::OJson replicas = algoutils::OJson::object();
      for (const auto& [id, brokers] : assignment) replicas[id] = brokers;
      entry["ReplicaAssignment"] = std::move(replicas);
    }
    algoutils::OJson config = algoutils::OJson::object();
    for (const auto& [key, value] : t->config) config[key] = value;
    entry["ConfigEntries"] = std::move(config);
    answer[name] = std::move(entry);
  }
  return algoutils::DumpJson(answer);
}

}  // namespace zento::registry
