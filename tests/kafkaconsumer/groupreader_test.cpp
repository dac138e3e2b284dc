/*
 * Checks how a group reader picks its start offsets, which records it keeps and what it adds to
 * them. The first tests need no broker: they feed tables of values to the pure functions and hand
 * messages or partition lists straight to a Consumer. The GroupBrokerTest cases run the same path
 * against a test broker: fill a topic, commit offsets for the group, work out start offsets, read,
 * then look at what was kept and what the group has committed. There the start offsets must be
 * computed and put into the Consumer before groupreader runs.
 */
#include "kafkaconsumer/groupreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "algoutils/json.h"
#include "kafkaconsumer/groupoffsets.h"
#include "kafkaproducer/kafkatest.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"

namespace kafkaconsumer {
namespace {

using Clock = std::chrono::system_clock;

// The newest offset is one past the last message, so the start is newest - 1 - rollback, raised to
// the oldest offset held and to 0. With 100, 95 and 10 that gives 89, which is no longer held, so
// reading starts at 95.
TEST(GroupRollbackOffset, CountsBackFromTheLastMessage) {
  struct Case {
    int64_t newest, oldest, rollback, start;
  };
  const Case cases[] = {
      {100, 0, 0, 99},    // the last message
      {100, 0, 10, 89},
      {100, 0, 150, 0},   // floored at 0
      {100, 95, 10, 95},  // and at the oldest offset still held
      {0, 0, 5, 0},       // an empty partition
      {1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GroupRollbackOffset(c.newest, c.oldest, c.rollback), c.start)
        << c.newest << "/" << c.oldest << "/" << c.rollback;
  }
}

class GroupRecordTest : public ::testing::Test {
 protected:
  // The expected time stamp is written with +00:00, so the zone is pinned to UTC whatever the
  // machine uses. tzset makes the C library take up the changed variable.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied, because the pointer getenv returns may no longer hold once setenv changes the
    // variable.
    saved_tz_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // An unset TZ and an empty one mean different things to the C library, so a variable that was
  // not there is removed again instead of being set to "".
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // 2024-03-05T06:07:08.009 UTC
  static Clock::time_point Made() {
    return Clock::time_point(std::chrono::milliseconds(1709618828009));
  }
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(GroupRecordTest, AddsPositionAndReaderToJsonObjectsOnly) {
  // The tail starts without a comma: a record with members puts one before it, an empty object
  // must not. Createunixtime is Made() in nanoseconds, the 1709618828009 milliseconds times
  // 1,000,000.
  const std::string tail =
      R"("Offset":7,"Partition":2,"Consumerid":"c1","GroupId":"GroupId-g",)"
      R"("CreateTimeStamp":"2024-03-05T06:07:08.009+00:00","Createunixtime":1709618828009000000})";
  struct Case {
    std::string value;
    std::optional<std::string> record;
  };
  const Case cases[] = {
      {R"({"a":1,"b":"x"})", R"({"a":1,"b":"x",)" + tail},
      {"  {\"a\":1}\n", R"({"a":1,)" + tail},
      {"{}", "{" + tail},  // an empty object stays valid JSON
      {"[1,2]", std::nullopt},
      {"42", std::nullopt},
      {R"("text")", std::nullopt},
      {"not json", std::nullopt},
      {R"({"a":)", std::nullopt},
  };
  for (const Case& c : cases) {
    // The braces hold value, partition 2 and offset 7, while the record writes the offset first.
    // Differing numbers make a swap of the two show.
    EXPECT_EQ(GroupRecord({c.value, 2, 7}, "c1", "GroupId-g", Made()), c.record) << c.value;
  }
}

TEST_F(GroupRecordTest, QuotesInNamesAreEscaped) {
  auto record = GroupRecord({R"({"a":1})", 0, 0}, "c\"1\\", "GroupId-\"g", Made());
  ASSERT_TRUE(record);
  // Parsing the record back shows both that the escaped names leave valid JSON and that they read
  // as the names given, without tying the test to one way of escaping.
  auto parsed = algoutils::ParseJson(*record);
  ASSERT_TRUE(parsed.ok()) << *record;
  EXPECT_EQ(parsed.value()["Consumerid"], "c\"1\\");
  EXPECT_EQ(parsed.value()["GroupId"], "GroupId-\"g");
}

// The type is looked for in lower or upper case right after "preprocessed_", inside the Topic
// string of a top-level object. So "meanmedian" matches "Mean", but "median" does not, as it parts
// from "mean" at the third letter.
TEST(PreprocessTypeMatches, LooksForThePreprocessedNameInTopic) {
  struct Case {
    std::string type, value;
    bool matches;
  };
  const Case cases[] = {
      {"Mean", R"({"Topic":"topicid3_Temp_preprocessed_mean","v":1})", true},
      {"mean", R"({"Topic":"topicid3_Temp_Preprocessed_MEAN"})", true},
      {"Mean", R"({"Topic":"topicid3_Temp_preprocessed_meanmedian"})", true},  // contains
      {"Mean", R"({"Topic":"topicid3_Temp_preprocessed_median"})", false},
      {"Mean", R"({"Topic":"topicid3_Temp_mean"})", false},
      {"Mean", R"({"v":1})", false},
      {"Mean", R"({"Topic":3})", false},
      {"Mean", R"({"Topic":"x_preprocessed_mean")", false},  // not JSON
      {"Mean", R"([{"Topic":"x_preprocessed_mean"}])", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PreprocessTypeMatches(c.value, c.type), c.matches) << c.type << " " << c.value;
  }
}

// (partition, offset) of every record of a jsonb list.
std::vector<std::pair<int, int>> Positions(const std::string& jsonb) {
  std::vector<std::pair<int, int>> out;
  // Each record in jsonb is followed by a comma, so the last one is cut off before the brackets go
  // round: {"a":1},{"b":2}, becomes [{"a":1},{"b":2}]. An empty jsonb becomes [] and gives no
  // positions.
  auto parsed = algoutils::ParseJson("[" + jsonb.substr(0, jsonb.empty() ? 0 : jsonb.size() - 1) + "]");
  EXPECT_TRUE(parsed.ok()) << jsonb;
  if (!parsed.ok()) return out;
  for (const auto& r : parsed.value()) out.emplace_back(r["Partition"].get<int>(), r["Offset"].get<int>());
  return out;
}

// A user offset of -1 leaves the bound to parr, indexed by partition; 0 or more replaces parr
// everywhere. Rollback 0 without a user offset is a case of its own: parr {9, 9} drops nothing
// there, and each record taken replaces the one before. That is why offset 2, which arrives last,
// is kept and not the higher offset 3.
TEST(ConsumerClaim, OffsetRulesFilterAndNewestOnly) {
  struct Msg {
    int partition, offset;
    // This default passes the "Mean" filter, so a message without a value of its own is dropped
    // only by the offset rules.
    std::string value = R"({"Topic":"t_preprocessed_mean"})";
  };
  struct Case {
    std::string name;
    int64_t useroffset, rollback;
    std::vector<int64_t> parr;
    std::string preprocesstype;
    std::vector<Msg> messages;
    std::vector<std::pair<int, int>> kept;
  };
  const std::vector<Case> cases = {
      {"each partition from its rollback offset", -1, 2, {5, 1},  "",
       {{0, 4}, {0, 5}, {0, 6}, {1, 0}, {1, 1}, {2, 0}},
       {{0, 5}, {0, 6}, {1, 1}, {2, 0}}},  // partition 2 has no offset: no bound
      {"the user offset holds in every partition", 5, 2, {0, 0}, "",
       {{0, 4}, {0, 5}, {1, 4}, {1, 6}},
       {{0, 5}, {1, 6}}},
      {"rollback 0 keeps the newest record taken", -1, 0, {9, 9}, "",
       {{0, 1}, {1, 3}, {0, 2}},
       {{0, 2}}},
      {"rollback 0 with a user offset keeps them all", 0, 0, {}, "",
       {{0, 1}, {1, 3}},
       {{0, 1}, {1, 3}}},
      {"empty values and values that are not objects are skipped", 0, 1, {}, "",
       {{0, 1, ""}, {0, 2, "[1]"}, {0, 3, "oops"}, {0, 4}},
       {{0, 4}}},
      {"the preprocess type filters", 0, 1, {}, "Mean",
       {{0, 1, R"({"Topic":"t_preprocessed_median"})"}, {0, 2}, {0, 3, R"({"v":1})"}},
       {{0, 2}}},
  };
  for (const Case& c : cases) {
    // A new Consumer for each case, since kept records gather in jsonb.
    Consumer consumer;
    consumer.useroffset = c.useroffset;
    consumer.rollback = c.rollback;
    consumer.parr = c.parr;
    consumer.preprocesstype = c.preprocesstype;
    consumer.topic = "t";
    for (const Msg& m : c.messages) consumer.ConsumeClaim({m.value, m.partition, m.offset});
    EXPECT_EQ(Positions(consumer.jsonb), c.kept) << c.name;
  }
}

// Setup writes start offsets into the assigned list in place and empties jsonb, so records of an
// earlier session do not mix with the new ones. parr covers partitions 0 and 1 only, which leaves
// partition 2 as the library created it.
TEST(ConsumerSetup, EveryAssignedPartitionStartsAtItsOwnOffset) {
  kafkaproducer::PartitionListPtr list(rd_kafka_topic_partition_list_new(4));
  for (int p = 0; p < 3; ++p) rd_kafka_topic_partition_list_add(list.get(), "t", p);
  rd_kafka_topic_partition_list_add(list.get(), "other", 0);
  Consumer c;
  c.topic = "t";
  c.parr = {3, 4};
  c.jsonb = "{\"old\":1},";
  c.Setup(list.get());
  EXPECT_EQ(c.jsonb, "");
  EXPECT_EQ(list->elems[0].offset, 3);
  EXPECT_EQ(list->elems[1].offset, 4);
  EXPECT_EQ(list->elems[2].offset, RD_KAFKA_OFFSET_INVALID);  // the group's own position
  EXPECT_EQ(list->elems[3].offset, RD_KAFKA_OFFSET_INVALID);  // not the topic read

  // The user offset overrides the 3 and 4 set before and also reaches partition 2, for which parr
  // has no entry.
  c.useroffset = 9;
  c.Setup(list.get());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list->elems[i].offset, 9);
}

// ---- Against the test broker ------------------------------------------------

class GroupBrokerTest : public testsupport::WorkdirTest {
 protected:
  // setupgroupoffsetcalls takes no client settings as an argument, so the tests that call it put
  // the plain ones in place first.
  void UsePlain() {
    kafkaproducer::StartupConfigurations configs;
    configs.kafkaconfig0 = kafkatest::PlainConfig();
    configs.kafkaconfig1 = kafkatest::PlainConfig();
    kafkaproducer::SetStartupConfigurations(configs);
  }
  // A topic whose partition p holds counts[p] messages {"p":p,"i":i}.
  std::string TopicWith(const std::string& broker, const std::vector<int>& counts) {
    std::string topic = kafkatest::UniqueTopic("group");
    kafkatest::CreateTopic(broker, topic, static_cast<int>(counts.size()));
    // This function returns a value, so it can only use EXPECT: the ASSERT macros return without
    // one.
    auto p = kafkaproducer::InitKafkaEventClient({broker}, kafkatest::PlainConfig(), 1);
    EXPECT_TRUE(p.ok());
    for (size_t part = 0; part < counts.size(); ++part) {
      for (int i = 0; i < counts[part]; ++i) {
        const std::string v = R"({"p":)" + std::to_string(part) + R"(,"i":)" + std::to_string(i) + "}";
        // The partition is named for each message, so the counts are exact and i equals the offset
        // in the new topic. A count of 0 leaves an empty partition.
        EXPECT_TRUE(kafkaproducer::Startproducerfastbroker(p.value(), topic, v, static_cast<int32_t>(part), 0, 0).ok());
      }
    }
    return topic;
  }
  // The group's committed offsets of the topic's partitions (-1001: none).
  std::vector<int64_t> Committed(const std::string& broker, const std::string& groupid,
                                 const std::string& topic, int partitions) {
    auto config = kafkatest::PlainConfig();
    auto h = kafkaproducer::KafkaHandle::Create(RD_KAFKA_CONSUMER, {broker}, *config, {{"group.id", groupid}});
    EXPECT_TRUE(h.ok());
    kafkaproducer::PartitionListPtr list(rd_kafka_topic_partition_list_new(partitions));
    for (int p = 0; p < partitions; ++p) rd_kafka_topic_partition_list_add(list.get(), topic.c_str(), p);
    // The call fills in the offsets of the list itself. The handle only names the group and never
    // subscribes, so asking does not make it a member.
    EXPECT_EQ(rd_kafka_committed(h.value()->get(), list.get(), 10000), RD_KAFKA_RESP_ERR_NO_ERROR);
    std::vector<int64_t> out;
    for (int p = 0; p < partitions; ++p) out.push_back(list->elems[p].offset);
    return out;
  }
  void Commit(const std::string& broker, const std::string& groupid, const std::string& topic,
              const std::vector<int64_t>& offsets) {
    auto config = kafkatest::PlainConfig();
    auto h = kafkaproducer::KafkaHandle::Create(RD_KAFKA_CONSUMER, {broker}, *config, {{"group.id", groupid}});
    ASSERT_TRUE(h.ok());
    kafkaproducer::PartitionListPtr list(rd_kafka_topic_partition_list_new(static_cast<int>(offsets.size())));
    for (size_t p = 0; p < offsets.size(); ++p) {
      // The add call returns the new entry, whose offset is set at once, before a later add can
      // move the list's entries.
      rd_kafka_topic_partition_list_add(list.get(), topic.c_str(), static_cast<int32_t>(p))->offset = offsets[p];
    }
    // The last argument 0 makes the commit synchronous, so the offsets are stored before the test
    // goes on to read.
    ASSERT_EQ(rd_kafka_commit(h.value()->get(), list.get(), 0), RD_KAFKA_RESP_ERR_NO_ERROR);
    rd_kafka_consumer_close(h.value()->get());
  }
};

// With rollback 1 the partitions of 5, 3 and 0 messages start at 5 - 1 - 1 = 3, 3 - 1 - 1 = 1 and
// 0. The group's committed 1 in partition 0 differs on purpose: a reader resuming from it would
// also keep offsets 1 and 2.
TEST_F(GroupBrokerTest, ReadsEachPartitionFromItsRollbackOffsetAndCommitsNothing) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  UsePlain();
  const std::string topic = TopicWith(broker, {5, 3, 0});
  const std::string groupid = "GroupId-" + kafkatest::UniqueTopic("g");
  Commit(broker, groupid, topic, {1, 1, 0});

