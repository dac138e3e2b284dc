#pragma once
// The topics a replication keeps on a destination beside the copies: per
// source partition a log topic and an exception topic, named for the hosts
// of both clusters, and the run-state topic; and the topics a run never
// copies.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zento::transport {

// The destination's run-state topic (replicationstate.h).
inline constexpr const char* kReplicationRunsTopic = "zento-replication-runs";

// Topics a run never copies: the cluster's internal topics ("__" + name), the
// log and exception topics of any replication and the run-state topic.
bool IsReplicationExcluded(const std::string& topic);

// Replication factor of the log, exception and run-state topics: 3, or the
// destination's number of brokers when it has fewer (0: not known).
int64_t RecordTopicReplication(int64_t brokers);

// The own configuration of the log and exception topics a run makes. No age
// removes a record (retention.ms -1): the newest log record of a copy is
// where its next run resumes, and a job idle for months resumes there
// without looking at the destination. What they hold is bounded by size
// instead: 256 MiB a topic in segments of 64 MiB, the oldest segments going
// first; size never removes the segment being written, which holds the
// newest records.
std::map<std::string, std::string> RecordTopicConfig();

// The own configuration of a destination topic a run makes: room for a
// record batch of 2 MiB (max.message.bytes), above what the copy producer
// sends (2,000,000 bytes), so that a message the source took under the
// default limit still fits with its origin header.
std::map<std::string, std::string> DestinationTopicConfig();

// The part of a broker address before its first ":".
std::string AddressHost(const std::string& address);

// topic + "_LOG_" + partition + "_" + source host + "_" + destination host.
std::string ReplicationLogTopic(const std::string& topic, int32_t partition,
                                const std::string& from, const std::string& to);
// topic + "_" + partition + "_EXCEPTION_" + source host + "_" + destination host.
std::string ReplicationExceptionTopic(const std::string& topic, int32_t partition,
                                      const std::string& from, const std::string& to);
// The most characters of a topic name Kafka takes.
inline constexpr size_t kMostTopicNameLength = 249;
// Why the topic cannot be copied between the two brokers for the length of
// its name or of its log and exception topics' names (which name the hosts
// and its largest partition); "" when every name fits.
std::string RecordTopicNamesTooLong(const std::string& topic, int32_t partitions,
                                    const std::string& from, const std::string& to);

// Whether `name` is a log (or exception) topic of the topic's partition,
// whatever the hosts in its name: one cluster reached through brokers on
// other hosts has its records in topics of other names.
bool IsLogTopicOf(const std::string& name, const std::string& topic, int32_t partition);
bool IsExceptionTopicOf(const std::string& name, const std::string& topic, int32_t partition);
// The names of `sorted` (in order) that are log (or exception) topics of the
// topic's partition, but for `own`: found by their common prefix, not by
// looking at every name.
std::vector<std::string> LogTopicsOf(const std::vector<std::string>& sorted, const std::string& topic,
                                     int32_t partition, const std::string& own);
std::vector<std::string> ExceptionTopicsOf(const std::vector<std::string>& sorted, const std::string& topic,
                                           int32_t partition, const std::string& own);

}  // namespace zento::transport
