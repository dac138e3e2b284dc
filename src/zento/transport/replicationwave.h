#pragma once
// The messages of one replication copy on their way to a producer, handed
// over in waves.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "algoutils/result.h"
#include "kafkaproducer/producer.h"

namespace zento::transport {

// A topic's messages on their way to a producer, in waves: a wave is at most
// what one batch of the producer holds, and it is handed over only when
// every message of the wave before has its delivery report. The Kafka
// library's idempotent producer keeps its broker threads spinning while a
// partition has messages queued behind a request in flight; in waves nothing
// queues there, and each wave leaves in one request.
class Wave {
 public:
  // The ordered producers' batch.num.messages, and below their batch.size
  // (1000000 bytes) with room for each record's framing.
  static constexpr size_t kMessages = 10000;
  static constexpr size_t kBytes = 900000;
  static constexpr size_t kFraming = 64;
  // Log and exception records always leave compressed, and the destination's
  // message size limit (1 MB by default) applies to the compressed batch:
  // records are mostly the same field names and run values, so a wave of
  // 1.8 MB is some 300 kB on the wire. That holds while a record is small
  // beside the compressor's 64 kB window (see RecordWaveBytes). The record
  // producer's batch.size is 2000000.
  static constexpr size_t kRecordBytes = 1800000;
  static size_t Bytes(const kafkaproducer::ProducerMessage& m) {
    size_t bytes = m.value.size() + (m.key ? m.key->size() : 0) + kFraming;
    for (const auto& [name, value] : m.headers) bytes += name.size() + value.size();
    return bytes;
  }

  Wave(std::string topic, std::optional<int32_t> partition)
      : topic_(std::move(topic)), partition_(partition) {}
  void Limit(size_t bytes) { limit_ = bytes; }

  const std::string& topic() const { return topic_; }
  void Add(kafkaproducer::ProducerMessage m, kafkaproducer::DeliveryTarget* target) {
    bytes_ += Bytes(m);
    next_.push_back(std::move(m));
    targets_.push_back(target);
  }
  bool full() const { return next_.size() >= kMessages || bytes_ >= limit_; }
  size_t waiting() const { return next_.size(); }
  size_t bytes() const { return bytes_; }
  // Whether the next wave may go: nothing of the last is unanswered.
  bool clear() const { return inflight_ == 0; }
  bool idle() const { return inflight_ == 0 && next_.empty(); }
  // The caller holds the copy's lock for these three.
  void Answered() { --inflight_; }
  // How many of the waiting messages the next wave takes (at least one),
  // counted as in flight from now on.
  size_t Launch();

  // Hands the first n waiting messages over (n from Launch); one outcome
  // per message.
  std::vector<algoutils::Status> Send(kafkaproducer::Producer& producer, size_t n);

  // Drops the waiting messages; returns how many.
  size_t Discard();

 private:
  std::string topic_;
  std::optional<int32_t> partition_;
  size_t limit_ = kBytes;  // bytes of one wave
  std::vector<kafkaproducer::ProducerMessage> next_;
  std::vector<kafkaproducer::DeliveryTarget*> targets_;
  size_t bytes_ = 0;
  size_t inflight_ = 0;
};

}  // namespace zento::transport
