#include "kafkaproducer/handle.h"

#include <gtest/gtest.h>

#include <chrono>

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

}  // namespace
}  // namespace kafkaproducer