  auto parr = setupgroupoffsetcalls(3, 1, 0, broker, topic);
  ASSERT_TRUE(parr);
  EXPECT_EQ(*parr, (std::vector<int64_t>{3, 1, 0}));

  Consumer c;
  c.topic = topic;
  c.groupid = groupid;
  c.consumerid = "reader-1";
  c.rollback = 1;
  c.parr = *parr;
  ASSERT_TRUE(groupreader(c, broker, topic, *kafkatest::PlainConfig(), groupid, std::chrono::seconds(10)).ok());
  auto kept = Positions(c.jsonb);
  // Kafka orders messages only within a partition, so the records of two partitions may arrive
  // interleaved in different ways.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::pair<int, int>>{{0, 3}, {0, 4}, {1, 1}, {1, 2}}));
  // Still the offsets committed beforehand; a reader that committed its progress would have left 5
  // and 3 for the first two partitions.
  EXPECT_EQ(Committed(broker, groupid, topic, 3), (std::vector<int64_t>{1, 1, 0}));
}

TEST_F(GroupBrokerTest, NoOffsetsWithoutPartitionsOrCluster) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  UsePlain();
  EXPECT_FALSE(setupgroupoffsetcalls(0, 1, 0, broker, "any"));
  EXPECT_FALSE(setupgroupoffsetcalls(-1, 1, 0, broker, "any"));
  EXPECT_FALSE(setupgroupoffsetcalls(2, 1, 0, "", "any"));  // no broker to open a client on
}

