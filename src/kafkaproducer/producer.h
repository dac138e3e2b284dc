#pragma once
// Producers: a synchronous one, whose send waits for the broker's answer and
// returns partition and offset, and an asynchronous one that queues messages
// and reports failures in its log line and counters.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "algoutils/logstream.h"
#include "algoutils/result.h"
#include "kafkaproducer/clientconfig.h"

// The Kafka library's types, declared as its header does, so that users of
// the producers need not include it.
typedef struct rd_kafka_s rd_kafka_t;
typedef struct rd_kafka_message_s rd_kafka_message_t;

namespace kafkaproducer {

class KafkaHandle;

// One header of a message: name and value.
using MessageHeader = std::pair<std::string, std::string>;

// The Kafka client's record: topic, value, optional key, partition and offset.
// The offset is for information only; the broker assigns the stored one.
struct ProducerMessage {
  std::string topic;
  std::string value;
  std::optional<std::string> key;
  std::optional<int32_t> partition;
  std::optional<int64_t> offset;
  std::vector<MessageHeader> headers;
  // Sent as a null value (a deletion marker of a compacted topic), whatever
  // `value` holds.
  bool null_value = false;
};

// What the cluster did with a message whose send failed, as far as the
// client can tell: a message that timed out on its way, or whose connection
// broke after it was sent, may still have been written.
enum class Persistence { kNotPersisted, kPossiblyPersisted, kPersisted };

// The delivery report of one message. The views live as long as the call
// that receives them.
struct DeliveryReport {
  std::optional<algoutils::Error> error;  // none: the cluster took it
  Persistence persistence = Persistence::kNotPersisted;
  std::string_view topic;
  int32_t partition = -1;
  int64_t offset = -1;
  std::string_view value;  // the value as sent
};

// Receives the delivery report of one message.
struct DeliveryTarget {
  virtual ~DeliveryTarget() = default;
  virtual void Delivered(const DeliveryReport& report) = 0;
};

// How long a send waits for a topic the cluster does not show: topics are
// created asynchronously, and a broker may learn of a new one a moment after
// its creation was answered.
inline constexpr std::chrono::milliseconds kNewTopicWait{3000};

class Producer {
 public:
  enum class Mode { kSync, kAsync };
  // `settings` go over the producer's own defaults for this producer only.
  static algoutils::Result<std::shared_ptr<Producer>> Open(
      const std::vector<std::string>& brokers, ClientConfigPtr config, Mode mode,
      bool manual_partition, const std::map<std::string, std::string>& settings = {});
  ~Producer();
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;

  // Sends and waits for the delivery report (either mode).
  algoutils::SendOutcome Send(const ProducerMessage& msg);
  // Queues without waiting; a failed delivery is logged and counted.
  algoutils::Status Enqueue(const ProducerMessage& msg);
  // Queues without waiting, also when the client's own queue is full (an
  // error then); `done` receives the delivery report on the poller thread.
  algoutils::Status EnqueueReported(const ProducerMessage& msg, algoutils::SendDone done);
  // Queues many messages to one topic (their own topic is not read) in one
  // hand-over to the library (one by one when they carry headers, which the
  // library takes only so), waiting while its queue is full: all to
  // `partition` when given, else where the producer puts them. targets[i]
  // receives the delivery report of msgs[i] on the poller thread and must
  // live until then; it is not called when queuing failed. One outcome per
  // message, in order. These messages are not counted in delivered() and
  // failed().
  std::vector<algoutils::Status> EnqueueBatchTo(const std::string& topic,
                                                std::optional<int32_t> partition,
                                                std::span<const ProducerMessage> msgs,
                                                std::span<DeliveryTarget* const> targets);
  // Messages queued or in flight, not yet answered by the broker.
  size_t Unsent() const;
  // Waits until every queued message has its delivery report.
  algoutils::Status Flush(std::chrono::milliseconds timeout);

  // True once the library has failed this client for good (an idempotent
  // producer the cluster refused, for example): every later send fails.
  bool Fatal() const;
  // Fails the client for good as the library would (tests).
  void RaiseFatal(const std::string& reason);

  Mode mode() const { return mode_; }
  bool manual_partition() const { return manual_partition_; }
  const ClientConfigPtr& config() const { return config_; }
  uint64_t delivered() const { return delivered_.load(); }
  uint64_t failed() const { return failed_.load(); }

