#pragma once
// The stream reader: reads the latest window of every partition of every
// topic (or of every sub-stream of one topic id) concurrently and returns
// the stream envelope that every analysis route wraps.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/clientshare.h"
#include "streamreader/envelope.h"
#include "streamreader/fanout.h"
#include "streamreader/partition.h"

namespace streamreader {

// The arguments of consumetopicstream.
struct StreamReadRequest {
  int64_t offset = 0;  // no effect
  std::vector<std::string> mpval;  // topics; sub-stream mode reads the first
  std::string kafkacluster;        // brokers, comma-separated
  int enabletls = 0;
  int64_t delay = 0;  // no effect
  int64_t maxrows = 0;
  int FROMPREDICTIONOPT = 0;  // the read option
  int topicid = -999;         // -999: topic mode; else sub-stream mode
  std::vector<std::string> streamstojoin;
  std::vector<std::string> preprocess;  // no effect
  std::string comingfrompreprocess;     // no effect
};

// The failure of a read whose cluster does not answer.
inline constexpr std::string_view kUnreachableFailure = "the cluster does not answer";

struct StreamReadResult {
  std::string envelope;    // "" when nothing was gathered
  int numpartitions = -1;  // of the topics read, added up
  // No client could read (the cluster did not answer, or the Kafka client
  // budget is spent; `failure` says which): the empty envelope is a failed
  // read, not an empty window.
  bool unreachable = false;
  // Why nothing could be read: the cluster did not answer, no topic read
  // has partitions, or every partition read failed. Empty when the read
  // ran, though it may have found nothing new.
  std::string failure;
  // Why a read written out as it goes stopped short: a partition kept more
  // than kKeptBytesMost. What was written is valid but ends there.
  std::string refused;
};

StreamReadResult consumetopicstream(const StreamReadRequest& request);
// The same read written out as it goes: the envelope's text handed to `write`
// piece by piece, in the same order, each partition's records as soon as they
// and every part before them are read. It reads ahead, and holds, at most
// `bytes_ahead` (a few partitions' worth, what waits for `write` included)
// whatever the window, and, once `write` has waited for longer than
// kTakerPatience (its client does not read), begins nothing more and holds
// at most kLeastBytesAhead ahead until it goes on; the result's envelope is
// empty.
StreamReadResult consumetopicstreamto(const StreamReadRequest& request,
                                      const std::function<void(std::string_view)>& write,
                                      size_t bytes_ahead = kStreamedBytesAhead);
// Another limit for what a read written out as it goes keeps of one
// partition (kKeptBytesMost), for tests; 0 restores the default.
void SetKeptBytesMost(size_t most);
// What all reads written out as they go keep, shared among their clients
// (kKeptBytesInAll, kKeptBytesPerClient, kKeptBytesForVerified).
algoutils::SharedBudget& KeptBytesBudget();
// The same read, its envelope's objects one text each (none when nothing was
// gathered), so that a caller can parse them apart; `failure` (when given)
// says why nothing could be read, as StreamReadResult::failure does.
std::vector<std::string> consumetopicstreamelements(const StreamReadRequest& request,
                                                    std::string* failure = nullptr);
// The same read handing each gathered envelope object to `take` inside its
// topic or sub-stream task, as soon as that read ends, so that callers work
// on one stream while others are still read (`take` runs on several threads
// at once). Returns the task indexes handed over, in the envelope's order;
// `unreachable` (when given) is set when the cluster did not answer.
// `failure` (when given) says why nothing could be read, as
// StreamReadResult::failure does.
std::vector<size_t> consumetopicstreameach(const StreamReadRequest& request,
                                           const std::function<void(size_t, std::string)>& take,
                                           bool* unreachable = nullptr, std::string* failure = nullptr);
// The same read before any envelope is built: each stream's name, last
// offset and record list, in envelope order, for callers that take the
// records apart themselves.
std::vector<sname> consumetopicstreamresults(const StreamReadRequest& request,
                                             bool* unreachable = nullptr);

// The same read handing each partition's record list (each record followed
// by ",") to `take(task, part, records)` inside its partition task as soon as
// it is read, so that callers work on one partition while others are still
// read (`take` runs on several threads at once). Returns the results of
// consumetopicstreamresults, each with its task index and the parts whose
// records it lists, in that order; `failure` (when given) says why nothing
// could be read, as consumetopicstream's does.
struct StreamParts {
  sname result;
  size_t task = 0;
  std::vector<size_t> parts;
};
std::vector<StreamParts> consumetopicstreamparts(
    const StreamReadRequest& request, const std::function<void(size_t, size_t, const std::string&)>& take,
    bool* unreachable = nullptr, std::string* failure = nullptr);

struct ChannelsResult {
  std::string records;  // the partitions' records, joined in partition order
  int64_t count = 0;       // 0, or -1 without partitions
  int64_t lastoffset = 0;  // 0, or -1 without partitions
  std::string partitionoffsets;
  int numpartitions = -1;
  // The Kafka client budget's text when the read was refused a client for
  // it (then nothing was read).
  std::string refused;
};

// Reads every partition 0 .. numpartitions-1 (mpartition -1) or the one
// partition `mpartition` of `r.topic`. A reader call that reads several
// sub-streams passes its plan; without one the call keeps its own and
// commits it.
ChannelsResult consumelinuxchannels(const ChannelRequest& r, int mpartition,
                                    WindowPlan* plan = nullptr);

// The sum of the newest offsets of every partition of the topics; 0 when the
// cluster cannot be reached. A partition whose offset cannot be had, or an
// unknown topic, adds nothing.
int64_t getlastoffsetadd(const std::string& kafkacluster, const std::vector<std::string>& topics,
                         int enabletls);

}  // namespace streamreader