TEST_F(GroupBrokerTest, JoinOnceRegistersTheGroupOnTheCluster) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = TopicWith(broker, {0, 0});
  const std::string groupid = "GroupId-" + kafkatest::UniqueTopic("join");
  ASSERT_TRUE(JoinGroupOnce(groupid, {broker}, {topic}, *kafkatest::PlainConfig(), std::chrono::seconds(20)).ok());

  // A producer handle can list groups too, and it belongs to none that could blur the result.
  auto h = kafkaproducer::KafkaHandle::Create(RD_KAFKA_PRODUCER, {broker}, *kafkatest::PlainConfig());
  ASSERT_TRUE(h.ok());
  const rd_kafka_group_list* groups = nullptr;
  ASSERT_EQ(rd_kafka_list_groups(h.value()->get(), groupid.c_str(), &groups, 10000), RD_KAFKA_RESP_ERR_NO_ERROR);
  ASSERT_EQ(groups->group_cnt, 1);
  // A member still in the group would give another state, such as "Stable".
  EXPECT_STREQ(groups->groups[0].state, "Empty");  // joined, then left
  // The list was allocated by the library for the caller, who must give it back.
  rd_kafka_group_list_destroy(groups);
}

// Each case has one cause of failure: a setting that is not a number with a broker that answers,
// then good settings with an address where nothing listens. The error code must tell the two
// apart.
TEST_F(GroupBrokerTest, JoinFailuresSayWhy) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  auto refused = kafkatest::PlainConfig();
  refused->Set("session.timeout.ms", "soon");
  struct Case {
    std::string name;
    std::string broker;
    kafkaproducer::ClientConfigPtr config;
    kafkaproducer::KafkaErrc code;
  };
  const Case cases[] = {
      {"refused settings", broker, refused, kafkaproducer::KafkaErrc::kBadConfiguration},
      {"no broker listening", "127.0.0.1:1", kafkatest::PlainConfig(), kafkaproducer::KafkaErrc::kUnreachable},
  };
  for (const Case& c : cases) {
    auto st = JoinGroupOnce("GroupId-" + kafkatest::UniqueTopic("nojoin"), {c.broker}, {"t"}, *c.config,
                            std::chrono::seconds(20));
    // Stops here on success, since the next line reads the error.
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().code, c.code) << c.name << ": " << st.error().text;
  }
}

}  // namespace
}  // namespace kafkaconsumer
