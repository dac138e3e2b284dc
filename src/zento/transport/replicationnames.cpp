/*
 * Builds and recognises the names of the log and exception topics that go with each copied
 * partition, and gives the settings for record and destination topics. The builders and the prefix
 * helpers spell the same two patterns separately, so a change to one must be made in the other and
 * in IsReplicationExcluded. Host names without "_" are what makes these names readable from the
 * end. The lookups over topic lists rely on the list being sorted.
 */
#include "zento/transport/replicationnames.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "algoutils/textsplit.h"

namespace zento::transport {

// Without a colon, find gives npos and the whole address is kept; "h1:9092" gives "h1".
std::string AddressHost(const std::string& address) { return address.substr(0, address.find(':')); }

bool IsReplicationExcluded(const std::string& topic) {
  if (topic.rfind("__", 0) == 0 || topic == kReplicationRunsTopic) return true;
  // ..._LOG_<p>_<host>_<host> and ..._<p>_EXCEPTION_<host>_<host>; host names
  // have no "_".
  const auto parts = algoutils::SplitToStrings(topic, '_');
  // Parts are counted from the end because the topic may itself hold "_": "a_b_LOG_0_h1_h2" has
  // LOG fourth from last and the partition third from last. Five parts is the least that leaves
  // one for the topic.
  if (parts.size() < 5) return false;
  const size_t k = parts.size();
  auto digits = [](const std::string& s) {
    // Taken as unsigned char because isdigit is undefined for negative char values.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  return (parts[k - 4] == "LOG" && digits(parts[k - 3])) ||
         (parts[k - 3] == "EXCEPTION" && digits(parts[k - 4]));
}

int64_t RecordTopicReplication(int64_t brokers) {
  // Two brokers give 2, five give 3; an unknown or zero count falls back to 3.
  return brokers > 0 ? std::min<int64_t>(brokers, 3) : 3;
}

std::string RecordTopicNamesTooLong(const std::string& topic, int32_t partitions,
                                    const std::string& from, const std::string& to) {
  // The highest partition number has the most digits, so its names are the longest: 12 partitions
  // are judged by partition 11. A count below 1 is judged as partition 0.
  const int32_t last = std::max(partitions, 1) - 1;
  const size_t log = ReplicationLogTopic(topic, last, from, to).size();
  const size_t exceptions = ReplicationExceptionTopic(topic, last, from, to).size();
  const size_t longest = std::max({topic.size(), log, exceptions});
  if (longest <= kMostTopicNameLength) return "";
  // What the longer pattern adds to the topic's name: for partition 11 and hosts h1 and h2,
  // "_11_EXCEPTION_h1_h2" adds 19 characters and "_LOG_11_h1_h2" 13.
  const size_t added = std::max(log, exceptions) - topic.size();
  std::string why = "its name has " + std::to_string(topic.size()) + " characters";
  if (topic.size() <= kMostTopicNameLength) {
    why += ", its log topic's " + std::to_string(log) + " and its exception topic's " +
           std::to_string(exceptions) + " (partition " + std::to_string(last) + ", hosts " +
           AddressHost(from) + " and " + AddressHost(to) + ")";
  }
  why += ": Kafka takes topic names of at most " + std::to_string(kMostTopicNameLength) +
         " characters";
  // The subtraction below is unsigned and would wrap if the addition exceeded the limit; at the
  // limit no character would be left for a name.
  if (added < kMostTopicNameLength) {
    why += ", so between these brokers a topic of " + std::to_string(partitions) +
           " partitions can be copied with a name of at most " +
           std::to_string(kMostTopicNameLength - added) + " characters";
  }
  return why + "; no topic of it was made";
}

std::map<std::string, std::string> RecordTopicConfig() {
  // No time limit; old segments go by size alone, at 256 MiB per partition. Kafka deletes whole
  // segments, so 64 MiB ones let it trim in smaller steps.
  return {{"cleanup.policy", "delete"},
          {"retention.ms", "-1"},
          {"retention.bytes", std::to_string(int64_t{256} << 20)},
          {"segment.bytes", std::to_string(int64_t{64} << 20)}};
}

std::map<std::string, std::string> DestinationTopicConfig() {
  return {{"max.message.bytes", std::to_string(int64_t{2} << 20)}};
}

std::string ReplicationLogTopic(const std::string& topic, int32_t partition,
                                const std::string& from, const std::string& to) {
  return topic + "_LOG_" + std::to_string(partition) + "_" + AddressHost(from) + "_" + AddressHost(to);
}

std::string ReplicationExceptionTopic(const std::string& topic, int32_t partition,
                                      const std::string& from, const std::string& to) {
  return topic + "_" + std::to_string(partition) + "_EXCEPTION_" + AddressHost(from) + "_" +
         AddressHost(to);
}

namespace {

// Whether `name` is prefix + "<host>_<host>", hosts holding no "_".
bool NamedForHosts(const std::string& name, const std::string& prefix) {
  // A name equal to the prefix has no hosts and is refused here.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string_view hosts = std::string_view(name).substr(prefix.size());
  const size_t under = hosts.find('_');
  // Exactly one "_" with text on both sides: "h1_h2" passes, "_h2", "h1_" and "a_b_c" do not. This
  // also refuses the log topic of a topic named "a_LOG_0_x" when looking for those of "a".
  return under != std::string_view::npos && under > 0 && under + 1 < hosts.size() &&
         hosts.find('_', under + 1) == std::string_view::npos;
}

std::string LogTopicPrefix(const std::string& topic, int32_t partition) {
  // The closing "_" keeps partition 1 from matching the names of partition 11.
  return topic + "_LOG_" + std::to_string(partition) + "_";
}

std::string ExceptionTopicPrefix(const std::string& topic, int32_t partition) {
  return topic + "_" + std::to_string(partition) + "_EXCEPTION_";
}

std::vector<std::string> NamedWithPrefix(const std::vector<std::string>& sorted, const std::string& prefix,
                                         const std::string& own) {
  std::vector<std::string> out;
  // Needs ascending std::string order: names sharing a prefix then stand together, starting at
  // lower_bound, and the scan stops at the first one without it.
  for (auto it = std::lower_bound(sorted.begin(), sorted.end(), prefix);
       it != sorted.end() && it->starts_with(prefix); ++it) {
    // Leaves out the caller's own topic, so the result holds those of other host pairs.
    if (*it != own && NamedForHosts(*it, prefix)) out.push_back(*it);
  }
  return out;
}

}  // namespace

bool IsLogTopicOf(const std::string& name, const std::string& topic, int32_t partition) {
  return NamedForHosts(name, LogTopicPrefix(topic, partition));
}

bool IsExceptionTopicOf(const std::string& name, const std::string& topic, int32_t partition) {
  return NamedForHosts(name, ExceptionTopicPrefix(topic, partition));
}

std::vector<std::string> LogTopicsOf(const std::vector<std::string>& sorted, const std::string& topic,
                                     int32_t partition, const std::string& own) {
  return NamedWithPrefix(sorted, LogTopicPrefix(topic, partition), own);
}

std::vector<std::string> ExceptionTopicsOf(const std::vector<std::string>& sorted, const std::string& topic,
                                           int32_t partition, const std::string& own) {
  return NamedWithPrefix(sorted, ExceptionTopicPrefix(topic, partition), own);
}

}  // namespace zento::transport
