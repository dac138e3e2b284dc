// The request texts the anomaly routes derive: stream names, the variable
// list of a topic id, the flags sent to the engine and the file paths.
#include "zento/prediction/anomalyrun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace p = zento::prediction;

TEST(AnomalyRunTest, StreamNamesAndVariableLists) {
  struct Case {
    std::string streams;
    int64_t topicid;
    std::string want;  // empty: refused
  } cases[] = {
      {" a, b ", 7, "topicid7_a,topicid7_b"},
      {"a,b", -999, "a,b"},
      {"temp", -1, "topicid-1_temp"},
      {"", 7, ""},
      {"  ", 7, ""},
      {"a,,b", 7, ""},
      {"a, ", -999, ""},
  };
  for (const auto& c : cases) {
    auto names = p::StreamNames(c.streams);
    if (c.want.empty()) {
      EXPECT_FALSE(names.ok()) << "\"" << c.streams << "\"";
    } else {
      ASSERT_TRUE(names.ok()) << "\"" << c.streams << "\"";
      EXPECT_EQ(p::VariableList(*names, c.topicid), c.want);
    }
  }
}

TEST(AnomalyRunTest, FlagsPrefix) {
  struct Case {
    std::string flags, sent;
  } cases[] = {
      {"FLAGS=abc", "abc"}, {"Flags=x1", "x1"}, {"flags=", "flags="},
      {"xflags=1", "xflags=1"}, {"", ""},         {"flags==2", "=2"},
  };
  for (const auto& c : cases) EXPECT_EQ(p::WithoutFlagsPrefix(c.flags), c.sent) << c.flags;
}

TEST(AnomalyRunTest, TopicIdOfARun) {
  EXPECT_EQ(p::RunTopicId("", 7), 7);
  EXPECT_EQ(p::RunTopicId("12", 7), 12);
  EXPECT_EQ(p::RunTopicId("x", 7), 0);
  EXPECT_EQ(p::RunTopicId(" 3", -999), 0);  // a blank after a comma of the batch list
  EXPECT_EQ(p::AnomalyFilePath("/data", "peergroup", -1), "/data/anomaly_peergroup_topicid-1_.json");
}

}  // namespace
