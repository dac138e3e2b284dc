#pragma once
// The partition window reader: one task per partition asks for the
// partition's newest and oldest offsets, decides its window (rollback, or the
// sliding window after the last offset read) and reads it through the
// partition consumer.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kafkaconsumer/consumer.h"
#include "streamreader/clients.h"
#include "streamreader/lastcommit.h"
#include "streamreader/window.h"

namespace kafkaproducer {
class KafkaHandle;
}  // namespace kafkaproducer

namespace streamreader {

// What every partition read of one topic (or sub-stream) is given.
struct ChannelRequest {
  int numpartitions = 0;
  int enabletls = 0;
  int64_t maxrows = 0;   // the window size W
  int64_t offset = 0;    // no effect
  int formattype = 0;
  std::string kafkacluster;
  std::string topic;
  std::string consumerid;
  std::string filter;
  std::string comingfrom;
  int topicid = -999;
  std::string preprocess;  // no effect
};

// The partition offset query: newest N, oldest O and the stored last offset
// read S; all -1 when they cannot be had or nothing is newer than S.
struct LastOffsets {
  std::string error;  // why they could not be had; empty when nothing is newer
  int64_t newest = -1;
  int64_t oldest = -1;
  int64_t stored = -1;
  StoredCommit commit;  // what the last-commit rule found
};
// `marks` (oldest, newest), when the caller has them, spare the question.
using PartitionMarks = std::pair<int64_t, int64_t>;
LastOffsets getlastoffsetchannel(kafkaproducer::KafkaHandle* client, const std::string& topic,
                                 int enabletls, int32_t partition, int numpartitions,
                                 int64_t maxrows, std::optional<PartitionMarks> marks = std::nullopt);

// Takes the records of a partition read as it goes; false ends the read.
using RecordHandover = kafkaconsumer::RecordHandover;
// Told what a capped partition read keeps as it goes; false ends the read.
using KeptReport = kafkaconsumer::KeptReport;

// The outcome of one partition read.
struct ConsumeOutcome {
  std::string records;     // the consumed record list, each record followed by ","
  int64_t handed = 0;      // bytes of records handed over before (see RecordHandover)
  int64_t lastoffset = 0;  // as the partition consumer reports it
  int64_t messages = 0;    // messages read
  bool failed = false;     // a consumer error ended it before any message
};

// One partition read (`Consumelinuxmess`).
struct Consumelinuxmess {
  std::string Topic;     // trimmed of blanks
  int64_t Lastoffset = 0;
  std::string Merr;

  // Reads [mainoffset, mainlastoffset) settled by SettleRead; `oldestoffset`
  // clamps the start, `sliding` says the window follows a stored offset.
  // `marks` are the partition's offsets as the window was decided.
  // `handover`, when set, takes the records as the read goes; `kept` hears
  // what a capped read keeps.
  ConsumeOutcome consumelinux(kafkaproducer::KafkaHandle& client, const ChannelRequest& r,
                              int32_t partition, int64_t mainoffset, int64_t mainlastoffset,
                              int64_t oldestoffset, bool sliding,
                              std::optional<PartitionMarks> marks = std::nullopt,
                              const RecordHandover& handover = {}, const KeptReport& kept = {});
};

// The windows of one reader call. Sub-streams of a topic read the same
// partitions: the first read of a partition decides its window and the
// others read the same offsets. Once every read has ended the reader commits
// the last offsets read (last-commit mode): per partition the smallest one
// any read reached, and nothing when a read of it read nothing, so no
// sub-stream misses a message.
class WindowPlan {
 public:
  struct Decision {
    PartitionWindow window;
    int64_t newest = -1;
    int64_t oldest = -1;
    StoredCommit commit;
    bool lastcommit = false;
    bool failed = false;  // the partition's offsets could not be had
  };
  Decision Decide(const std::string& topic, int32_t partition,
                  const std::function<Decision()>& decide);
  void Report(const std::string& topic, int32_t partition, const ConsumeOutcome& outcome);
  void Commit();

 private:
  struct Entry {
    std::mutex mutex;
    bool decided = false;
    Decision decision;
    int readers = 0;
    bool incomplete = false;
    int64_t lastread = INT64_MAX;
  };
  std::shared_ptr<Entry> EntryFor(const std::string& topic, int32_t partition);
  std::mutex mutex_;
  std::map<std::pair<std::string, int32_t>, std::shared_ptr<Entry>> entries_;
};

// The partition task for partition `pi` (`getconsumelinuxchanneldata`):
// returns its records (empty when it contributes nothing) and its partition
// offsets text "\"LastOffset_partition_<pi>\":<last offset>," when it has
// records. A null client makes the partition contribute nothing. `marks`
// (when given) holds the offsets of the read's partitions, asked for all at
// once; a partition missing there asks for its own. `handover`, when set,
// takes the records of a window read as it goes: the result then holds only
// those it did not take.
struct PartitionRead {
  std::string records;
  std::string partitionoffsets;
  // The partition could not be read (no client, no offsets, a consumer
  // error before any message), as against a window with nothing new.
  bool failed = false;
};
PartitionRead getconsumelinuxchanneldata(const ChannelRequest& r, int32_t pi,
                                         const ReadClient& client, WindowPlan& plan,
                                         const std::map<int32_t, PartitionMarks>* marks = nullptr,
                                         const RecordHandover& handover = {},
                                         const KeptReport& kept = {});

}  // namespace streamreader
