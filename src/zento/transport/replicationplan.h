#pragma once
// Replication between clusters, the parts that need no cluster: the request
// read into source and destination pairs, the topic filter, which topics a
// run may copy, the destination's partition count, the names of the log and
// exception topics, the log record and the resume point read back from it.
#include <chrono>
#include <cstdint>
#include <functional>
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

// Topics a run never copies: the cluster's internal topics ("__" + name) and
// the log and exception topics of any replication.
bool IsReplicationExcluded(const std::string& topic);

// Partitions of the destination topic: n, or with a percentage above 0
// n + ceil(n * perc / 100); at least 1.
int64_t DestinationPartitions(int64_t n, int64_t perc);
// Replication factor of the destination topic: r + change, at least 2.
int64_t DestinationReplication(int64_t r, int64_t change);

// topic + "_LOG_" + partition + "_" + source host + "_" + destination host.
std::string ReplicationLogTopic(const std::string& topic, int32_t partition,
                                const std::string& from, const std::string& to);
// topic + "_" + partition + "_EXCEPTION_" + source host + "_" + destination host.
std::string ReplicationExceptionTopic(const std::string& topic, int32_t partition,
                                      const std::string& from, const std::string& to);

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
};
std::string ReplicationLogRecord(const ReplicationLogEntry& e);

// The local time of a log record: "2006-01-02 15:04:05.1234".
std::string ReplicationTimestamp(std::chrono::system_clock::time_point t);
// The same for the records of one copy, which come thousands a second: the
// local date and time are worked out once a second.
class ReplicationTimestamps {
 public:
  std::string operator()(std::chrono::system_clock::time_point t);

 private:
  int64_t second_ = -1;
  std::string date_time_;
};

// What a log or exception record says of one copy; nothing when the record
// cannot be read.
struct LoggedCopy {
  std::string source;  // "Brokerfrom"
  std::string topic;   // "Topic"
  int32_t from_partition = 0;
  int64_t from_offset = 0;
  int64_t to_partition = -1;
  int64_t to_offset = -1;
  bool good = false;  // "GOOD-PRODUCED"
  // The last source offset the run that wrote it had selected of the
  // record's partition ("SourceLastoffsets"), -1 when not given.
  int64_t run_end_offset = -1;

  // Whether it is a record of that source partition's copy: sources on one
  // host share the log and exception topics of a topic's partition.
  bool Of(const std::string& from, const std::string& name, int32_t partition) const {
    return from_partition == partition && source == from && topic == name;
  }
};
std::optional<LoggedCopy> ReadLogRecord(std::string_view record);

// The last source offset copied to the destination, as the newest record of
// the partition's log topic says; -1 when the record names another partition
// or cannot be read.
int64_t ResumeOffset(std::string_view newest_log_record, int32_t partition);

// Every copy carries this header, source address + "/" + topic + "/" +
// source partition + "/" + source offset: a later run finds out from the
// destination itself which messages it took when a send's outcome was
// unknown, and never takes another writer's message for a copy.
inline constexpr const char* kCopyOriginHeader = "zento-origin";
std::string CopyOrigin(const std::string& source, const std::string& topic, int32_t partition,
                       int64_t offset);
struct Origin {
  std::string source;
  std::string topic;  // empty in the headers of earlier copies, which named no topic
  int32_t partition = 0;
  int64_t offset = 0;
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> ReadCopyOrigin(std::string_view text);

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
