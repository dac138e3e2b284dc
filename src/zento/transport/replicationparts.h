#pragma once
// The pieces of one replication run that its steps share: the connected
// clusters, the selected topics, the partition copies with their resume
// points, and the steps that look at what a destination holds.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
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
  // Whether an earlier run may have left copies without records: it stopped
  // before the end it had selected, as its newest log record or its pending
  // record in the exception topic (see CopyPartition) shows. Only then is
  // the destination read for them.
  bool unsettled = false;
  // Why the partition cannot be copied in this run ("" when it can).
  std::string unusable;
  // Per destination partition, the newest offset a log record of this
  // partition's copy names.
  std::map<int32_t, int64_t> recorded_up_to;
  // The copies the destination holds beyond the newest log record, by source
  // offset, as their origin header names it.
  std::map<int64_t, Landed> landed;
};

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

// What the destination holds (replicationresume.cpp). Sources on one host
// share the log and exception topics of a topic's partition: each reads and
// clears only the records of its own copy (LoggedCopy::Of).

// Reads the newest records of the partition's copy from its log topic into
// the job: the resume point, whether that run stopped short and, per
// destination partition, the newest offset recorded; `tail` records of the
// copy at most. An error (and no resume point) when the log topic cannot be
// read.
algoutils::Status Consumebrokerlog(const std::string& logtopic, const std::string& source,
                                   Cluster& to, PartitionJob& job, int64_t tail);

// Marks the job unsettled when the exception topic holds a record of its
// copy beyond its resume point: a pending record of a run that never ended,
// or a message that was not copied. An error when it cannot be read.
algoutils::Status ReadUnresolvedExceptions(const std::string& exceptions, const std::string& source,
                                           Cluster& to, PartitionJob& job);

// For the unsettled jobs with messages to copy: finds the copies of this
// source's partitions that the destination holds beyond their newest log
// record (sends whose outcome was unknown, copies taken after a failure,
// records that were lost), by their origin header alone, reading each
// destination partition from its newest recorded offset. With `spread` (the
// producer chose the destination partitions) every destination partition is
// read, otherwise each partition's own. A job whose destination partition
// cannot be read is marked unusable.
void FindLanded(Pair& pair, const SelectedTopic& topic, const std::vector<PartitionJob*>& jobs,
                bool spread);

// The source offsets among `offsets` that no record of the job's copy in the
// record topic names, reading it from offset `from` on; an error when it
// cannot be read.
algoutils::Result<std::vector<int64_t>> UnrecordedOffsets(Cluster& to, const std::string& records,
                                                         int64_t from, const std::string& source,
                                                         const PartitionJob& job,
                                                         const std::vector<int64_t>& offsets);

// Removes the exception records of the job's copy for the messages before
// `copied_before`, which are now copied, as far as they come first in the
// topic: records of another source's copy are left where they are.
void ClearResolvedExceptions(Cluster& to, const std::string& exceptions, const std::string& source,
                             const PartitionJob& job, int64_t copied_before);

}  // namespace zento::transport
