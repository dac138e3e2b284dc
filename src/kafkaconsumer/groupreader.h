#pragma once
// Reads through a named Kafka consumer group: one bounded pass over a topic
// that starts every assigned partition at its own offset and collects each
// message, extended by its position and by who read it, as a consumer-group
// record. A pass never commits, so the group's committed offsets stay as
// they were. Also the one-time join that registers a new group on a cluster.
#include <librdkafka/rdkafka.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"
#include "kafkaproducer/clientconfig.h"

namespace kafkaconsumer {

// One message of a partition given to the pass.
struct GroupMessage {
  std::string_view value;
  int32_t partition = 0;
  int64_t offset = 0;
};

// The message as a consumer-group record: the JSON object with "Offset",
// "Partition", "Consumerid", "GroupId", "CreateTimeStamp" and "Createunixtime"
// added at its end. None for a value that is not a JSON object.
std::optional<std::string> GroupRecord(const GroupMessage& m, const std::string& consumerid,
                                       const std::string& groupid,
                                       std::chrono::system_clock::time_point made);

// Whether the value is a JSON object whose "Topic" text contains
// "_preprocessed_" + preprocesstype, in any case.
bool PreprocessTypeMatches(std::string_view value, const std::string& preprocesstype);

// The consumer-group handler of one read: the request's values going in, the
// collected records (`jsonb`) coming out. One pass serves all its partitions
// from one thread, so the record needs no lock.
struct Consumer {
  std::string jsonb;         // the records, each followed by ","
  int64_t useroffset = -1;   // start offset for every partition; -1: none
  std::string consumerid;
  std::string groupid;
  int64_t rollback = 0;      // with no user offset, 0 keeps only the newest record
  std::vector<int64_t> parr; // group rollback offsets, by partition
  std::string topic;
  std::string preprocesstype;  // filter on the message's "Topic"; empty: none

  // Where a partition starts: the user offset, else its rollback offset;
  // RD_KAFKA_OFFSET_INVALID (the group's own position) for a partition
  // without one.
  int64_t StartOffset(int32_t partition) const;
  // The setup step of an assignment: starts over with no records and sets
  // each assigned partition's start offset.
  void Setup(rd_kafka_topic_partition_list_t* assignment);
  // One message of a partition's claim: kept as a record, or skipped by the
  // offset rules and the filter.
  void ConsumeClaim(const GroupMessage& m);
  void Cleanup() {}
};

// Session and heartbeat times of group members, unless the client
// configuration sets its own: the least session time-out brokers accept by
// default, and the same as rebalance time-out, so that a member that went
// away holds up the next join only briefly.
inline constexpr std::chrono::milliseconds kGroupSessionTimeout{6000};
inline constexpr std::chrono::milliseconds kGroupHeartbeat{2000};

// One pass of at most `delay` over the topic as member of the group, on the
// brokers ("host:port,...") with the client configuration. The outcome is in
// `c`; an error means the member could not be opened or could not subscribe
// (it is logged and sent to the log stream, like errors during the pass).
algoutils::Status groupreader(Consumer& c, const std::string& brokers, const std::string& topic,
                              const kafkaproducer::ClientConfig& config,
                              const std::string& groupid, std::chrono::milliseconds delay);

// Joins the group on the cluster for the topics once and leaves it again.
// Fails with KafkaErrc::kBadConfiguration when the settings are refused, and
// with kUnreachable or kTimedOut when the member got no assignment in time.
algoutils::Status JoinGroupOnce(const std::string& groupid, const std::vector<std::string>& brokers,
                                const std::vector<std::string>& topics,
                                const kafkaproducer::ClientConfig& config,
                                std::chrono::milliseconds timeout);

}  // namespace kafkaconsumer
