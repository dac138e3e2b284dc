// What a partition read holds fetched ahead, seen in the library's own
// statistics of the partition while a large partition is read slowly.
#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>
#include <string>
#include <thread>

#include "algoutils/json.h"
#include "kafkaconsumer/consumer.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/kafkatest.h"
#include "kafkaproducer/producer.h"

namespace kafkaconsumer {
namespace {

using namespace std::chrono_literals;

// The most messages the library's statistics showed fetched but not yet
// handed over (next offset to fetch less the next offset to hand over) for
// partition 0 of `topic`: the library's queue and the messages taken off it
// and being handed over. The statistics come as events on the client's main
// queue, read on a thread of their own and never by the read: served from
// its callback, the read waited on each, and where parsing one took longer
// than the time between two (a sanitizer build on busy cores) each callback
// had more of them to serve than the one before, and the read never ended.
class AheadWatch {
 public:
  AheadWatch(rd_kafka_t* client, std::string topic)
      : topic_(std::move(topic)),
        events_(rd_kafka_queue_get_main(client)),
        thread_([this](std::stop_token stop) { Run(stop); }) {}

  // Ends the watch once the statistics taken so far are read (not those
  // the library goes on taking meanwhile); the figures are final after it.
  void Stop() {
    thread_.request_stop();
    thread_.join();
  }
  int64_t most() const { return most_; }
  int reports() const { return reports_; }

 private:
  void Run(const std::stop_token& stop) {
    while (!stop.stop_requested()) Serve(50);
    for (size_t left = rd_kafka_queue_length(events_.get()); left > 0; --left) Serve(0);
  }

  void Serve(int timeout_ms) {
    kafkaproducer::EventPtr event(rd_kafka_queue_poll(events_.get(), timeout_ms));
    if (!event || rd_kafka_event_type(event.get()) != RD_KAFKA_EVENT_STATS) return;
    auto parsed = algoutils::ParseJson(rd_kafka_event_stats(event.get()));
    if (!parsed.ok()) return;
    const auto& stats = parsed.value();
    if (!stats.contains("topics") || !stats["topics"].contains(topic_)) return;
    const auto& partitions = stats["topics"][topic_]["partitions"];
    if (!partitions.contains("0")) return;
    const int64_t next = partitions["0"].value("next_offset", int64_t{-1});
    const int64_t handed = partitions["0"].value("app_offset", int64_t{-1});
    if (next < 0 || handed < 0) return;
    most_ = std::max(most_, next - handed);
    ++reports_;
  }

  const std::string topic_;
  const kafkaproducer::QueuePtr events_;
  int64_t most_ = -1;
  int reports_ = 0;
  std::jthread thread_;  // last: starts once the rest is set
};

TEST(FetchAheadTest, ASlowReadQueuesAtMostTheFetchAheadBytes) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  // Several times the bound, in record batches smaller than what one answer
  // brings (a larger batch would come whole).
  constexpr int kMessages = 4000;
  const std::string value(1000, 'v');
  const std::string topic = kafkatest::UniqueTopic("fetchahead");
  kafkatest::CreateTopic(broker, topic, 1);
  {
    auto p = kafkaproducer::Producer::Open({broker}, kafkatest::PlainConfig(),
                                           kafkaproducer::Producer::Mode::kAsync, true,
                                           {{"batch.size", "65536"}, {"linger.ms", "5"}});
    ASSERT_TRUE(p.ok()) << p.error().text;
    for (int i = 0; i < kMessages; ++i) {
      ASSERT_TRUE(p.value()->Enqueue({topic, value, std::nullopt, 0, {}}).ok());
    }
    ASSERT_TRUE(p.value()->Flush(30s).ok());
  }

  // A client as partition reads open one, with the library's statistics
  // every 10 ms.
  std::map<std::string, std::string> settings = PartitionClientSettings();
  settings["statistics.interval.ms"] = "10";
  auto client = kafkaproducer::KafkaHandle::Create(
      RD_KAFKA_CONSUMER, {broker}, *kafkatest::PlainConfig(), settings,
      [](rd_kafka_conf_t* conf) { rd_kafka_conf_set_events(conf, RD_KAFKA_EVENT_STATS); });
  ASSERT_TRUE(client.ok()) << client.error().text;
  AheadWatch watch(client.value()->get(), topic);

  // A replication read whose taker is slower than the broker: the library
  // fetches ahead until its queue is full, and stays there.
  ConsumeRequest r;
  r.topic = topic;
  r.smainoffset = kMessages;
  r.formattype = -999;
  r.consumerid = r.comingfrom = "brokermigration";
  r.kafkacluster = broker;
  int64_t handed = 0;
  r.topicreads = [&](ReplicationMessage) {
    if (++handed % 8 == 0) std::this_thread::sleep_for(1ms);
  };
  ConsumeResult res = Startconsumer(*client.value(), kafkatest::PlainConfig(), r);
  watch.Stop();
  ASSERT_FALSE(res.error) << res.error->text;
  ASSERT_EQ(handed, kMessages);
  ASSERT_GT(watch.reports(), 10);

  // Full (the read was slow enough to show the bound), never past it.
  const int64_t most = watch.most() * static_cast<int64_t>(value.size());
  EXPECT_GE(most, kFetchedAheadBytes / 4);
  EXPECT_LE(most, kFetchedAheadBytes);
}

}  // namespace
}  // namespace kafkaconsumer
