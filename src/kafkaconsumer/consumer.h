#pragma once
// The partition consumer: reads one partition of one topic from a first to a
// last offset and returns the consumed record list.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algoutils/result.h"
#include "kafkaproducer/clientcache.h"
#include "kafkaproducer/clientconfig.h"

namespace kafkaproducer {
class KafkaHandle;
}  // namespace kafkaproducer

namespace kafkaconsumer {

// One message handed to replication as it is read ("brokermigration").
struct ReplicationMessage {
  std::string Msg;
  bool Null = false;               // the value is null (a deletion marker), not empty
  std::optional<std::string> Key;  // the message's key, when it has one
  // The message's own headers (name, value) in order; a null header value
  // comes as an empty one.
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Topic;
  int32_t Frompartition = 0;
  int32_t Topartition = 0;
  int64_t Fromoffset = 0;
  int64_t Tooffset = 0;
  int64_t ConsumptionCount = 0;
  std::string Checksum;  // SHA-1 of Msg, 40 lower-case hex digits
};
// Takes each message; may wait until the replication run has room for it.
using ReplicationSink = std::function<void(ReplicationMessage)>;
// Takes the records a read has made so far (each followed by ","), which it
// may move away, with the messages read for them since the last piece (0 when
// the piece comes from kept records, whose share of the messages read is not
// known); may wait until there is room for more. False ends the read.
using RecordHandover = std::function<bool(std::string& records, int64_t messages)>;
// What a capped read keeps until its end (the newest records, handed over
// only once the read ends): the bytes its store holds, the bytes of the
// records' texts, how many records, and the most it keeps.
struct KeptRecords {
  size_t held = 0;
  size_t text = 0;
  size_t records = 0;
  size_t most = 0;
  // The read ended (its fetch stopped): what it keeps is all it holds, and
  // goes as the records are handed over.
  bool ended = false;
};
// Told what a capped read keeps as it goes; may wait until there is room for
// more. False ends the read.
using KeptReport = std::function<bool(const KeptRecords& kept)>;

struct ConsumeRequest {
  std::string topic;
  int32_t partition = 0;
  int64_t offset = 0;       // first offset
  std::string consumerid;
  int formattype = 0;
  int64_t smainoffset = 0;  // last offset
  std::string zentodebug;
  std::string filter;
  std::string comingfrom;   // the kind of read
  int topicid = 0;
  std::string maxtrainingrows;
  std::string maxpredictionrows;
  std::string maxpreprocessmessages;
  std::string maxconsumemessages;
  std::string kafkacluster;  // for log lines
  ReplicationSink topicreads;  // "brokermigration" only
  // When set, a read that adds one record per message hands its records over
  // in pieces of about kHandoverBytes instead of holding them all: an
  // uncapped window as it goes, one that keeps the newest as it writes them
  // out at its end. The result keeps those not handed over.
  RecordHandover handover;
  // When set, a read that keeps the newest records tells it what it keeps
  // as it goes.
  KeptReport kept;
  // The partition's oldest and newest offsets when the caller has just
  // asked for them; else the read asks.
  std::optional<std::pair<int64_t, int64_t>> marks;
};

struct ConsumeResult {
  std::string records;  // the consumed record list (what was not handed over)
  int64_t handed = 0;   // bytes of records handed over as the read went
  std::optional<algoutils::Error> error;  // a consumer error that ended the read
  int64_t lastoffset = 0;
  // The read reached its last offset: the partition's end at or beyond it,
  // or the message at it. Offsets before it that no message was handed for
  // hold none (transaction markers, aborted or removed messages).
  bool ended = false;
  int64_t messages = 0;  // messages read at or after the first offset
  int64_t bytes = 0;     // their values' bytes
};

// The most a partition read holds fetched ahead of the message it is at.
// The library asks for more of a partition while its queue holds less than
// half of this, each answer brings at most a quarter (or one record batch,
// when the producer made a larger one: a batch comes whole), and a read takes
// at most kTakenAtOnce messages off the queue at a time while the library
// fills it again. A queue that holds twice what one answer brings is asked to
// fill again before the read has emptied it, so a partition read is one
// stream of answers instead of a fetch, a wait and another fetch. Stream reads
// count it in their read-ahead, and replication reads whole partitions
// through the same clients.
inline constexpr int64_t kFetchedAheadBytes = int64_t{1} << 20;
inline constexpr int kTakenAtOnce = 256;
// The size of the pieces a read hands its records over in (see handover).
inline constexpr size_t kHandoverBytes = size_t{64} << 10;

// The library settings of partition-read clients (OpenPartitionClient,
// LeasePartitionClient).
const std::map<std::string, std::string>& PartitionClientSettings();

// A client on the cluster for partition reads (the `master` of a read): one
// per partition task; reads of different partitions may share one.
algoutils::Result<std::unique_ptr<kafkaproducer::KafkaHandle>> OpenPartitionClient(
    const std::vector<std::string>& brokers, const kafkaproducer::ClientConfigPtr& config);
// The same from the cache: a partition-read client that an earlier read of
// the same cluster and settings left idle, else a new one. It serves this
// lease alone and goes back to the cache when the lease ends.
algoutils::Result<kafkaproducer::ClientLease> LeasePartitionClient(
    const std::vector<std::string>& brokers, const kafkaproducer::ClientConfig& config,
    kafkaproducer::ClientCache& cache = kafkaproducer::SharedClients());

// A read ends when the message at the last offset was handled, when the
// partition's end is reached at or beyond the last offset, after a consumer
// error, or after kIdleTimeout without any message.
ConsumeResult Startconsumer(kafkaproducer::KafkaHandle& master,
                            const kafkaproducer::ClientConfigPtr& config,
                            const ConsumeRequest& request);

inline constexpr std::chrono::seconds kIdleTimeout{10};

// SHA-1 of the bytes as 40 lower-case hexadecimal digits (replication checks).
std::string Sha1Hex(std::string_view value);

// The caps: training rows (500), prediction rows (50), preprocessing messages
// (2000), consume messages (10000) when empty; not a number counts as 0.
int64_t ParseCap(const std::string& text, int64_t when_empty);

}  // namespace kafkaconsumer
