#pragma once
// Stops a partition's fetch on a client that reads it, so the client can read
// the partition again later. The library's stop waits without a time limit
// of its own (a request once waited there for good on a lock two of the
// library's threads held): the caller waits at most kLibraryCallWait, and a
// client whose stop did not end by then is never lent again. The topic and
// queue are freed only after the stop: one that found no thread runs when
// the client closes.
#include <cstdint>
#include <string>

#include "kafkaproducer/handle.h"

namespace kafkaconsumer {

// Stops the fetch that `topic` and `queue` serve (both are closed with it);
// false, with an ERROR line, when the stop did not end in time.
bool StopFetch(kafkaproducer::KafkaHandle& client, kafkaproducer::TopicPtr topic, kafkaproducer::QueuePtr queue,
               int32_t partition);

}  // namespace kafkaconsumer
