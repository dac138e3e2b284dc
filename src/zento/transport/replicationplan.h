#pragma once
// Replication between clusters, the parts that need no cluster: the request
// read into source and destination pairs, the topic filter, which topics a
// run may copy, the destination's partition count, the names of the log and
// exception topics, the log record and the resume point read back from it.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"
#include "zento/kafkadeletetopic.h"

namespace zento::transport {

// One cluster as the request names it, with its own connection settings.
struct ReplicationCluster {
  std::string address;  // one broker, host:port
  std::string shown;    // the address as answers and log lines quote it
  int enabletls = 0;
  std::string sasl;
  std::string compression;
  std::string user;
  std::string password;
  // False when the login entry lacks ":", the user or the password.
  bool login_ok = true;
};

// A topic named in the request, with its partition count and replication
// factor as given.
struct ListedTopic {
  std::string name;
  std::string partitions;
  std::string replication;
};

// Source i paired with destination i.
struct ReplicationPair {
  ReplicationCluster from;
  ReplicationCluster to;
  std::vector<ListedTopic> listed;  // empty without a topic list
};

struct ReplicationPlan {
  std::vector<ReplicationPair> pairs;
  bool topics_listed = false;
  std::string filter;
  int64_t partitionchangeperc = 0;
  int64_t replicationchange = 0;
  std::string servicenamefrom;
  std::string servicenameto;
};

// The addresses a host name stands for (numeric addresses as they are).
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
std::vector<std::string> ResolveHost(const std::string& host);

// Reads and checks the request. The error's text is the ERROR line's text
// after the operation name; nothing has been connected then.
algoutils::Result<ReplicationPlan> PlanReplication(const KafkaDeleteTopic& q,
                                                   const HostResolver& resolve = ResolveHost);

// Whether two broker addresses name the same listener: equal ports and a
// shared address once both host names are resolved.
bool SameBrokerAddress(const std::string& a, const std::string& b, const HostResolver& resolve);

// The topic filter "words:logic:position"; an empty filter passes every topic.
bool checktopicfilter(const std::string& filter, const std::string& topic);
// Whether the filter can be read (empty, or three ":"-parts).
bool TopicFilterReadable(const std::string& filter);

// Topics a run never copies: the cluster's internal topics ("__" + name), the
// log and exception topics of any replication and the run-state topic.
bool IsReplicationExcluded(const std::string& topic);

// Partitions of the destination topic: n, or with a percentage above 0
// n + ceil(n * perc / 100); at least 1.
int64_t DestinationPartitions(int64_t n, int64_t perc);
// Replication factor of the destination topic: r + change, at least 2, or 1
// on a destination of one broker (0 brokers: not known).
int64_t DestinationReplication(int64_t r, int64_t change, int64_t brokers = 0);
// Replication factor of the log, exception and run-state topics: 3, or the
// destination's number of brokers when it has fewer (0: not known).
int64_t RecordTopicReplication(int64_t brokers);

// topic + "_LOG_" + partition + "_" + source host + "_" + destination host.
std::string ReplicationLogTopic(const std::string& topic, int32_t partition,
                                const std::string& from, const std::string& to);
// topic + "_" + partition + "_EXCEPTION_" + source host + "_" + destination host.
std::string ReplicationExceptionTopic(const std::string& topic, int32_t partition,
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

// p + "_" + (newest offset of p minus 1) for each partition, joined by ":".
std::string SourceLastoffsets(const std::vector<int64_t>& newest);

// The log record of one copied (or not copied) message.
struct ReplicationLogEntry {
  std::string Brokerfrom;
  std::string Brokerto;
  std::string Topic;
  int32_t FromPartition = 0;
  int64_t ToPartition = -1;
  int64_t FromOffset = 0;
  int64_t ToOffset = -1;
  int64_t SourceReplicationFactor = 0;
  int64_t SourceTotalPartitions = 0;
  int64_t DestReplicationFactor = 0;
  int64_t DestTotalPartitions = 0;
  int64_t PartitionChangePerc = 0;
  int64_t ReplicationChange = 0;
  std::string Filter;
  int64_t Unixtime = 0;
  std::string Timestamp;
  std::string kafkakey;
  std::string Servicenamefrom;
  std::string Servicenameto;
  std::string SourceLastoffsets;
  int64_t TotalrecordsTomigrate = 0;
  std::string SourceSha1Checksum;
  std::string DestinationSha1Checksum;
  int64_t ConsumptionCount = 0;
  bool good = false;  // "GOOD-PRODUCED", else "ERROR-NOTPRODUCED"
  // The source cluster's id, after the fields above: "Brokerfrom" is only
  // the address the run was given.
  std::string SourceClusterId;
};
std::string ReplicationLogRecord(const ReplicationLogEntry& e);

// The log records of one partition's copy in one run, thousands a second:
// the fields that stay the same for the run are written out once, and each
// record adds only the message's own (ToPartition, FromOffset, ToOffset,
// Unixtime, Timestamp, kafkakey, the two checksums, ConsumptionCount and
// ProducerStatus). ReplicationLogRecord(e) is ReplicationLogWriter(e)(e).
class ReplicationLogWriter {
 public:
  explicit ReplicationLogWriter(const ReplicationLogEntry& run);
  // The record of `e`, with the run's fields of the entry it was made with.
  std::string operator()(const ReplicationLogEntry& e) const;

 private:
  // The text around the message's own fields.
  std::array<std::string, 11> pieces_;
  size_t fixed_ = 0;  // their bytes
};

// The local time of a log record: "2006-01-02 15:04:05.1234".
std::string ReplicationTimestamp(std::chrono::system_clock::time_point t);
// The same for the records of one copy, which come thousands a second: the
// local date and time are worked out once a second.
class ReplicationTimestamps {
 public:
  // Valid until the next call.
  const std::string& operator()(std::chrono::system_clock::time_point t);

 private:
  int64_t second_ = -1;
  std::string date_time_;
  std::string stamp_;
};

struct LoggedCopy;
struct Origin;

// Whether a cluster's answer can be its id as records and copies name a
// source by it: 1 to 64 characters of the URL-safe base64 alphabet (Kafka
// gives 22), so never ":" (an address) nor "/" (the parts of an origin).
bool IsClusterId(std::string_view id);

// A source cluster as records and copies name it: by its cluster id, or in
// what earlier versions wrote, by a broker address (the one the run was
// given, or one the cluster lists).
struct SourceIdentity {
  std::string cluster;
  std::vector<std::string> addresses;

  bool Names(const LoggedCopy& record) const;
  bool Names(const Origin& origin) const;

 private:
  bool NamesAddress(const std::string& address) const;
};

// What a log or exception record says of one copy; nothing when the record
// cannot be read.
struct LoggedCopy {
  std::string cluster;  // "SourceClusterId"; empty in records of earlier versions
  std::string source;   // "Brokerfrom"
  std::string topic;    // "Topic"
  int32_t from_partition = 0;
  int64_t from_offset = 0;
  int64_t to_partition = -1;
  int64_t to_offset = -1;
  bool good = false;  // "GOOD-PRODUCED"
  int64_t unixtime = 0;
  // The last source offset the run that wrote it had selected of the
  // record's partition ("SourceLastoffsets"), -1 when not given.
  int64_t run_end_offset = -1;

  // Whether it is a record of that source partition's copy: sources on one
  // host share the log and exception topics of a topic's partition.
  bool Of(const SourceIdentity& from, const std::string& name, int32_t partition) const {
    return from_partition == partition && topic == name && from.Names(*this);
  }
};
std::optional<LoggedCopy> ReadLogRecord(std::string_view record);

// The last source offset copied to the destination, as the newest record of
// the partition's log topic says; -1 when the record names another partition
// or cannot be read.
int64_t ResumeOffset(std::string_view newest_log_record, int32_t partition);

// Every copy carries this header, source cluster id + "/" + topic + "/" +
// source partition + "/" + source offset: a later run finds out from the
// destination itself which messages it took when a send's outcome was
// unknown, and never takes another writer's message for a copy. Copies of
// earlier versions name the source address instead of its id.
inline constexpr const char* kCopyOriginHeader = "zento-origin";
std::string CopyOrigin(const std::string& source, const std::string& topic, int32_t partition,
                       int64_t offset);
struct Origin {
  std::string source;  // the cluster id, or in earlier copies an address
  std::string topic;   // empty in the headers of earlier copies, which named no topic
  int32_t partition = 0;
  int64_t offset = 0;
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> ReadCopyOrigin(std::string_view text);

// The run-state topic of a destination (one partition, compacted): per
// source cluster and topic, the partitions whose copy is open, that is, a run
// began it and did not end it with every message recorded. Such a run may
// have left copies without records; the next run looks for them from where
// the destination ended before that run's first send. A record per source
// cluster and topic, replaced by each run: nothing piles up, and no record
// there ever looks like a failed copy.
inline constexpr const char* kReplicationRunsTopic = "zento-replication-runs";
// Per open source partition: per destination partition, the offset from
// which its copies may lie (-1: from the oldest).
using OpenCopies = std::map<int32_t, std::map<int32_t, int64_t>>;
// Adds a partition's starting points, keeping the earlier of two.
void MergeOpen(OpenCopies& into, int32_t partition, const std::map<int32_t, int64_t>& from);
// Key: source cluster id + "/" + topic.
std::string RunStateKey(const std::string& cluster, const std::string& topic);
std::string RunStateRecord(const std::string& cluster, const std::string& brokerfrom,
                           const std::string& topic, const OpenCopies& open,
                           std::chrono::system_clock::time_point now);
// The open partitions the record names; nothing when it cannot be read.
std::optional<OpenCopies> ReadRunState(std::string_view record);

// A source partition (or, with partition -1, a whole topic) whose copy did
// not reach the end the run selected: at is the first offset not copied (-1
// when the copy could not start), end the run's newest offset.
struct StoppedCopy {
  std::string topic;
  int32_t partition = -1;
  int64_t at = -1;
  int64_t end = -1;
  std::string why;
};
// The error text of a run that stopped before the end of some copies.
std::string IncompleteRunAnswer(const std::vector<StoppedCopy>& stopped);

}  // namespace zento::transport
