#pragma once
// What a replication writes of each copy, and how it knows them again: the
// log record of a copied (or not copied) message, read back by later runs,
// and the origin header every copy carries; both name the source cluster.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zento::transport {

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
  std::string source_checksum;  // "SourceSha1Checksum": of the message at the source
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

}  // namespace zento::transport
