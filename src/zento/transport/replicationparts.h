#pragma once
// The pieces of one replication run that its steps share: the connected
// clusters, the selected topics, the partition copies with their resume
// points, and the steps that look at what a destination holds.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kafkaproducer/clientcache.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/producer.h"
#include "zento/transport/replicationplan.h"

namespace zento::transport {

// How long a copy or record may take to reach the destination before it
// counts as failed, and how long a read of the destination may go without a
// message ("REPLICATIONTIMEOUTSECONDS", 30 by default, at most 600).
std::chrono::milliseconds ReplicationWait();
// How long a run waits for a cluster to answer when it connects, and for one
// question about offsets.
inline constexpr std::chrono::seconds kClusterWait{10};
inline constexpr std::chrono::seconds kOffsetWait{10};

// One cluster of the run with its connections: the client for metadata,
// offsets and partition reads, and on a destination the producer of the
// copies and the producer of the log and exception records.
struct Cluster {
  ReplicationCluster spec;
  kafkaproducer::ClientConfigPtr config;
  std::optional<kafkaproducer::ClientLease> client;
  kafkaproducer::ProducerPtr copier;
  kafkaproducer::ProducerPtr logger;

  kafkaproducer::KafkaHandle& handle() { return client->handle(); }
};

struct SelectedTopic {
  std::string name;
  int32_t partitions = 0;
  int64_t replication = 0;
  std::vector<int64_t> oldest;
  std::vector<int64_t> newest;
  std::string lastoffsets;  // SourceLastoffsets of the run
  int64_t dest_partitions = 0;
  int64_t dest_replication = 0;
};

// A copy the destination holds already without a log record: where it sits
// and the SHA-1 of its value there.
struct Landed {
  int32_t partition = 0;
  int64_t offset = 0;
  std::string checksum;
};

// One source partition to copy, with where its copy resumes.
struct PartitionJob {
  const SelectedTopic* topic = nullptr;
  int32_t partition = 0;
  int64_t resume = -1;  // last source offset recorded by earlier runs, -1: none
  // Whether earlier runs may have left copies without records: the log
  // topic was there already, and its newest record does not show a run that
  // copied everything it had selected.
  bool earlier_runs = false;
  bool earlier_run_stopped = false;
  // Why the partition cannot be copied in this run ("" when it can).
  std::string unusable;
  // Per destination partition, the newest offset a log record names.
  std::map<int32_t, int64_t> recorded_up_to;
  // The copies the destination holds beyond the newest log record: those
  // that name their origin (sent with the producer choosing partitions) by
  // source offset, the others by their content (CopyContent), in the order
  // the destination holds them.
  std::map<int64_t, Landed> landed;
  std::multimap<std::string, Landed> landed_by_content;
};

// What identifies a copy sent to the source partition's own partition
// beyond the newest record: its key (or none) and the SHA-1 of its value.
std::string CopyContent(const std::optional<std::string_view>& key, std::string_view sha1);

struct Pair {
  Cluster from;
  Cluster to;
  std::vector<ListedTopic> listed;
  std::vector<SelectedTopic> topics;
  std::vector<PartitionJob> jobs;
};

struct CopyOutcome {
  int64_t copied = 0;  // recorded as good, copies found at the destination included
  int64_t found = 0;   // of those, copies earlier runs had left without a record
  int64_t failed = 0;  // recorded in the exception topic
  std::optional<StoppedCopy> stopped;
};

// Copies one source partition from its resume point (replicationcopy.cpp).
CopyOutcome CopyPartition(const ReplicationPlan& plan, Pair& pair, const PartitionJob& job);

// What the destination holds (replicationresume.cpp).

// Reads the newest records of the partition's log topic into the job: the
// resume point and, per destination partition, the newest offset recorded.
// `tail` records at most are read.
// An error (and no resume point) when the log topic cannot be read.
algoutils::Status Consumebrokerlog(const std::string& logtopic, Cluster& to, PartitionJob& job,
                                   int64_t tail);

// Finds the copies of a topic's partitions that the destination holds beyond
// every log record (sends whose outcome was unknown, records that were
// lost), reading each destination partition from its newest recorded offset.
// With `spread` (the producer chose the destination partitions) every
// destination partition is read, for the partitions whose earlier run stopped;
// otherwise each partition's own, always. A job whose destination partition
// cannot be read is marked unusable.
void FindLanded(Pair& pair, const SelectedTopic& topic, const std::vector<PartitionJob*>& jobs,
                bool spread);

// The source offsets among `offsets` that no record of the record topic names,
// reading it from offset `from` on; an error when it cannot be read.
algoutils::Result<std::vector<int64_t>> UnrecordedOffsets(Cluster& to, const std::string& topic,
                                                         int64_t from,
                                                         const std::vector<int64_t>& offsets);

// Removes the exception records of the messages before `copied_before`,
// which are now copied: the exception topic keeps only the messages the
// destination still lacks.
void ClearResolvedExceptions(Cluster& to, const std::string& exceptions, int64_t copied_before);

}  // namespace zento::transport
