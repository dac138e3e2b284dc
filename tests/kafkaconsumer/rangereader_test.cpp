/*
 * Checks that reading a stretch of one partition hands over the right messages, keys and header,
 * and how such a read ends. Five messages are sent first, then one client serves several reads,
 * each gathering what its taker receives into a list to compare. A last read asks for more than
 * the partition holds.
 */
#include "kafkaconsumer/rangereader.h"

#include <gtest/gtest.h>

#include "kafkaconsumer/consumer.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/kafkatest.h"
#include "kafkaproducer/producer.h"

namespace kafkaconsumer {
namespace {

using namespace std::chrono_literals;

// What a read handed over: offset, key ("-" for none), value, header ("-").
struct Seen {
  // Keys, values and headers are copied into strings of their own, because the list is compared
  // after the read has ended.
  int64_t offset;
  std::string key;
  std::string value;
  std::string header;
  bool operator==(const Seen&) const = default;
};

TEST(RangeReaderTest, HandsOverTheStretchWithKeysAndTheHeaderAskedFor) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = kafkatest::UniqueTopic("range");
  kafkatest::CreateTopic(broker, topic, 1);
  {
    auto p = kafkaproducer::InitKafkaEventClient({broker}, kafkatest::PlainConfig(), 0);
    ASSERT_TRUE(p.ok());
    for (int i = 0; i < 5; ++i) {
      // Even numbers get a key and all but 3 get headers, so message 1 has a header only and
      // message 3 has neither.
      kafkaproducer::ProducerMessage m{topic, "v" + std::to_string(i), std::nullopt, {}, {}};
      if (i % 2 == 0) m.key = "k" + std::to_string(i);
      if (i != 3) m.headers = {{"origin", "o" + std::to_string(i)}, {"other", "x"}};
      ASSERT_FALSE(p.value()->Send(m).error);
    }
  }
  auto client = OpenPartitionClient({broker}, kafkatest::PlainConfig());
  ASSERT_TRUE(client.ok());
  // The stretch runs from first up to but not including end. Returning false stops the read, yet
  // the message just handed over counts: with stop_after 2, offsets 0 and 1 are seen.
  auto read = [&](int64_t first, int64_t end, const std::string& header, int stop_after) {
    std::vector<Seen> seen;
    algoutils::Status st = ReadPartitionRange(
        **client, topic, 0, first, end, header, 3s, [&](const RangeMessage& m) {
          seen.push_back({m.offset, m.key ? std::string(*m.key) : "-", std::string(m.value),
                          m.header ? std::string(*m.header) : "-"});
          return static_cast<int>(seen.size()) < stop_after;
        });
    EXPECT_TRUE(st.ok()) << st.error().text;
    return seen;
  };
  struct Case {
    const char* name;
    int64_t first, end;
    std::string header;
    int stop_after;
    std::vector<Seen> expected;
  };
  const std::vector<Case> cases = {
      {"a middle stretch", 1, 4, "origin", 99,
       {{1, "-", "v1", "o1"}, {2, "k2", "v2", "o2"}, {3, "-", "v3", "-"}}},
      {"to the end, no header asked", 3, 5, "", 99, {{3, "-", "v3", "-"}, {4, "k4", "v4", "-"}}},
      {"stopped by the taker", 0, 5, "other", 2, {{0, "k0", "v0", "x"}, {1, "-", "v1", "x"}}},
      {"nothing", 2, 2, "origin", 99, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.first, c.end, c.header, c.stop_after), c.expected) << c.name;

  // A stretch beyond what the partition holds ends at the idle time-out,
  // with what there was handed over.
  int handed = 0;
  // This taker never asks to stop, so only the 500 ms without a message can end the read, after
  // offsets 3 and 4.
  algoutils::Status beyond = ReadPartitionRange(**client, topic, 0, 3, 9, "", 500ms,
                                                [&](const RangeMessage&) { return ++handed > 0; });
  EXPECT_FALSE(beyond.ok());
  EXPECT_EQ(handed, 2);
}

}  // namespace
}  // namespace kafkaconsumer
