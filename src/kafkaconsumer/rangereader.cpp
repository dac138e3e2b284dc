/*
 * Reads the offsets from `first` up to but not including `end` of one partition and hands each
 * message to a callback. ReadPartitionRange starts fetching into a queue of its own and polls it;
 * the library calls RangeRead::OnMessage for each message, and Handle converts it, passes it to
 * `take` and sets `done` when the range is finished. The loop watches that flag, the stop request
 * and the idle time. Started ends the fetching on return.
 */
#include "kafkaconsumer/rangereader.h"

#include <memory>
#include <system_error>

#include "algoutils/stopflag.h"
#include "kafkaconsumer/fetchstop.h"
#include "kafkaproducer/handle.h"

namespace kafkaconsumer {

namespace {

// Stops the partition's fetching on every way out, so the client can read it
// again later.
class Started {
 public:
  Started(kafkaproducer::KafkaHandle& client, kafkaproducer::TopicPtr& topic, kafkaproducer::QueuePtr& queue,
          int32_t partition)
      : client_(client), topic_(topic), queue_(queue), partition_(partition) {}
  // Holds references to the caller's topic and queue and takes them over here, so it must be
  // declared after both: it is then destroyed first, while they still exist.
  ~Started() { (void)StopFetch(client_, std::move(topic_), std::move(queue_), partition_); }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

 private:
  kafkaproducer::KafkaHandle& client_;
  kafkaproducer::TopicPtr& topic_;
  kafkaproducer::QueuePtr& queue_;
  int32_t partition_;
};

struct RangeRead {
  int64_t end;
  const std::string& header;
  const std::function<bool(const RangeMessage&)>& take;
  bool done = false;
  bool failed = false;  // handling a message threw
  std::optional<algoutils::Error> error;

  // Called by the library, whose C code no exception may cross: a message
  // that cannot be handled ends the read with an error.
  static void OnMessage(rd_kafka_message_t* msg, void* opaque) {
    auto* self = static_cast<RangeRead*>(opaque);
    // One poll can deliver several messages, so some may still arrive after the read has ended;
    // they are ignored.
    if (self->done) return;
    try {
      self->Handle(msg);
    } catch (...) {
      self->done = true;
      self->failed = true;
    }
  }

  void Handle(rd_kafka_message_t* msg) {
    if (msg->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) {
      // An end-of-partition report before `end` does not finish the read, since more messages may
      // still be written; the idle limit covers the case where none come.
      if (msg->offset >= end) done = true;
      return;
    }
    if (msg->err != RD_KAFKA_RESP_ERR_NO_ERROR) {
      error = algoutils::Error{kafkaproducer::CodeOf(msg->err), rd_kafka_message_errstr(msg)};
      done = true;
      return;
    }
    // Offsets can have gaps, for example after compaction, so the message at `end` - 1 may not
    // exist. The first one at or past `end` then finishes the read and is not handed on.
    if (msg->offset >= end) {
      done = true;
      return;
    }
    RangeMessage m;
    m.offset = msg->offset;
    // A message without a key leaves the field unset, which keeps it apart from one with an empty
    // key.
    if (msg->key != nullptr) m.key.emplace(static_cast<const char*>(msg->key), msg->key_len);
    if (msg->payload != nullptr) m.value = {static_cast<const char*>(msg->payload), msg->len};
    rd_kafka_headers_t* headers = nullptr;
    const void* value = nullptr;
    size_t size = 0;
    if (!header.empty() && rd_kafka_message_headers(msg, &headers) == RD_KAFKA_RESP_ERR_NO_ERROR &&
        rd_kafka_header_get_last(headers, header.c_str(), &value, &size) ==
            RD_KAFKA_RESP_ERR_NO_ERROR) {
      m.header.emplace(value != nullptr ? static_cast<const char*>(value) : "", size);
    }
    // `take` is called first, so the last message is delivered too. With `end` 13, offset 12
    // finishes the read at once instead of waiting for a message that may never come.
    if (!take(m) || msg->offset + 1 >= end) done = true;
  }
};

}  // namespace

algoutils::Status ReadPartitionRange(kafkaproducer::KafkaHandle& client, const std::string& topic,
                                     int32_t partition, int64_t first, int64_t end,
                                     const std::string& header, std::chrono::milliseconds idle,
                                     const std::function<bool(const RangeMessage&)>& take) {
  if (first >= end) return {};
  kafkaproducer::TopicPtr rkt(
      rd_kafka_topic_new(client.get(), topic.c_str(), nullptr));
  kafkaproducer::QueuePtr queue(rd_kafka_queue_new(client.get()));
  if (!rkt || !queue) return kafkaproducer::KafkaError(rd_kafka_last_error());
  if (rd_kafka_consume_start_queue(rkt.get(), partition, first, queue.get()) != 0) {
    return kafkaproducer::KafkaError(rd_kafka_last_error());
  }
  Started started(client, rkt, queue, partition);
  RangeRead read{end, header, take};
  constexpr std::chrono::milliseconds kPoll{100};
  auto quiet = std::chrono::milliseconds(0);
  while (!read.done && !algoutils::StopRequested()) {
    const int served = rd_kafka_consume_callback_queue(
        queue.get(), static_cast<int>(kPoll.count()), &RangeRead::OnMessage, &read);
    if (served > 0) {
      quiet = std::chrono::milliseconds(0);
    } else if ((quiet += kPoll) >= idle) {
      return algoutils::Error{kafkaproducer::KafkaErrc::kTimedOut,
                              "no message of " + topic + " [" + std::to_string(partition) +
                                  "] came within " + std::to_string(idle.count()) + " ms"};
    }
  }
  // An exception in Handle leaves `error` unset, so this flag has to be tested separately.
  if (read.failed) {
    return algoutils::Error{std::make_error_code(std::errc::not_enough_memory),
                            "a message of " + topic + " [" + std::to_string(partition) + "] could not be handled"};
  }
  if (read.error) return *read.error;
  // Without `done`, the loop can only have ended through a stop request. A range finished before
  // the stop was noticed still counts as success.
  if (!read.done) return algoutils::Error{kafkaproducer::KafkaErrc::kTimedOut, "the service is stopping"};
  return {};
}

}  // namespace kafkaconsumer
