#include "kafkaproducer/handle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientcache.h"
#include "kafkaproducer/kafkatest.h"

namespace kafkaproducer {
namespace {

class HandleTest : public testsupport::WorkdirTest {};

// The stream reader plans its partition reads from these counts: every topic
// with its own count, none that the cluster does not have.
TEST_F(HandleTest, PartitionCountsOfEveryTopicOrTheClustersError) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string one = kafkatest::UniqueTopic("counts-one");
  const std::string three = kafkatest::UniqueTopic("counts-three");
  kafkatest::CreateTopic(broker, one, 1);
  kafkatest::CreateTopic(broker, three, 3);
  auto handle = KafkaHandle::Create(RD_KAFKA_CONSUMER, {broker}, *kafkatest::PlainConfig());
  ASSERT_TRUE(handle.ok()) << handle.error().text;
  auto counts = handle.value()->PartitionCounts(std::chrono::seconds(10));
  ASSERT_TRUE(counts.ok()) << counts.error().text;
  EXPECT_EQ(counts->at(one), 1);
  EXPECT_EQ(counts->at(three), 3);
  EXPECT_EQ(counts->count(kafkatest::UniqueTopic("counts-none")), 0u);

  auto nowhere = KafkaHandle::Create(RD_KAFKA_CONSUMER, {"127.0.0.1:1"}, *kafkatest::PlainConfig());
  ASSERT_TRUE(nowhere.ok()) << nowhere.error().text;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(nowhere.value()->PartitionCounts(std::chrono::milliseconds(500)).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Offsets of the partitions of a topic just made, asked by a client that
// knew the topic as missing a moment before (as a client kept between
// requests may): the question is asked again once the cluster shows the
// topic, and while its partitions' leaders settle, within its time. A topic
// the cluster does not have is said so at once.
TEST_F(HandleTest, OffsetsOfATopicJustMadeAreAnsweredOnceItsLeadersSettle) {
  ZENTO_REQUIRE_SERVICE(brokers, "ZENTO_TEST_KAFKA2_BROKERS");
  auto handle = KafkaHandle::Create(RD_KAFKA_CONSUMER, {brokers}, *kafkatest::PlainConfig());
  ASSERT_TRUE(handle.ok()) << handle.error().text;
  auto fresh = KafkaHandle::Create(RD_KAFKA_CONSUMER, {brokers}, *kafkatest::PlainConfig());
  ASSERT_TRUE(fresh.ok()) << fresh.error().text;
  auto admin = ClusterAdmin::Open({brokers}, *kafkatest::PlainConfig());
  ASSERT_TRUE(admin.ok()) << admin.error().text;
  constexpr int kPartitions = 6;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string topic = kafkatest::UniqueTopic("settle");
    std::vector<KafkaHandle::PartitionKey> keys;
    for (int32_t p = 0; p < kPartitions; ++p) keys.emplace_back(topic, p);
    EXPECT_FALSE(handle.value()->Watermarks(topic, 0, std::chrono::seconds(2)).ok());
    auto made = (*admin)->CreateTopic(topic, kPartitions, 3);
    ASSERT_TRUE(made.ok()) << made.error().text;
    // Another client gets the offsets first: the cluster knows the topic.
    for (int i = 0; i < 100 && !fresh.value()->Watermarks(keys, std::chrono::seconds(1)).ok(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto marks = handle.value()->Watermarks(keys, std::chrono::seconds(10));
    ASSERT_TRUE(marks.ok()) << marks.error().text;
    EXPECT_EQ(marks->size(), static_cast<size_t>(kPartitions));
    auto one = handle.value()->Watermarks(topic, kPartitions - 1, std::chrono::seconds(10));
    EXPECT_TRUE(one.ok()) << (one.ok() ? "" : one.error().text);
  }
  // A topic the cluster does not have is answered at once, not after the
  // time-outs (a minute each).
  const std::string none = kafkatest::UniqueTopic("settle-none");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(handle.value()->Watermarks(none, 0, std::chrono::seconds(60)).ok());
  auto marks = handle.value()->Watermarks({{none, 0}}, std::chrono::seconds(60));
  EXPECT_TRUE(!marks.ok() || marks->empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Offsets asked of partitions some of which the topic lacks (a source
// partition past a destination topic's count): those are left out at once,
// the others answered, rather than the lacking ones waited for until the
// time-out, which left the question of the newest offsets no time at all.
TEST_F(HandleTest, PartitionsATopicLacksAreLeftOutAtOnce) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = kafkatest::UniqueTopic("lacks");
  kafkatest::CreateTopic(broker, topic, 1);
  auto handle = KafkaHandle::Create(RD_KAFKA_CONSUMER, {broker}, *kafkatest::PlainConfig());
  ASSERT_TRUE(handle.ok()) << handle.error().text;
  const auto start = std::chrono::steady_clock::now();
  auto marks = handle.value()->Watermarks({{topic, 0}, {topic, 1}, {topic, 5}}, std::chrono::seconds(60));
  ASSERT_TRUE(marks.ok()) << marks.error().text;
  EXPECT_EQ(marks->size(), 1u);
  EXPECT_EQ(marks->count({topic, 0}), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// The one place that builds a client's bootstrap list refuses one the
// library would copy onto a thread's stack or start a thread per address
// for: no client is made, the clients of the cache included.
TEST(ClientPropertiesTest, ABootstrapListPastItsBoundMakesNoClient) {
  auto brokers = [](size_t n, size_t host_bytes) {
    std::vector<std::string> list;
    for (size_t i = 0; i < n; ++i) list.push_back(std::string(host_bytes, 'k') + std::to_string(i) + ":9092");
    return list;
  };
  const struct {
    const char* name;
    std::vector<std::string> brokers;
    bool made;
  } cases[] = {
      {"64 addresses", brokers(64, 4), true},
      {"65 addresses", brokers(65, 4), false},
      {"20,000 addresses", brokers(20000, 4), false},
      {"one address of 9 MB", {std::string(9 << 20, 'k') + ":9092"}, false},
      {"4 KB in all", brokers(16, 240), true},
      {"past 4 KB in all", brokers(17, 240), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto props = ClientProperties(c.brokers, *kafkatest::PlainConfig());
    EXPECT_EQ(props.ok(), c.made);
    if (!c.made) {
      EXPECT_EQ(props.error().code, KafkaErrc::kBadConfiguration);
      EXPECT_NE(props.error().text.find("at most 64 addresses and 4096 bytes"), std::string::npos)
          << props.error().text;
      EXPECT_FALSE(SharedClients().Acquire(ClientKind::kConsumer, c.brokers, *kafkatest::PlainConfig()).ok());
    }
  }
}

// What a client makes of the errors the library reports, in the library's
// own words. "All brokers down" counts the addresses not yet tried as down,
// so with a list of several it comes as soon as the first one tried fails:
// the client gives up only once each address has failed. A refused login is
// the cluster's answer and ends it at once.
TEST(HandleErrorsTest, GivesUpOnceEveryAddressOfTheListHasFailed) {
  struct Event {
    rd_kafka_resp_err_t code;
    std::string text;
  };
  struct Case {
    std::string name;
    std::string bootstrap;
    std::vector<Event> events;
    std::string fatal;  // Fatal() after the events
  };
  const std::string plain_refused =
      "ssl://127.0.0.1:9092/bootstrap: SSL handshake failed: Disconnected: SSL connection closed "
      "by peer: connecting to a PLAINTEXT broker listener? (after 4ms in state SSL_HANDSHAKE)";
  const std::string tls_refused =
      "127.0.0.1:9093/bootstrap: Disconnected while requesting ApiVersion: might be caused by "
      "incorrect security.protocol configuration (connecting to a SSL listener?) or broker "
      "version is < 0.10 (see api.version.request) (after 2ms in state APIVERSION_QUERY)";
  const std::string refused = "127.0.0.1:9092/bootstrap: Connect to ipv4#127.0.0.1:9092 failed: "
                              "Connection refused (after 0ms in state CONNECT)";
  const Event down{RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN, "2/2 brokers are down"};
  const std::vector<Case> cases = {
      {"the plain listener refuses a TLS client, the TLS one is still to come",
       "127.0.0.1:9092,127.0.0.1:9093",
       {{RD_KAFKA_RESP_ERR__TRANSPORT, plain_refused}, down},
       ""},
      {"the TLS listener refuses a plain client, the plain one is still to come",
       "127.0.0.1:9093,127.0.0.1:9092",
       {{RD_KAFKA_RESP_ERR__TRANSPORT, tls_refused}, down},
       ""},
      {"both addresses failed", "127.0.0.1:9092,SSL://127.0.0.1:9093",
       {{RD_KAFKA_RESP_ERR__TRANSPORT, plain_refused}, down,
        {RD_KAFKA_RESP_ERR__TRANSPORT, "ssl://127.0.0.1:9093/bootstrap: Connect to ipv4#127.0.0.1:9093 failed: Connection refused"},
        down},
       "ssl://127.0.0.1:9093/bootstrap: Connect to ipv4#127.0.0.1:9093 failed: Connection refused"},
      {"the only address refuses the handshake", "127.0.0.1:9092",
       {{RD_KAFKA_RESP_ERR__TRANSPORT, plain_refused}, {RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN, "1/1 brokers are down"}},
       plain_refused},
      {"a failure the library does not report", "127.0.0.1:9092,127.0.0.1:9093",
       {{RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN, "2/2 brokers are down"}},
       "2/2 brokers are down"},
      {"a certificate the broker does not take", "127.0.0.1:9093,127.0.0.1:9092",
       {{RD_KAFKA_RESP_ERR__SSL, "ssl://127.0.0.1:9093/bootstrap: SSL handshake failed: certificate verify failed"}},
       "ssl://127.0.0.1:9093/bootstrap: SSL handshake failed: certificate verify failed"},
      {"the only address is not listening", "127.0.0.1:9092",
       {{RD_KAFKA_RESP_ERR__TRANSPORT, refused}, {RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN, "1/1 brokers are down"}},
       refused},
      {"a learned broker fails after the bootstrap address", "127.0.0.1:9092",
       {{RD_KAFKA_RESP_ERR__TRANSPORT, "127.0.0.1:9092/1: Disconnected (after 5ms in state UP)"},
        {RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN, "1/1 brokers are down"}},
       "127.0.0.1:9092/1: Disconnected (after 5ms in state UP)"},
      {"a refused login ends it at once", "127.0.0.1:9092,127.0.0.1:9093",
       {{RD_KAFKA_RESP_ERR__AUTHENTICATION, "sasl_ssl://127.0.0.1:9092/bootstrap: SASL authentication error"}},
       "sasl_ssl://127.0.0.1:9092/bootstrap: SASL authentication error"},
  };
  for (const Case& c : cases) {
    HandleErrors errors(c.bootstrap);
    for (const Event& e : c.events) errors.Record(e.code, e.text);
    EXPECT_EQ(errors.Fatal(), c.fatal) << c.name;
  }
}

}  // namespace
}  // namespace kafkaproducer
