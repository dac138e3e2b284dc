/*
 * Picks how many waiting messages form the next wave, hands them to the producer and keeps the
 * byte count in step with the queue.
 */
#include "zento/transport/replicationwave.h"

#include <span>

namespace zento::transport {

size_t Wave::Launch() {
  size_t n = 0;
  size_t bytes = 0;
  while (n < next_.size() && n < kMessages) {
    bytes += Bytes(next_[n]);
    // The first message is taken even above the limit, or it would wait forever; with limit
    // 900000, two of 500000 bytes leave separately.
    if (n > 0 && bytes > limit_) break;
    ++n;
  }
  inflight_ = n;
  return n;
}

std::vector<algoutils::Status> Wave::Send(kafkaproducer::Producer& producer, size_t n) {
  const std::span<const kafkaproducer::ProducerMessage> wave(next_.data(), n);
  auto out = producer.EnqueueBatchTo(topic_, partition_, wave,
                                     std::span(targets_.data(), n));
  // The span views next_, so the bytes are subtracted before the erase.
  for (const auto& m : wave) bytes_ -= Bytes(m);
  next_.erase(next_.begin(), next_.begin() + static_cast<std::ptrdiff_t>(n));
  targets_.erase(targets_.begin(), targets_.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

size_t Wave::Discard() {
  const size_t n = next_.size();
  next_.clear();
  targets_.clear();
  bytes_ = 0;
  return n;
}

}  // namespace zento::transport
