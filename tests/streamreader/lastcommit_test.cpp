#include "streamreader/lastcommit.h"

#include <gtest/gtest.h>

#include "streamreader/reader.h"
#include "streamreader/streamtest.h"
#include "support/logcapture.h"
#include "zentodb/mysqltest.h"
#include "zentodb/qzttable.h"

namespace streamreader {
namespace {

using streamtest::Positions;

class LastCommitTest : public streamtest::StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    db_ = std::make_unique<mysqltest::OwnDatabase>();
    algoutils::UpdateSettings([](algoutils::Settings& s) {
      s.WRITELASTCOMMIT = "1";
      s.NOWINDOWOVERLAP = "1";
    });
  }
  void TearDown() override {
    db_.reset();
    StreamTest::TearDown();
  }
  // Every (partition, offset) a topic-mode read of the topic returns.
  Positions Read(const std::string& topic, int64_t maxrows) {
    auto objects = Objects(consumetopicstream(Request({topic}, maxrows, 0)).envelope);
    return objects.count(topic) != 0 ? PositionsOf(objects[topic]) : Positions{};
  }
  // The last-commit row of a partition, "" when there is none.
  std::string Row(const std::string& topic, int partition) {
    auto rows = db_->Sql("SELECT IDENTIFIER FROM " + db_->table() +
                             " WHERE DSN=? AND LOCATION=? AND OEM=?",
                         {broker_, topic, std::to_string(partition)});
    return rows.empty() ? "" : rows[0][0];
  }
  std::unique_ptr<mysqltest::OwnDatabase> db_;
};

TEST_F(LastCommitTest, SlidingWindowsReadEveryMessageOnce) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ZENTO_REQUIRE_MYSQL();
  const std::string topic = NewTopic("lc-slide", 2);
  Produce(topic, 0, Messages(topic, 30));
  Produce(topic, 1, Messages(topic, 12));

  // No rows yet: the rollback windows (W + 1 offsets up to the newest).
  Positions first = Read(topic, 10);
  Positions expected = Range(0, 19, 29);
  for (const auto& p : Range(1, 1, 11)) expected.insert(p);
  EXPECT_EQ(first, expected);
  EXPECT_EQ(Row(topic, 0), "29");
  EXPECT_EQ(Row(topic, 1), "11");

  // Windows of ten follow the last offset read; partition 1 has nothing new.
  Produce(topic, 0, Messages(topic, 25, 30));
  EXPECT_EQ(Read(topic, 10), Range(0, 30, 39));
  EXPECT_EQ(Read(topic, 10), Range(0, 40, 49));
  EXPECT_EQ(Row(topic, 0), "49");
  // The last five wait for a full window until the window check lets them
  // through; each is read once.
  Positions rest;
  for (int i = 0; i < 8 && Row(topic, 0) != "54"; ++i) {
    for (const auto& p : Read(topic, 10)) EXPECT_TRUE(rest.insert(p).second) << "read twice";
  }
  EXPECT_EQ(rest, Range(0, 50, 54));
  EXPECT_EQ(Row(topic, 0), "54");
  EXPECT_TRUE(Read(topic, 10).empty());
}

TEST_F(LastCommitTest, SubStreamsSharingPartitionsEachGetTheirMessages) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ZENTO_REQUIRE_MYSQL();
  // More sub-streams than run at once read the same two partitions in one
  // call; the rows a finished sub-stream leaves must not make a later one
  // miss its messages.
  const std::string main = NewTopic("lc-sub", 2);
  const int kStreams = 20;
  StreamReadRequest r = Request({main}, 10, 7);
  r.topicid = 3;
  // Names of one length: a name that begins another would also match it.
  auto name = [](int i) { return std::string("s") + static_cast<char>('a' + i); };
  for (int i = 0; i < kStreams; ++i) r.streamstojoin.push_back(name(i));
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kStreams; ++i) {
      Produce(main, i % 2, Messages("topicid3_" + name(i), 1, round * 100 + i));
    }
    auto objects = Objects(consumetopicstream(r).envelope);
    EXPECT_EQ(objects.size(), static_cast<size_t>(kStreams)) << "round " << round;
    for (int i = 0; i < kStreams; ++i) {
      const auto& reads = objects["topicid3_" + name(i)]["TopicReads"];
      ASSERT_EQ(reads.size(), 1u) << name(i) << " round " << round;
      EXPECT_EQ(reads[0]["v"], round * 100 + i);
    }
    EXPECT_EQ(Row(main, 0), std::to_string(round * 10 + 9));
  }
}

TEST_F(LastCommitTest, WithoutMySqlTheRollbackWindowApplies) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  algoutils::UpdateSettings([](algoutils::Settings& s) { s.MYSQLHOSTNAME = "127.0.0.1:1"; });
  const std::string topic = NewTopic("lc-nodb", 1);
  Produce(topic, 0, Messages(topic, 20));
  testsupport::LogCapture logs;
  // Nothing can be stored, so every read is the same rollback window.
  EXPECT_EQ(Read(topic, 10), Range(0, 9, 19));
  EXPECT_EQ(Read(topic, 10), Range(0, 9, 19));
  EXPECT_TRUE(logs.Contains("Problem Opening MySQL DB"));
}

TEST_F(LastCommitTest, StoredOffsetDecidesWhatIsNew) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ZENTO_REQUIRE_MYSQL();
  struct Case {
    const char* what;
    std::string stored;  // "" for no row
    int64_t newest;
    StoredCommit expected;
  };
  const Case cases[] = {
      {"no row", "", 50, {0, -1, false}},
      {"behind", "30", 50, {0, 30, true}},
      {"caught up", "49", 50, {1, 49, true}},
      {"beyond the end: the topic was made anew", "80", 50, {0, -1, true}},
      {"empty partition", "", 0, {1, -1, false}},
  };
  for (const Case& c : cases) {
    mysqltest::OwnDatabase db;
    const std::string topic = kafkatest::UniqueTopic("lc-rule");
    if (!c.stored.empty()) {
      ASSERT_TRUE(zentodb::opendb().ok());
      db.Sql("INSERT INTO " + db.table() + " (DSN,OEM,IDENTIFIER,QZTID,LOCATION) VALUES (?,?,?,?,?)",
             {broker_, "0", c.stored, int64_t{-1}, topic});
    }
    StoredCommit got = checkstorecommit(topic, 0, 0, c.newest, 1, 10);
    EXPECT_EQ(got.processed, c.expected.processed) << c.what;
    EXPECT_EQ(got.stored, c.expected.stored) << c.what;
    EXPECT_EQ(got.row, c.expected.row) << c.what;
  }
}

}  // namespace
}  // namespace streamreader
