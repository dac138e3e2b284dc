/*
 * Runs whole RTMS passes through runrtms with stream envelopes held in memory, real files below
 * rawdata and a sender that always succeeds. A pass searches the reads once per stream, item and,
 * if given, entity, keeps the state of each search in files, and publishes new finds. sums_
 * carries the offset sum of a set of streams from one pass to the next and decides whether the
 * window counters move, so tests that call Run again depend on the order of the calls and on
 * offsetsum. The last test takes these offset rules on their own.
 */
#include "zento/textsearch/rtmspass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "algoutils/json.h"
#include "rtmsfixture.h"
#include "support/logcapture.h"
#include "support/workdir.h"
#include "zento/textsearch/rtmsfiles.h"

namespace {

using namespace zento::textsearch;
using rtmstest::Envelope;
using testsupport::ReadFile;
namespace fs = std::filesystem;

class RtmsPassTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    fs::create_directories("rawdata/rtms");
    settings_.paths.root = "rawdata";
    settings_.paths.settingsdir = "tmux";
    settings_.workers = 4;
    call_.cluster = "k:9092";
    call_.rtmsstream = "syslog,auth";
    // The finds that the tests expect come from these three messages: ERROR and failed in syslog,
    // err42 in auth.
    call_.reads = {{"syslog", Envelope("syslog", {{"Disk ERROR on node 7", 5, 0},
                                                  {"login failed for bob", 6, 0}})},
                   {"auth", Envelope("auth", {{"code err42 for ann", 1, 1}})}};
    // The terms arrive as base64 inside b'...', the text form of a Python bytes literal; ~~~
    // separates the three items.
    call_.terms = decodesearchterms("b'" + std::string("ZXJyb3J+fn5yZ3g6ZXJyWzAtOV0rfn5+ZmFpbGVk") + "'").value();
    call_.rememberpastwindows = 10;
    call_.patternwindowthreshold = 5;
    call_.preprocesstopic = "scores";
    call_.offsetsum = 100;
    call_.datestamp = rtmstest::kStamp;
    call_.foldername = "rtms";
  }
  // Passes the same sums_ on each call, so a later Run with an unchanged offsetsum finds no new
  // data.
  RtmsOutcome Run() {
    algoutils::MessageSender send = [this](const std::string& /*topic*/,
                                           const std::string& /*key*/, const std::string& value) {
      std::lock_guard<std::mutex> lock(mutex_);
      values_.push_back(value);
      return algoutils::SendOutcome{std::nullopt, "0", "1"};
    };
    return runrtms(call_, settings_, send, sums_);
  }
  // Sorted, so the tests do not depend on the order of the messages. The value at key has to be a
  // JSON string; get would throw on a number.
  std::vector<std::string> Published(const RtmsOutcome& outcome, const std::string& key) {
    std::vector<std::string> found;
    for (const auto& p : outcome.messages) {
      found.push_back(algoutils::ParseJson(p.value).value()[key].get<std::string>());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  RtmsSettings settings_;
  RtmsCall call_;
  OffsetSums sums_;
  std::mutex mutex_;
  std::vector<std::string> values_;
};

TEST_F(RtmsPassTest, SearchesEveryStreamForEveryItemAndPublishesPerSearch) {
  ASSERT_EQ(call_.terms.items, (std::vector<std::string>{"error", "rgx:err[0-9]+", "failed"}));
  const RtmsOutcome outcome = Run();
  EXPECT_EQ(outcome.error, "");
  // Two streams times three items.
  EXPECT_EQ(outcome.units, 6u);
  EXPECT_EQ(outcome.rows, 6u);
  EXPECT_TRUE(outcome.new_data);
  // syslog: error and failed; auth: the expression.
  EXPECT_EQ(Published(outcome, "Filename"),
            (std::vector<std::string>{"rawdata/rtms/auth_rgxerr0-9.txt.log",
                                      "rawdata/rtms/syslog_error.txt.log",
                                      "rawdata/rtms/syslog_failed.txt.log"}));
  for (const auto& p : outcome.messages) {
    const auto m = algoutils::ParseJson(p.value).value();
    EXPECT_EQ(p.topic, "scores");
    EXPECT_EQ(m["Topic"], "syslog,auth");
    EXPECT_EQ(m["RTMSMAXWINDOWS"], "1000");
    EXPECT_EQ(m["Entity"], "na");
    EXPECT_EQ(m["Maintopic"], "na");
    EXPECT_EQ(m["CurrentRTMSMAXWINDOW"], 2);
    EXPECT_EQ(m["UserSearchValues"], "error~~~rgx:err[0-9]+~~~failed");
  }
  // The rows are gone from the .csv file once the pass is over. A search without a state file
  // starts at counter 1, and new data moves it to 2.
  EXPECT_EQ(ReadFile("rawdata/rtms/syslog_error.txt.csv"), "");
  EXPECT_EQ(readoutlast("rawdata/rtms/syslog_error.txt.csv.last.txt").counter, 2);
  EXPECT_EQ(readoutlast("rawdata/rtms/syslog_rgxerr0-9.txt.csv.last.txt").counter, 2);

  // The same windows again with the offsets unchanged: nothing new, and the
  // window counters stay.
  const RtmsOutcome again = Run();
  EXPECT_FALSE(again.new_data);
  EXPECT_TRUE(again.messages.empty());
  EXPECT_EQ(readoutlast("rawdata/rtms/syslog_error.txt.csv.last.txt").counter, 2);

  // New offsets in the set move the counters, and a new find is published.
  call_.offsetsum = 130;
  // Just the syslog text is replaced. The err42 line is read again but was found before, and
  // failed no longer occurs, so one message is left. It reports a second pattern window, and the
  // state goes from 2 to 3.
  call_.reads[0] = {"syslog", Envelope("syslog", {{"second error on node 9", 7, 0}})};
  const RtmsOutcome third = Run();
  EXPECT_TRUE(third.new_data);
  EXPECT_EQ(Published(third, "Filename"),
            std::vector<std::string>{"rawdata/rtms/syslog_error.txt.log"});
  EXPECT_EQ(Published(third, "NumPatternWindowsFound"), std::vector<std::string>{"2"});
  EXPECT_EQ(readoutlast("rawdata/rtms/syslog_error.txt.csv.last.txt").counter, 3);
}

TEST_F(RtmsPassTest, EntitiesSearchEveryStreamUnderTheirTopicIds) {
  call_.entitytopic = "users";
  algoutils::OJson reads = algoutils::OJson::array();
  // The number after topicid and the name after mainuid= make an entity: 3 with bob and 4 with
  // ann.
  reads.push_back({{"Topic", "topicid3_user"}, {"Value", "~mainuid=bob"}});
  reads.push_back({{"Topic", "topicid4_user"}, {"Value", "~mainuid=ann"}});
  algoutils::OJson env;
  env["StreamTopicDetails"]["TopicReads"] = reads;
  call_.entityenvelope = algoutils::DumpJson(env);
  call_.terms = decodesearchterms("b'ZmFpbGVkIGZvciAtLWVudGl0eS0t'").value();  // failed for --entity--
  const RtmsOutcome outcome = Run();
  // Two streams times two entities times one item. "login failed for bob" is the one match; the
  // line that names ann has no "failed".
  EXPECT_EQ(outcome.units, 4u);
  ASSERT_EQ(outcome.messages.size(), 1u);
  const auto m = algoutils::ParseJson(outcome.messages[0].value).value();
  EXPECT_EQ(m["Entity"], "bob");
  EXPECT_EQ(m["Maintopic"], "users");
  EXPECT_EQ(m["Topicid"], "topicid3_syslog,auth");
  // The file name keeps the placeholder, so the topic id is what separates the files of the two
  // entities. A search without a find has its file too, as the check for id 4 shows.
  EXPECT_EQ(m["Filename"], "rawdata/rtms/syslog_3_failedfor--entity--.txt.log");
  EXPECT_TRUE(fs::exists("rawdata/rtms/auth_4_failedfor--entity--.txt.csv"));

  testsupport::LogCapture log;
  settings_.docurl = "https://docs.example/prep";
  // A message without topic ids yields no entity. The pass then stops with zero units and an error
  // instead of searching without entities.
  call_.entityenvelope = Envelope("users", {{"no topic ids", 1, 0}});
  const RtmsOutcome none = Run();
  EXPECT_EQ(none.units, 0u);
  EXPECT_EQ(none.error, "No entities found in users: nothing was scored");
  EXPECT_TRUE(log.Contains("preprocessrtms NO Entities found..YOU MUST PROCESS DATA FIRST USING "
                           "STEP 4 (https://docs.example/prep).. ABORTING"));
}

TEST_F(RtmsPassTest, RefusesUnsafeNamesAndTooManyUnits) {
  // As part of a file name this topic would lead out of the rtms folder to rawdata/etc_error.txt.
  call_.reads[1].topic = "../etc";
  RtmsOutcome bad = Run();
  EXPECT_NE(bad.error.find("../etc"), std::string::npos);
  EXPECT_FALSE(fs::exists("rawdata/etc_error.txt"));

  // Restored, so that the folder name alone can cause the next refusal.
  call_.reads[1].topic = "auth";
  call_.foldername = "..";
  EXPECT_NE(Run().error, "");

  call_.foldername = "rtms";
  // The call needs six units, one above the limit. It is refused before files are written, and the
  // folder is still empty after all three refusals.
  settings_.maxunits = 5;
  RtmsOutcome capped = Run();
  EXPECT_NE(capped.error.find("RTMSMAXUNITS=5"), std::string::npos);
  EXPECT_TRUE(fs::is_empty("rawdata/rtms"));
}

TEST_F(RtmsPassTest, AWindowLimitOfZeroClearsTheFolder) {
  // This first pass leaves files to clear; the new offset sum makes the second one count as new
  // data.
  ASSERT_FALSE(Run().messages.empty());
  call_.rtmsmaxwindows = "0";
  call_.offsetsum = 200;
  const RtmsOutcome outcome = Run();
  EXPECT_TRUE(outcome.messages.empty());
  EXPECT_TRUE(outcome.folder_cleared);
  EXPECT_TRUE(fs::is_empty("rawdata/rtms"));
  EXPECT_TRUE(fs::exists("rawdata/rtms"));
}

TEST_F(RtmsPassTest, AMissingFolderWritesAndPublishesNothing) {
  call_.foldername = "absent";
  // The pass neither creates the folder nor publishes finds that it could not record.
  const RtmsOutcome outcome = Run();
  EXPECT_EQ(outcome.rows, 0u);
  EXPECT_TRUE(outcome.messages.empty());
  EXPECT_FALSE(fs::exists("rawdata/absent"));
}

TEST_F(RtmsPassTest, OverlappingCallsOnOneFolderTakeTurns) {
  // Each call sees new offsets, so each moves every search one window on;
  // a call that read another's half-written state would lose a window.
  const int calls = 6;
  std::vector<std::thread> threads;
  // A copy of the call for each thread, in a vector sized beforehand so that the references in the
  // lambdas stay valid until the joins. settings_ and sums_ are shared by the threads.
  std::vector<RtmsCall> own(static_cast<size_t>(calls), call_);
  for (int k = 0; k < calls; ++k) {
    RtmsCall& mine = own[static_cast<size_t>(k)];
    // The sums 1000 to 1005 all differ, so a call counts as new in whatever order the threads run.
    mine.offsetsum = 1000 + k;
    threads.emplace_back([this, &mine] {
      algoutils::MessageSender send = [](const std::string&, const std::string&,
                                         const std::string&) {
        return algoutils::SendOutcome{std::nullopt, "0", "1"};
      };
      runrtms(mine, settings_, send, sums_);
    });
  }
  for (auto& t : threads) t.join();
  for (const char* state : {"syslog_error", "auth_rgxerr0-9", "syslog_failed"}) {
    const std::string base = std::string("rawdata/rtms/") + state + ".txt.csv";
    // Six calls lead from the starting 1 to 7.
    EXPECT_EQ(readoutlast(base + ".last.txt").counter, 1 + calls) << state;
    EXPECT_EQ(ReadFile(base), "") << state;
  }
}

TEST(RtmsOffsets, NewDataIsJudgedPerSetOfStreams) {
  EXPECT_TRUE(IsNewData(std::nullopt, 5));
  // Without an earlier sum 0 is not new data, while 5 is.
  EXPECT_FALSE(IsNewData(std::nullopt, 0));
  EXPECT_FALSE(IsNewData(5, 5));
  EXPECT_TRUE(IsNewData(5, 6));
  // Order and duplicates in the stream list do not change the key, but the cluster does.
  EXPECT_EQ(StreamSetKey("k:9092", {"b", "a", "b"}), StreamSetKey("k:9092", {"a", "b"}));
  EXPECT_NE(StreamSetKey("k:9092", {"a"}), StreamSetKey("j:9092", {"a"}));

  // Room for two keys. Setting a again changes its value but not its age, so c pushes out a and
  // not b.
  OffsetSums sums(2);
  sums.Set("a", 1);
  sums.Set("b", 2);
  sums.Set("a", 3);
  sums.Set("c", 4);
  EXPECT_EQ(sums.Get("a"), std::nullopt);
  EXPECT_EQ(sums.Get("b"), 2);
  EXPECT_EQ(sums.Get("c"), 4);
}

}  // namespace
