#pragma once
// The pieces of one replication run that its steps share: the connected
// clusters, the selected topics, the partition copies with their resume
// points, and the steps that look at what a destination holds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kafkaproducer/clientcache.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/producer.h"
#include "zento/transport/replicationnames.h"
#include "zento/transport/replicationplan.h"
#include "zento/transport/replicationrecords.h"
#include "zento/transport/replicationstate.h"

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
  std::string id;                    // the cluster's id
  std::vector<std::string> brokers;  // the brokers its metadata lists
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
  std::string id;  // Kafka's topic id at the source; "" when not known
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
  // The log and exception topics of the partition that the destination held
  // before this run: those of this run's names first, then those named for
  // other hosts of either cluster.
  std::vector<std::string> logtopics;
  std::vector<std::string> exceptiontopics;
  int64_t resume = -1;  // last source offset recorded by earlier runs, -1: none
  // The SHA-1 its record gives of the message at `resume` at the source: a
  // message there of another digest is one of a topic made anew.
  std::string resume_checksum;
  // Whether an earlier run may have left copies without records: its copy
  // is open in the run-state topic or the state does not vouch for it, or
  // an exception record or a log record of an earlier version says so.
  // Only then is the destination read for them.
  bool unsettled = false;
  // Why the partition cannot be copied in this run ("" when it can).
  std::string unusable;
  // It cannot for its source partition was made anew: nothing of it is.
  bool anew = false;
  // Per destination partition, the newest offset a log record of this
  // partition's copy names.
  std::map<int32_t, int64_t> recorded_up_to;
  // Per destination partition, where the destination ended before the first
  // send of the runs that left copies open (run-state topic).
  std::map<int32_t, int64_t> open_from;
  // The copies the destination holds beyond the newest log record, by source
  // offset, as their origin header names it: one of each digest, since
  // another writer's message may carry a copy's origin.
  std::map<int64_t, std::vector<Landed>> landed;

  // Where copies without records may begin in destination partition q: after
  // the newest recorded copy there and after where the open runs began;
  // -1 (the oldest) when neither is known.
  int64_t LookupFrom(int32_t q) const {
    int64_t from = -1;
    if (auto r = recorded_up_to.find(q); r != recorded_up_to.end()) from = r->second + 1;
    if (auto o = open_from.find(q); o != open_from.end()) from = std::max(from, o->second);
    return from;
  }
};

struct Pair {
  Cluster from;
  Cluster to;
  SourceIdentity source;  // how records and copies name the source
  std::vector<ListedTopic> listed;
  std::vector<SelectedTopic> topics;
  std::vector<PartitionJob> jobs;
  RunStates runs;
  // Per topic, the state this run's start noted (see WriteRunStart).
  std::map<std::string, TopicRunState> noted;
};

struct CopyOutcome {
  // The copy reached the end the run selected with every message recorded.
  bool complete = false;
  int64_t copied = 0;  // recorded as good, copies found at the destination included
  int64_t found = 0;   // of those, copies earlier runs had left without a record
  int64_t failed = 0;  // recorded in the exception topic
  // The last source offset the copy's log records name after this run (-1:
  // none); where the next run resumes.
  int64_t recorded = -1;
  // Messages gone from the source before this copy could take them.
  std::optional<LostMessages> lost;
  std::optional<StoppedCopy> stopped;
};

// Why a source partition made anew since its copy's newest record (`how`)
// is not copied, and how to copy it from its start.
std::string MadeAnewAnswer(const Pair& pair, const PartitionJob& job, const std::string& how);

// Copies one source partition from its resume point (replicationcopy.cpp).
// Throws nothing: a failure inside the copy stops it, with every send on its
// way answered first.
CopyOutcome CopyPartition(const ReplicationPlan& plan, Pair& pair, const PartitionJob& job);

// Where a test makes a partition's copy fail as an allocation failure would:
// on the producer's report thread, taking in a copy's or a record's report,
// or on the partition's thread, writing a record; the nth time it passes
// there from the call on, once.
enum class CopyFault { kNone, kCopyReport, kRecordReport, kRecordWriting };
void InjectCopyFault(CopyFault where, int64_t nth);
// Throws std::bad_alloc where InjectCopyFault asked for it.
void FaultPoint(CopyFault here);

// What the destination holds (replicationresume.cpp). Sources on one host
// share the log and exception topics of a topic's partition: each reads and
// clears only the records of its own copy (LoggedCopy::Of).

// Reads the newest records of the partition's copy from its log topics
// (job.logtopics that the destination has) into the job: the resume point
// (of the newest record), whether that run stopped short and, per
// destination partition, the newest offset recorded; `tail` records of the
// copy at most from each. An error (and no resume point) when a log topic
// cannot be read.
algoutils::Status Consumebrokerlog(const SourceIdentity& source, Cluster& to, PartitionJob& job,
                                   int64_t tail);

// Marks the job unsettled when an exception topic holds a record of its copy
// beyond its resume point: a message that was not copied, or the pending
// record of a run of an earlier version that never ended. An error when one
// cannot be read.
algoutils::Status ReadUnresolvedExceptions(const SourceIdentity& source, Cluster& to,
                                           PartitionJob& job);

// For the unsettled jobs with messages to copy: finds the copies of this
// source's partitions that the destination holds beyond their newest log
// record (sends whose outcome was unknown, copies taken after a failure,
// records that were lost), by their origin header alone, reading each
// destination partition from the job's LookupFrom to its end, however many
// other messages lie there. With `spread` (the producer chose the
// destination partitions) every destination partition is read, otherwise
// each partition's own. A job whose destination partition cannot be read is
// marked unusable.
void FindLanded(Pair& pair, const SelectedTopic& topic, const std::vector<PartitionJob*>& jobs,
                bool spread);

// The source offsets among `offsets` that no record of the job's copy in the
// record topic names, reading it from offset `from` on; an error when it
// cannot be read.
algoutils::Result<std::vector<int64_t>> UnrecordedOffsets(Cluster& to, const std::string& records,
                                                         int64_t from, const SourceIdentity& source,
                                                         const PartitionJob& job,
                                                         const std::vector<int64_t>& offsets);

// Removes the exception records of the job's copy for the messages before
// `copied_before`, which are now copied, as far as they come first in each
// exception topic: records of another source's copy are left where they are.
void ClearResolvedExceptions(Cluster& to, const SourceIdentity& source, const PartitionJob& job,
                             int64_t copied_before);

}  // namespace zento::transport
