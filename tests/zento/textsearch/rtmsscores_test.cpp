/*
 * Scores small row files written by hand and compares the records, level texts and state files
 * that come out. The attack score is the windows with a find over the remembered windows, the
 * pattern score is the distinct finds over its threshold, and the RTMS score is attack * (pattern
 * + 1). State stores what earlier windows left in a .last.txt file; Score then writes one window's
 * rows and runs ScoreSearch on them. The state file lasts through a test, so a later Score call
 * continues from an earlier one unless State overwrites it.
 */
#include "zento/textsearch/rtmsscores.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/logcapture.h"
#include "support/workdir.h"
#include "zento/textsearch/rtmstext.h"

namespace {

using namespace zento::textsearch;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

const std::string kA = "\"Message Found: a - using search term: error. Date Found: d\"]]";
const std::string kB = "\"Message Found: b - using search term: error. Date Found: d\"]]";

// Text that is no whole number gives 1000, so "2.5" is not cut to 2. A 0 is kept and does not fall
// back to 1000.
TEST(RtmsScores, WindowLimitOfACall) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"", 1000}, {"abc", 1000}, {"2.5", 1000}, {"0", 0}, {"25", 25}, {" 7 ", 7}};
  for (const auto& [text, limit] : cases) EXPECT_EQ(WindowLimit(text), limit) << text;
}

TEST(RtmsScores, LevelsAndComments) {
  struct Case {
    double s, a, p;
    const char* level;
    const char* phrase;
  };
  // The levels meet at 0.4 and 0.7: 0.39 is Low, 0.4 and 0.7 are both Medium, 0.71 is High, and a
  // score below 0 has no level. The sentence on a and p is chosen apart from this, by whether a is
  // at least p.
  const std::vector<Case> cases = {
      {0.0, 0.0, 0.0, "Low", "is greater than, or equal to, PatternScore of p"},
      {0.39, 0.1, 0.4, "Low", "low activity or risk.  The AttackScore of a is less than"},
      {0.4, 0.4, 0.0, "Medium", "medium activity or risk.  The AttackScore of a is greater"},
      {0.7, 0.1, 0.4, "Medium", "likely no significant attack, but could be a pattern"},
      {0.71, 0.5, 0.4, "High", "likely significant pattern, or attack found.  The number"},
      {3.0, 0.5, 4.0, "High", "The AttackScore of a is less than PatternScore of p, which"},
      {-0.01, 0.0, 0.0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    const Assessment got = computeqztcomment(c.s, "s", "a", "p", c.a, c.p, 42);
    EXPECT_EQ(got.level, c.level);
    EXPECT_NE(got.comment.find(c.phrase), std::string::npos) << got.comment;
    if (*c.level != '\0') {
      EXPECT_TRUE(got.comment.starts_with("The RTMS score of s seems"));
      EXPECT_NE(got.comment.find("occurence of a pattern is 42."), std::string::npos);
    }
  }
}

class RtmsScoresTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    fs::create_directory("rtms");
    settings_.rememberpastwindows = 10;
    settings_.patternwindowthreshold = 5;
    settings_.entitytopic = "na";
    settings_.rtmsstream = "syslog,auth";
    settings_.folder = "rtms";
    settings_.limit = 1000;
    settings_.new_data = true;
  }
  // Has to run before Score, which reads this file. With new data Score moves both counters on by
  // one, until remember passes the remembered windows. A failed ASSERT leaves only this helper;
  // the test goes on.
  void State(const std::string& windows, const std::string& found, int64_t counter,
             int64_t remember) {
    ASSERT_TRUE(
        writeoutlast(kRows + ".last.txt", windows, "0", windows, found, "", counter, remember).ok());
  }
  // The rows are written anew for each call because ScoreSearch empties the file when it has
  // scored it.
  std::optional<ScoreRecord> Score(const std::string& rows) {
    WriteFile(kRows, rows);
    bool limit = false;
    auto record = ScoreSearch(kRows, "HASH", settings_, limit);
    limit_ = limit;
    return record;
  }
  const std::string kRows = "rtms/syslog_error.txt.csv";
  ScoreSettings settings_;
  bool limit_ = false;
};

