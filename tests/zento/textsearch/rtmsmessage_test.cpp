/*
 * Checks how a scored search becomes JSON messages and which topics they go to. BuildScoreMessage
 * is compared byte for byte on its own; the other tests run sendrtmstokafka, which publishes a
 * message to the preprocess topic, may add copies for scores that reach a threshold, and writes
 * the log file in the rtms folder. Record and Settings give the shared input, which a test changes
 * in a few places. A fake sender takes the place of the broker, so the fixture needs just a work
 * folder.
 */
#include "zento/textsearch/rtmsmessage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "algoutils/json.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace {

using namespace zento::textsearch;
using testsupport::ReadFile;
namespace fs = std::filesystem;

// Holds values that are awkward to write as JSON: quotes inside the entity and the found text, a
// comma in the topic, and two finds that are each closed by "]]".
ScoreRecord Record() {
  ScoreRecord r;
  r.topicid = "3";
  r.mainuid = "bo\"b";
  r.entitytopic = "users";
  r.topic = "syslog,auth";
  r.searchtext = "\"Message Found: say \"hi\" - using search term: hi. Date Found: d\"]]"
                 "\"Message Found: x\"]]";
  r.mascore = "0.10";
  r.mpsscore = "0.40";
  r.rtmsscore = "0.14";
  r.numaswindows = "1";
  r.numpswindows = "2";
  r.remthresh = "10";
  r.patthresh = "5";
  r.filename = "rtms/syslog_3_hi.txt.csv";
  r.comment = "c";
  r.activitylevel = "Low";
  r.partitionoffset = "0:5;";
  r.searchdash = "hi;";
  r.bufhash = "HASH";
  r.timain = 2;
  r.ti2main = 1;
  return r;
}

// The blanks around searchtext are trimmed in the message. The settings folder is one that the
// tests do not create.
MessageSettings Settings() {
  MessageSettings s;
  s.preprocesstopic = "scores";
  s.searchtext = " hi~~~<b> ";
  s.foldername = "rtms";
  s.maxwindows = "1000";
  s.lastoffset = 9007199254740993;  // beyond 2^53: stays exact
  s.lastpartition = 4;
  s.paths.settingsdir = "nosettings";
  return s;
}

TEST(RtmsMessage, KeysInOrderTextsEscapedNumbersBare) {
  // The expected TimeStamp is in UTC, so the process zone is set to it before the message is
  // built; tzset makes the C library take up the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  const MessageStamp stamp{std::chrono::system_clock::from_time_t(1741097109), "KJW-key"};
  // The empty last argument comes out as "na" in GithubRemoteUrl, and Filename is the .log path
  // passed here, not the .csv name in the record. The 1741097109 seconds become nanoseconds in
  // Unixtime, with nine more zeros. The two finds become two array elements without their closing
  // "]]".
  const std::string text =
      BuildScoreMessage(Record(), Settings(), "syslog,auth", stamp, "rtms/syslog_3_hi.txt.log", "");
  EXPECT_EQ(text,
            "{\"hyperprediction\":\"0.14\",\"Entity\":\"bo\\\"b\",\"Maintopic\":\"users\","
            "\"Topicid\":\"topicid3_syslog,auth\",\"Topic\":\"syslog,auth\",\"Type\":\"External\","
            "\"ProducerId\":\"RTMS\",\"TimeStamp\":\"2025-03-04 14:05:09\","
            "\"Unixtime\":1741097109000000000,\"kafkakey\":\"KJW-key\",\"Preprocesstype\":\"rtms\", "
            "\"UserSearchValues\":\"hi~~~<b>\",\"SearchTextFound\":[\"Message Found: say \\\"hi\\\" - "
            "using search term: hi. Date Found: d\",\"Message Found: x\"],"
            "\"FinalAttackScore\":\"0.10\",\"FinalPatternScore\":\"0.40\",\"RTMSSCORE\":\"0.14\","
            "\"NumAttackWindowsFound\":\"1\",\"NumPatternWindowsFound\":\"2\","
            "\"Filename\":\"rtms/syslog_3_hi.txt.log\",\"QZTComment\":\"c\",\"ActivityLevel\":\"Low\","
            "\"RememberPastWindows\":\"10\",\"RTMSMAXWINDOWS\":\"1000\",\"PatternThreshold\":\"5\","
            "\"SearchEntity\":\"hi;\",\"PartitionOffsetFound\":\"0:5;\",\"Hash\":\"HASH\","
            "\"GithubRemoteUrl\":\"na\",\"rtmsfolder\":\"rtms\",\"CurrentRTMSMAXWINDOW\":2,"
            "\"CurrentRememberPastWindow\":1,\"LastOffsetProcessed\":9007199254740993,"
            "\"LastPartitionProcessed\":4}");
  EXPECT_TRUE(algoutils::IsValidJson(text));
}

class RtmsPublishTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    fs::create_directory("rtms");
  }
  std::vector<Published> Publish(const std::vector<ScoreRecord>& records,
                                 const MessageSettings& settings) {
    // Stands in for the broker and notes the topic. The lock lets it be called from several
    // threads at once. A topic equal to failing_ gets an error outcome, the others succeed.
    algoutils::MessageSender send = [this](const std::string& topic, const std::string& /*key*/,
                                           const std::string& /*value*/) {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(topic);
      if (topic == failing_) return algoutils::SendOutcome{algoutils::Error{{}, "broker down"}, "-1", "-1"};
      return algoutils::SendOutcome{std::nullopt, "0", "1"};
    };
    return sendrtmstokafka(records, settings, send, 3);
  }
  std::mutex mutex_;
  std::vector<std::string> sent_;
  std::string failing_;
};

TEST_F(RtmsPublishTest, ThresholdCopies) {
  struct Case {
    const char* name;
    ScoreThreshold rtms, attack, pattern;
    std::vector<std::string> topics;
  };
  // rtms is compared with rtmsscore 0.14, attack with mascore 0.10 and pattern with mpsscore 0.40.
  // Equality is enough, so "0.14" gives a copy and "0.15" does not. An empty or unreadable
  // threshold gives none, and neither does an empty topic.
  const std::vector<Case> cases = {
      {"none asked", {}, {}, {}, {"scores"}},
      {"score equal to the threshold", {"0.14", "hot"}, {}, {}, {"scores", "hot"}},
      {"all three, in order", {"0.1", "hot"}, {"0.1", "attacks"}, {"0.4", "patterns"},
       {"scores", "hot", "attacks", "patterns"}},
      {"threshold above the score", {"0.15", "hot"}, {}, {}, {"scores"}},
      {"threshold not a number", {"high", "hot"}, {"", "attacks"}, {}, {"scores"}},
      {"no topic", {"0.1", ""}, {}, {}, {"scores"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageSettings s = Settings();
    s.rtms = c.rtms;
    s.attack = c.attack;
    s.pattern = c.pattern;
    const auto published = Publish({Record()}, s);
    std::vector<std::string> topics;
    for (const Published& p : published) {
      topics.push_back(p.topic);
      // A copy names its own topic in Topic and has a new key, but it keeps the Unixtime of the
      // preprocess message.
      EXPECT_EQ(p.copy, p.topic != "scores");
      auto json = algoutils::ParseJson(p.value);
      ASSERT_TRUE(json.ok());
      EXPECT_EQ((*json)["Topic"], p.topic == "scores" ? "syslog,auth" : p.topic);
      EXPECT_EQ((*json)["kafkakey"], p.key);
      EXPECT_EQ((*json)["Unixtime"], algoutils::ParseJson(published[0].value).value()["Unixtime"]);
    }
    EXPECT_EQ(topics, c.topics);
    for (size_t k = 1; k < published.size(); ++k) EXPECT_NE(published[k].key, published[0].key);
  }
  // The log file holds the preprocess message once, never the copies.
  const std::string log = ReadFile("rtms/syslog_3_hi.txt.log");
  // The six cases publish ten messages, four of them copies, so six lines remain.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6);
  EXPECT_EQ(log.find("\"Topic\":\"hot\""), std::string::npos);
}

TEST_F(RtmsPublishTest, SearchesWithoutNewFindsAreNotPublished) {
  // A bare "]]" holds no text, and the second record has texts but "na" for its offsets. Either is
  // enough to skip the record, log line included.
  ScoreRecord no_texts = Record();
  no_texts.searchtext = "]]";
  ScoreRecord no_rows = Record();
  no_rows.partitionoffset = "na";
  EXPECT_TRUE(Publish({no_texts, no_rows}, Settings()).empty());
  EXPECT_FALSE(fs::exists("rtms/syslog_3_hi.txt.log"));
}

TEST_F(RtmsPublishTest, AFailedSendIsReportedAndTheOthersStillGo) {
  failing_ = "scores";
  MessageSettings s = Settings();
  // Threshold 0 is reached by the score 0.14, so a copy to hot follows the failed send.
  s.rtms = {"0", "hot"};
  testsupport::LogCapture log;
  const auto published = Publish({Record()}, s);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_FALSE(published[0].outcome.ok());
  EXPECT_TRUE(published[1].outcome.ok());
  EXPECT_TRUE(log.Contains("ERROR [sendrtmstokafka Cannot write to Topic=scores with Topicid=topicid3_syslog,auth]"));
  EXPECT_TRUE(log.Contains("INFO [sendrtmstokafka Success writing to Topic=hot with Topicid=topicid3_syslog,auth]"));
}

}  // namespace
