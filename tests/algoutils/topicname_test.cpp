/*
 * Checks the rule for Kafka topic names, alone and for comma-separated lists, and the texts a
 * refusal carries. IsTopicName gives the bare answer, while CheckTopicName and CheckTopicList
 * return a Status that quotes the offending name and the parameter it came in.
 */
#include "algoutils/topicname.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algoutils/errors.h"

namespace {

TEST(TopicName, KafkasRule) {
  // 249 characters is the longest name allowed. Only "." and ".." are refused as dots alone; three
  // dots pass.
  for (const std::string& good : std::vector<std::string>{"a", "Topic-1_a.b", "...", std::string(249, 'x')}) {
    EXPECT_TRUE(algoutils::IsTopicName(good)) << good;
  }
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", "a b", "x\n", "zz\xFFzz",
                                                        "caf\xC3\xA9", "a,b", std::string(250, 'x')}) {
    EXPECT_FALSE(algoutils::IsTopicName(bad)) << bad;
  }
}

TEST(TopicName, RefusalNamesTheParameterTheValueAndTheRule) {
  algoutils::Status st = algoutils::CheckTopicName("topic", "a/b");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, algoutils::BadRequestErrc::kInvalidValue);
  EXPECT_EQ(st.error().text, "Invalid topic name \"a/b\" in topic: " + std::string(algoutils::kTopicNameRule));

  // A long name is quoted in part.
  algoutils::Status long_name = algoutils::CheckTopicName("topic", std::string(1 << 20, 'x'));
  // The name is 1 << 20 = 1048576 bytes long; the message gives that size but stays below 600
  // bytes, so a huge parameter cannot flood a reply or a log.
  ASSERT_FALSE(long_name.ok());
  EXPECT_LT(long_name.error().text.size(), 600u);
  EXPECT_NE(long_name.error().text.find("(1048576 bytes)"), std::string::npos);
}

// Gaps count as empty names: "a," has two items, and the empty list has one, which is refused.
TEST(TopicName, EveryItemOfAListIsChecked) {
  struct Case {
    std::string list;
    bool ok;
  } cases[] = {
      {"a", true}, {"a,b.c,d-e", true}, {"a,,b", false}, {"a,", false}, {",a", false}, {"a,b/c", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(algoutils::CheckTopicList("topic", c.list).ok(), c.ok) << c.list;
  }
  // Lists whose gaps a route reads as nothing.
  EXPECT_TRUE(algoutils::CheckTopicList("topic", "a,,b,", true).ok());
  // The third argument forgives only the gaps; the names between them are still checked.
  EXPECT_FALSE(algoutils::CheckTopicList("topic", "a,,b/c", true).ok());
  algoutils::Status st = algoutils::CheckTopicList("topic", "good,b/c,d");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().text.find("\"b/c\""), std::string::npos) << st.error().text;
}

}  // namespace
