/*
 * Hands the library's stop to the client's time-limited call and tells the caller whether it ended
 * in time.
 */
#include "kafkaconsumer/fetchstop.h"

#include <memory>

#include "algoutils/logline.h"
#include "kafkaproducer/clientbudget.h"

namespace kafkaconsumer {

bool StopFetch(kafkaproducer::KafkaHandle& client, kafkaproducer::TopicPtr topic, kafkaproducer::QueuePtr queue,
               int32_t partition) {
  if (!topic) return true;
  // Copied first, because topic is moved away below and the error line still needs its name.
  const std::string name = rd_kafka_topic_name(topic.get());
  // Shared with the call, which may outlive this one: the queue goes first.
  struct Fetch {
    kafkaproducer::TopicPtr topic;
    kafkaproducer::QueuePtr queue;
  };
  auto fetch = std::make_shared<Fetch>(Fetch{std::move(topic), std::move(queue)});
  const bool stopped = client.CallWithin(kafkaproducer::kLibraryCallWait, [fetch, partition] {
    rd_kafka_consume_stop(fetch->topic.get(), partition);
    // Reset here, once the stop has returned, so neither handle waits for the last holder of fetch
    // to go.
    fetch->queue.reset();
    fetch->topic.reset();
  });
  if (!stopped) {
    algoutils::log::Error("StopFetch stopping the fetch of " + name + " [" + std::to_string(partition) +
                          "] did not end within " + std::to_string(kafkaproducer::kLibraryCallWait.count()) +
                          " s or found no thread: the read goes on without it and its client is closed after it");
  }
  return stopped;
}

}  // namespace kafkaconsumer