 private:
  Producer();
  using Deadline = std::chrono::steady_clock::time_point;
  // Hands the message to the library. A topic this client holds unknown is
  // asked about again first (see TopicAppeared), up to `new_topic_until`.
  algoutils::Status Produce(const ProducerMessage& msg, void* opaque, bool wait_when_full,
                            Deadline new_topic_until);
  // The same to `topic` (msg.topic is not read); to `partition` when given,
  // else as the producer's manual partitioning says.
  algoutils::Status ProduceTo(const std::string& topic, const ProducerMessage& msg, void* opaque,
                              bool wait_when_full, Deadline new_topic_until,
                              std::optional<int32_t> partition);
  // After a send failed for an unknown topic: whether the cluster has the
  // topic now. The library keeps a topic it once found missing marked
  // unknown until its next metadata refresh and fails sends to it at once,
  // also after the topic was created; asking the cluster replaces that mark.
  // While the topic does not show, asks again until `until`.
  bool TopicAppeared(const std::string& topic, Deadline until);
  static void OnDelivery(rd_kafka_t* rk, const rd_kafka_message_t* m, void* opaque);
  static void Deliver(rd_kafka_t* rk, const rd_kafka_message_t* m, void* opaque);
  void PollLoop();

  // Counts the asynchronous messages and logs their failures.
  struct AsyncTarget : DeliveryTarget {
    Producer* owner = nullptr;
    void Delivered(const DeliveryReport& report) override;
  };

  std::unique_ptr<KafkaHandle> handle_;
  AsyncTarget async_target_;
  ClientConfigPtr config_;
  Mode mode_ = Mode::kSync;
  bool manual_partition_ = false;
  std::atomic<bool> running_{true};
  std::thread poller_;
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> failed_{0};
};

using ProducerPtr = std::shared_ptr<Producer>;

// Writes the synchronous producer settings into the configuration and opens
// the producer (with the message's own partition when manual partitioning).
algoutils::Result<ProducerPtr> InitKafkaEventClient(const std::vector<std::string>& kafkahostport,
                                                    const ClientConfigPtr& config,
                                                    int setmanualpartition);
// The same for the asynchronous producer.
algoutils::Result<ProducerPtr> InitKafkaEventClientAsync(
    const std::vector<std::string>& kafkahostport, const ClientConfigPtr& config);

// The longest a producer's poller waits for a delivery report before it
// looks again whether its producer is closing (100 ms), read at each wait.
// Tests lengthen it so that a close that waits it out shows plainly,
// whatever the machine's load.
void SetPollerInterval(std::chrono::milliseconds interval);

// A producer for copies whose count and order must hold: idempotent (a retry
// never writes a message twice, messages of one partition are stored in the
// order queued), every replica acknowledging, sends batched for throughput.
// With manual partitioning each message goes to its own partition;
// `settings` go over these for this producer only.
algoutils::Result<ProducerPtr> OpenOrderedProducer(
    const std::vector<std::string>& brokers, const ClientConfigPtr& config, bool manual_partition,
    const std::map<std::string, std::string>& settings = {});

// A synchronous producer for many callers that each send one message and
// wait (concurrent HTTP requests): a send waits up to `linger` for others, so
// that concurrent sends leave in one produce request instead of one each.
// Idempotent, so the retries of a batch never store a message twice. Its
// settings are its own; `config` is only read.
algoutils::Result<ProducerPtr> OpenGatheringProducer(const std::vector<std::string>& brokers,
                                                     const ClientConfigPtr& config,
                                                     std::chrono::milliseconds linger);

// Holder of the producers opened through it (the last of each kind).
struct Openconnectionkeepalive {
  ProducerPtr Connvalueproducer;
  ProducerPtr Connvalueproducerasync;

  // Two tries, 10 seconds apart.
  algoutils::Result<ProducerPtr> Openconntoproducer(const std::vector<std::string>& kafkahostport,
                                                    const ClientConfigPtr& config,
                                                    int setmanualpartition);
  algoutils::Result<ProducerPtr> Openconntoproducerasync(
      const std::vector<std::string>& kafkahostport, const ClientConfigPtr& config);
};

// How long opening a producer waits for the cluster to answer.
inline constexpr std::chrono::seconds kOpenTimeout{30};

}  // namespace kafkaproducer