// Without a state file both counters start at 1 and end at 2. One window with a find out of 10
// gives 0.10, two distinct texts against a threshold of 5 give 0.40, and 0.10 * (0.40 + 1) = 0.14,
// which is below 0.4 and so Low.
TEST_F(RtmsScoresTest, FirstWindowWithTwoFinds) {
  const auto r = Score("1.00,2.00," + kA + kB + ",error:timeout,0:5;\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->mascore, "0.10");
  EXPECT_EQ(r->mpsscore, "0.40");
  EXPECT_EQ(r->rtmsscore, "0.14");
  EXPECT_EQ(r->activitylevel, "Low");
  EXPECT_EQ(r->comment,
            "The RTMS score of 0.14 seems to show low activity or risk.  The AttackScore of 0.10 "
            "is less than PatternScore of 0.40, which suggests likely no attack, but could be a "
            "pattern developing.  The number of windows searched for an occurence of a pattern "
            "is 2. QZT will continue monitoring and these numbers may change over time.");
  EXPECT_EQ(r->numaswindows, "1");
  EXPECT_EQ(r->numpswindows, "2");
  EXPECT_EQ(r->remthresh, "10");
  EXPECT_EQ(r->patthresh, "5");
  EXPECT_EQ(r->searchtext, kA + kB);
  EXPECT_EQ(r->partitionoffset, "0:5;");
  EXPECT_EQ(r->searchdash, "error:timeout;");
  EXPECT_EQ(r->topicid, "-1");
  EXPECT_EQ(r->mainuid, "na");
  EXPECT_EQ(r->topic, "syslog,auth");
  EXPECT_EQ(r->filename, kRows);
  EXPECT_EQ(r->bufhash, "HASH");
  EXPECT_EQ(r->timain, 2);
  EXPECT_EQ(r->ti2main, 2);
  EXPECT_EQ(ReadFile(kRows), "");
  // The state holds one value per line. The finds are stored as Base64, so no character in them
  // can break that layout.
  EXPECT_EQ(ReadFile(kRows + ".last.txt"),
            "1\n2\n1.00\n2\n2\n" + EncodeBase64(kA + kB) + "\nerror:timeout;\n");
}

TEST_F(RtmsScoresTest, NewestEntityRowNamesTheEntity) {
  const auto r = Score("1.00,1.00," + kA + ",x,0:1;,3,ann\n1.00,1.00," + kA + ",x,0:2;,3,bob\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->topicid, "3");
  EXPECT_EQ(r->mainuid, "bob");
  // Each row adds its list and ";", so the marks keep one empty piece.
  EXPECT_EQ(r->partitionoffset, "0:2;;0:1");
}

TEST_F(RtmsScoresTest, LevelFollowsTheScoreAsShown) {
  struct Case {
    int64_t remember, threshold;
    std::string windows;  // before this window's find
    std::string found;    // distinct texts then
    const char* score;
    const char* level;
  };
  // A threshold of 0 makes the pattern score 0, so the attack score stands alone: this find turns
  // 3 windows into 4, and 4/10 = 0.40. The level has to follow the two-digit text, or the last
  // case would be Low.
  const std::vector<Case> cases = {
      {10, 0, "3", "", "0.40", "Medium"},
      {10, 0, "6", "", "0.70", "Medium"},
      {10, 0, "7", "", "0.80", "High"},
      // 1/3 * (1/5 + 1) is just below 0.4 but shows as 0.40.
      {3, 5, "0", "", "0.40", "Medium"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    settings_.rememberpastwindows = c.remember;
    settings_.patternwindowthreshold = c.threshold;
    State(c.windows, c.found, 1, 1);
    const auto r = Score("1.00,0.00," + kA + ",error,0:1;\n");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->rtmsscore, c.score);
    EXPECT_EQ(r->activitylevel, c.level);
  }
}

TEST_F(RtmsScoresTest, RememberCountAndPatternThresholdEdges) {
  // A remember count above the window limit is lowered to it.
  settings_.rememberpastwindows = 50;
  // The limit of 20 replaces the 50, so one window with a find scores 1/20 = 0.05 and not 1/50 =
  // 0.02.
  settings_.limit = 20;
  settings_.patternwindowthreshold = 0;
  const auto r = Score("1.00,1.00," + kA + ",error,0:1;\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->remthresh, "20");
  EXPECT_EQ(r->mascore, "0.05");
  EXPECT_EQ(r->mpsscore, "0.00");  // no threshold: 0, written as the other scores are
  EXPECT_EQ(r->rtmsscore, "0.05");
  EXPECT_NE(r->comment.find("The AttackScore of 0.05 is greater than, or equal to, PatternScore of 0.00,"),
            std::string::npos) << r->comment;

  // Without a remember count the attack score is 0 as well.
  settings_.rememberpastwindows = 0;
  // This call continues from the state of the one above, so there are windows to count, and they
  // must not be divided by 0.
  const auto none = Score("1.00,1.00," + kA + ",error,0:1;\n");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->mascore, "0.00");
  EXPECT_NE(none->comment.find("The RTMS score of 0.00 seems to show low activity or risk.  The AttackScore of "
                               "0.00 is greater than, or equal to, PatternScore of 0.00,"),
            std::string::npos) << none->comment;

  // Past the remembered windows the attack counts start again.
  settings_.rememberpastwindows = 10;
  // A remember counter of 11 is one past the 10 remembered windows, so the 4 counted windows are
  // dropped and the counter is back at 1. This window's own find is not counted either, while the
  // overall counter goes on from 5 to 6.
  State("4", kA, 5, 11);
  const auto restarted = Score("1.00,0.00," + kB + ",error,0:2;\n");
  ASSERT_TRUE(restarted.has_value());
  EXPECT_EQ(restarted->numaswindows, "0");
  EXPECT_EQ(restarted->ti2main, 1);
  EXPECT_EQ(restarted->timain, 6);
}

TEST_F(RtmsScoresTest, NoNewDataKeepsTheCounters) {
  settings_.new_data = false;
  // With new data the same state would end at 5 and 4.
  State("1", kA, 4, 3);
  const auto r = Score("1.00,1.00," + kB + ",error,0:2;\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->timain, 4);
  EXPECT_EQ(r->ti2main, 3);
  EXPECT_EQ(readoutlast(kRows + ".last.txt").counter, 4);
}

TEST_F(RtmsScoresTest, EarlierFindsWithoutNewRowsAreScoredButMarkedNa) {
  State("1", kA, 2, 2);
  const auto r = Score("0.00,0.00,na,error,\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->partitionoffset, "na");
  EXPECT_EQ(r->searchtext, kA);
  EXPECT_EQ(readoutlast(kRows + ".last.txt").counter, 3);
}

TEST_F(RtmsScoresTest, NothingEverFoundGivesNoRecordButAState) {
  const auto r = Score("0.00,0.00,na,error,\n");
  EXPECT_FALSE(r.has_value());
  // The state is written although there is no record, so windows without finds still count towards
  // the window limit.
  const LastState s = readoutlast(kRows + ".last.txt");
  EXPECT_EQ(s.counter, 2);
  EXPECT_EQ(s.found, "");
}

TEST_F(RtmsScoresTest, UnreadableRowsLeaveTheSearchAlone) {
  bool limit = false;
  EXPECT_FALSE(ScoreSearch("rtms/missing.txt.csv", "H", settings_, limit).has_value());
  EXPECT_FALSE(fs::exists("rtms/missing.txt.csv.last.txt"));
}

TEST_F(RtmsScoresTest, TheWindowLimitClearsTheFolder) {
  settings_.limit = 3;
  // The stored counter has reached the limit of 3, so nothing is scored and the files of the
  // folder are deleted, another search's log included. The subdirectory stays.
  State("2", kA, 3, 3);
  WriteFile(kRows, "1.00,1.00," + kB + ",error,0:2;\n");
  WriteFile("rtms/other.txt.log", "x\n");
  fs::create_directory("rtms/keep");
  const std::vector<WrittenFile> written = {{kRows, "rtms/syslog_error.txt", "H1"},
                                            {kRows, "rtms/syslog_error.txt", "H2"}};
  const Scoring scoring = computescores(written, settings_, 2);
  EXPECT_TRUE(scoring.records.empty());
  EXPECT_TRUE(scoring.limit_reached);
  EXPECT_TRUE(scoring.folder_cleared);
  EXPECT_TRUE(fs::exists("rtms/keep"));
  EXPECT_FALSE(fs::exists("rtms/other.txt.log"));
  EXPECT_FALSE(fs::exists(kRows + ".last.txt"));
}

TEST_F(RtmsScoresTest, EachSearchIsScoredOnceWithItsFirstHash) {
  WriteFile(kRows, "1.00,1.00," + kA + ",error,0:1;\n1.00,1.00," + kA + ",error,0:2;\n");
  WriteFile("rtms/auth_error.txt.csv", "1.00,1.00," + kB + ",error,0:3;\n");
  // H3 names kRows again. Scoring it twice would meet rows that are already used up, so the entry
  // is dropped; the records keep the order in which the files first appear.
  const std::vector<WrittenFile> written = {{kRows, "", "H1"},
                                            {"rtms/auth_error.txt.csv", "", "H2"},
                                            {kRows, "", "H3"}};
  const Scoring scoring = computescores(written, settings_, 4);
  ASSERT_EQ(scoring.records.size(), 2u);
  EXPECT_EQ(scoring.records[0].bufhash, "H1");
  EXPECT_EQ(scoring.records[0].partitionoffset, "0:2;;0:1");
  EXPECT_EQ(scoring.records[1].bufhash, "H2");
  EXPECT_FALSE(scoring.limit_reached);
}

}  // namespace
