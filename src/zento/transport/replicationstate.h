#pragma once
// The destination's run-state topic (kReplicationRunsTopic): which copies of
// a source's topics a run began and did not end with every message recorded,
// and from where in the destination their copies may lie. A run notes its
// copies there before its first send and closes them when they end; the next
// run reads the topic to know whose copies to look for at the destination.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zento/transport/replicationnames.h"

namespace zento::transport {

// The run-state topic of a destination (one partition, compacted): per
// source cluster and topic, the partitions whose copy is open, that is, a run
// began it and did not end it with every message recorded. Such a run may
// have left copies without records; the next run looks for them from where
// the destination ended before that run's first send. A record per source
// cluster and topic, replaced by each run: nothing piles up, and no record
// there ever looks like a failed copy.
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


// What the destination's run-state topic says of one source's topics.
struct RunStates {
  // Why no copy can start: the topic cannot be made or read ("" when it can).
  // Each run notes its start there before its first send, and a start that
  // cannot be noted stops the copy.
  std::string unusable;
  // Every run's start since the topic was made is there: false when it was
  // made now or has lost records, and then every copy is looked for.
  bool complete = false;
  // Per topic of this source, the open partitions (nothing: a record that
  // cannot be read).
  std::map<std::string, std::optional<OpenCopies>> topics;
};

struct Pair;
struct CopyOutcome;
struct StoppedCopy;

// Makes the destination's run-state topic when it lacks one and reads what it
// says of the source's topics into pair.runs.
void ReadRunStates(Pair& pair);

// Applies pair.runs to the ready jobs: an open copy is unsettled and looked
// for from where its runs began; without a complete run-state topic every
// copy is.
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
