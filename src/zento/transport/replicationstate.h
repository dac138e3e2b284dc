#pragma once
// The destination's run-state topic (kReplicationRunsTopic): which copies of
// a source's topics a run began and did not end with every message recorded,
// and from where in the destination their copies may lie. A run notes its
// copies there before its first send and closes them when they end; the next
// run reads the topic to know whose copies to look for at the destination.
//
// One record per source cluster and topic (key: cluster id + "/" + topic),
// replaced by each run: compaction keeps the last, and no record there ever
// looks like a failed copy. The state vouches only for the partitions it
// names: a partition it does not name (the topic made anew by anyone, a
// record removed, a record of an earlier version) may have copies without
// records at the destination, and its next run looks for them.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zento/transport/replicationnames.h"

namespace zento::transport {

// Source partitions, written as ranges: "0-3,7,9-12".
using PartitionSet = std::set<int32_t>;
std::string PartitionRanges(const PartitionSet& partitions);
// Nothing when the text is not such ranges, ascending and apart, of
// partitions below `below`: a text that expands to more than the topic has
// is never expanded.
inline constexpr int64_t kMostRangePartitions = 1'000'000;
std::optional<PartitionSet> ReadPartitionRanges(std::string_view text,
                                                int64_t below = kMostRangePartitions);

// What the run-state topic holds of one source cluster's topic. Its size does
// not grow with source times destination partitions: one start per
// destination partition, and two lists of source partitions as ranges.
struct TopicRunState {
  // The source partitions whose every run since the topic's record was first
  // written here is noted: only of them does the state say anything.
  PartitionSet noted;
  // Of those, the ones whose copy a run began and did not end with every
  // message recorded.
  PartitionSet open;
  // Per destination partition, where the destination ended before the first
  // send of the earliest run that left a copy open: copies without records
  // lie beyond. Cleared once no copy is open.
  std::map<int32_t, int64_t> from;
  // Per noted partition that is not open: the last source offset that the
  // log records of its copy named when its last run ended (-1: none). The
  // state vouches for the partition only while its log's newest record says
  // the same: a log that lost records (deleted, expired) or gained some that
  // no run of this state wrote disagrees, and the destination is looked at.
  std::map<int32_t, int64_t> recorded;
  // The source topic's id (Kafka's topic id) when the state was noted; ""
  // when not known. A topic of another id is a topic made anew: what the
  // state says is of the one before.
  std::string topic_id;

  // Notes a run's start of a source partition whose copies may go to the
  // destination partitions of `ends`, each with where it ends now; the
  // earlier of two starts is kept.
  void Start(int32_t partition, const std::map<int32_t, int64_t>& ends);
  // The partition's copy ended with every message recorded, the last of
  // them the source offset `last_recorded` (-1: none ever was).
  void End(int32_t partition, int64_t last_recorded);
  bool operator==(const TopicRunState&) const = default;
};

// What a record of a topic's state must fit to be read at all: the source
// cluster and topic it is written for, and the partition counts of the
// source topic and of its destination.
struct RunStateShape {
  std::string cluster;
  std::string topic;
  int64_t partitions = 0;
  int64_t dest_partitions = 0;
};

// Key: source cluster id + "/" + topic.
std::string RunStateKey(const std::string& cluster, const std::string& topic);
// The record of a topic's state, at most kRunStateMostBytes: past that the
// starts are left out (a look-up then reads from the newest recorded copy),
// and past that again it names no partition, which vouches for none.
inline constexpr size_t kRunStateMostBytes = 900000;
std::string RunStateRecord(const std::string& cluster, const std::string& brokerfrom,
                           const std::string& topic, const TopicRunState& state,
                           std::chrono::system_clock::time_point now);
// What the record says; nothing when it cannot be read or does not fit the
// topic: another cluster or topic, a field missing, partitions the topic
// does not have, ranges out of order or overlapping, an open partition not
// noted. Anyone who may write the destination may write such a record, so
// a record that does not fit closes no copy. A record of an earlier version
// (its open partitions only) names them as open and vouches for no other.
std::optional<TopicRunState> ReadRunState(std::string_view record, const RunStateShape& shape);

// What the destination's run-state topic says of one source's topics.
struct RunStates {
  // Why no copy can start: the topic cannot be made or read ("" when it can).
  // Each run notes its start there before its first send, and a start that
  // cannot be noted stops the copy.
  std::string unusable;
  // Per topic of the run with a record (nothing: one that cannot be read).
  std::map<std::string, std::optional<TopicRunState>> topics;
  // The records read to find them.
  int64_t read = 0;
};

struct Pair;
struct CopyOutcome;
struct StoppedCopy;

// Makes the destination's run-state topic when it lacks one and reads the
// newest record of each of the run's topics of the source into pair.runs,
// from the end backwards: a run reads what runs since its topics' last ones
// wrote, not what every run before wrote.
void ReadRunStates(Pair& pair);

// Applies pair.runs to the ready jobs: an open copy is unsettled and looked
// for from where its runs began; so is a copy the state does not vouch for.
void ApplyRunStates(Pair& pair);

// Before the first send: notes in the run-state topic, per topic, that this
// run's copies are open, with where each destination partition ends now
// (kept where an earlier open run or this run's look-up began before). The
// jobs of a topic whose start cannot be noted are taken out of the run and
// added to `stopped`. `spread`: the producer chooses the destination
// partitions, so every one of them may take a copy.
void WriteRunStart(Pair& pair, bool spread, std::vector<StoppedCopy>& stopped);

// After the copies: the partitions whose copy reached its end with every
// message recorded are no longer open. outcomes[i] is that of pair.jobs[i].
void WriteRunEnd(Pair& pair, const std::vector<CopyOutcome>& outcomes);

}  // namespace zento::transport
