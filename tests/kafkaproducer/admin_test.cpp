/*
 * Runs topic administration against a live broker, through the free functions that return counts
 * and codes and through ClusterAdmin, which returns a status with an error code. Each test makes
 * its topics under fresh names from UniqueTopic, then checks a result by asking the broker again
 * for the partition count. Port 1 on the loopback address plays the cluster that cannot be
 * reached. Settings and the topic registrar are shared state, so the fixture sets up the one and
 * clears the other around each test.
 */
#include "kafkaproducer/admin.h"

#include <gtest/gtest.h>

#include "algoutils/settings.h"
#include "kafkaproducer/kafkatest.h"
#include "support/logcapture.h"

namespace kafkaproducer {
namespace {


class AdminTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    testsupport::WorkdirTest::SetUp();
    // The setting goes in before the startup configurations are built, so that they are built with
    // it in place.
    algoutils::UpdateSettings([&](algoutils::Settings& s) { s.ONPREM = "1"; });
    BuildStartupConfigurations();
  }
  void TearDown() override {
    // A test may have installed a callback that refers to its own local variables, which are gone
    // by now; clearing it keeps later tests from calling into them.
    SetTopicRegistrar(nullptr);
    testsupport::WorkdirTest::TearDown();
  }
  int Partitions(const std::string& broker, const std::string& topic) {
    return gettopicpartition(topic, 0, broker);
  }
};

TEST_F(AdminTest, PartitionCounts) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = kafkatest::UniqueTopic("six");
  kafkatest::CreateTopic(broker, topic, 6);
  // The count tells three outcomes apart: 6 for the topic just made, 0 for a topic the cluster
  // does not know, -1 when no cluster answers.
  EXPECT_EQ(Partitions(broker, topic), 6);
  EXPECT_EQ(Partitions(broker, kafkatest::UniqueTopic("unknown")), 0);

  testsupport::LogCapture capture;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Partitions("127.0.0.1:1", topic), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_TRUE(capture.Contains("ERROR [gettopicpartition Cannot connect to Kafka cluster administrator - "));

  // Descriptions of several topics: the count is the first one's.
  auto admin = ClusterAdmin::Open({broker}, *kafkatest::PlainConfig());
  ASSERT_TRUE(admin.ok());
  NumPartitions n = getnumpartitions({topic, "no-such-topic-x"}, *admin.value());
  EXPECT_FALSE(n.error);
  EXPECT_EQ(n.count, 6);
  ASSERT_EQ(n.descriptions.size(), 2u);
  // One missing topic does not fail the whole call: its own entry carries the error and a count of
  // 0, while the overall error stays unset.
  EXPECT_EQ(n.descriptions[1].partitions, 0);
  ASSERT_TRUE(n.descriptions[1].error);
  EXPECT_EQ(n.descriptions[1].error->code, KafkaErrc::kUnknownTopic);
  EXPECT_EQ(n.descriptions[0].replication_factor, 1);
}

TEST_F(AdminTest, RefusalsComeBackAsCodes) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = kafkatest::UniqueTopic("codes");
  auto admin = ClusterAdmin::Open({broker}, *kafkatest::PlainConfig());
  ASSERT_TRUE(admin.ok()) << admin.error().text;
  ASSERT_TRUE((*admin)->CreateTopic(topic, 1, 1).ok());
  algoutils::Status again = (*admin)->CreateTopic(topic, 1, 1);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, KafkaErrc::kTopicExists);
  // A new name is used here, so the refusal can only come from asking for 3 replicas and not from
  // a topic that already exists.
  algoutils::Status too_many_replicas = (*admin)->CreateTopic(kafkatest::UniqueTopic("rf"), 1, 3);
  ASSERT_FALSE(too_many_replicas.ok());
  EXPECT_EQ(too_many_replicas.error().code, KafkaErrc::kRefused);

  ASSERT_TRUE((*admin)->DeleteTopic(topic).ok());
  algoutils::Status gone = (*admin)->DeleteTopic(topic);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, KafkaErrc::kUnknownTopic);

  auto unreachable = ClusterAdmin::Open({"127.0.0.1:1"}, *kafkatest::PlainConfig(), std::chrono::seconds(5));
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().code, KafkaErrc::kUnreachable);
}

TEST_F(AdminTest, LocalCreationRegistersOnlyNewTopics) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  // Createtopiclocal takes no broker argument; the cluster it works on comes from this setting,
  // which is changed again further down to make it fail.
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = broker;
  });
  std::vector<std::string> registered;
  SetTopicRegistrar([&](const std::string& topic, const std::string& servers, int active) {
    registered.push_back(topic + "|" + servers + "|" + std::to_string(active));
  });
  const std::string topic = kafkatest::UniqueTopic("local");
  testsupport::LogCapture capture;
  Createtopiclocal(topic, 0, 3, 1);
  EXPECT_TRUE(capture.Contains("Createtopiclocal - Success Created Topic=" + topic));
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0], topic + "|" + broker + "|1");
  EXPECT_EQ(Partitions(broker, topic), 3);

  Createtopiclocal(topic, 0, 3, 1);  // exists: WARN, not registered again
  EXPECT_TRUE(capture.Contains("WARN [Createtopiclocal - "));
  EXPECT_EQ(registered.size(), 1u);

  // A replication factor the one broker cannot give is refused the same way.
  Createtopiclocal(kafkatest::UniqueTopic("rf3"), 0, 1, 3);
  EXPECT_EQ(registered.size(), 1u);

  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = "127.0.0.1:1";
  });
  Createtopiclocal(kafkatest::UniqueTopic("down"), 0, 1, 1);
  EXPECT_TRUE(capture.Contains("ERROR [Createtopiclocal - "));
  EXPECT_EQ(registered.size(), 1u);
}

TEST_F(AdminTest, CreationOnAnotherClusterGrowsPartitions) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ClientConfigPtr config = kafkatest::PlainConfig();
  const std::string topic = kafkatest::UniqueTopic("remote");
  EXPECT_EQ(Createtopicbroker(topic, -1, 6, 1, config, broker), 1);
  EXPECT_EQ(Partitions(broker, topic), 6);

  struct Case {
    int numpartfrom, numpartitions, expected;
  };
  // The cases share one topic, so their order matters. It starts at 6 partitions: 9 from -1 and 12
  // from 12 leave it at 6, 12 from 6 matches the current count and grows it, and 8 from 12 would
  // shrink it, so it stays at 12. Each returns 0, since the topic exists, against 1 for the
  // creation above.
  for (const Case& c : {Case{-1, 9, 6}, Case{12, 12, 6}, Case{6, 12, 12}, Case{12, 8, 12}}) {
    EXPECT_EQ(Createtopicbroker(topic, c.numpartfrom, c.numpartitions, 1, config, broker), 0);
    EXPECT_EQ(Partitions(broker, topic), c.expected) << c.numpartfrom << "->" << c.numpartitions;
  }
  EXPECT_EQ(Createtopicbroker(topic, -1, 1, 1, config, "127.0.0.1:1"), -1);
  // More replicas than the cluster has brokers: refused, not "exists".
  EXPECT_EQ(Createtopicbroker(kafkatest::UniqueTopic("refused"), -1, 1, 5, config, broker), -1);
}

}  // namespace
}  // namespace kafkaproducer
