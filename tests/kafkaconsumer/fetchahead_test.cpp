// What a partition read holds fetched ahead, seen in the library's own
// statistics of the partition while a large partition is read slowly.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "algoutils/json.h"
#include "kafkaconsumer/consumer.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/kafkatest.h"
#include "kafkaproducer/producer.h"

namespace kafkaconsumer {
namespace {

using namespace std::chrono_literals;

// The most messages the statistics showed fetched but not yet handed over
// (next offset to fetch less the next offset to hand over) for partition 0
// of `topic`: the library's queue and the messages taken off it and being
// handed over. The library hands its statistics to the thread that polls
// the client (here the reading one), without an opaque of the test's own.
struct AheadSeen {
  static inline std::string topic;
  static inline std::atomic<int64_t> most{-1};
  static inline std::atomic<int> reports{0};

  static int OnStatistics(rd_kafka_t*, char* json, size_t len, void*) {
    auto parsed = algoutils::ParseJson(std::string_view(json, len));
    if (!parsed.ok()) return 0;
    const auto& stats = parsed.value();
    if (!stats.contains("topics") || !stats["topics"].contains(topic)) return 0;
    const auto& partitions = stats["topics"][topic]["partitions"];
    if (!partitions.contains("0")) return 0;
    const int64_t next = partitions["0"].value("next_offset", int64_t{-1});
    const int64_t handed = partitions["0"].value("app_offset", int64_t{-1});
    if (next < 0 || handed < 0) return 0;
    int64_t seen = most.load();
    while (next - handed > seen && !most.compare_exchange_weak(seen, next - handed)) {
    }
    ++reports;
    return 0;
  }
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
  AheadSeen::topic = topic;
  std::map<std::string, std::string> settings = PartitionClientSettings();
  settings["statistics.interval.ms"] = "10";
  auto client = kafkaproducer::KafkaHandle::Create(
      RD_KAFKA_CONSUMER, {broker}, *kafkatest::PlainConfig(), settings,
      [](rd_kafka_conf_t* conf) { rd_kafka_conf_set_stats_cb(conf, &AheadSeen::OnStatistics); });
  ASSERT_TRUE(client.ok()) << client.error().text;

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
    rd_kafka_poll(client.value()->get(), 0);  // serves the statistics
    if (++handed % 8 == 0) std::this_thread::sleep_for(1ms);
  };
  ConsumeResult res = Startconsumer(*client.value(), kafkatest::PlainConfig(), r);
  ASSERT_FALSE(res.error) << res.error->text;
  ASSERT_EQ(handed, kMessages);
  ASSERT_GT(AheadSeen::reports.load(), 10);

  // Full (the read was slow enough to show the bound), never past it.
  const int64_t most = AheadSeen::most.load() * static_cast<int64_t>(value.size());
  EXPECT_GE(most, kFetchedAheadBytes / 4);
  EXPECT_LE(most, kFetchedAheadBytes);
}

}  // namespace
}  // namespace kafkaconsumer
