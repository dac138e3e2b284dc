// The roll-up of usage files into the registry: sums, active days, resets,
// idle topics, damaged files, an unusable store, and exact totals while many
// writers and roll-ups run at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "algoutils/clock.h"
#include "algoutils/tasks.h"
#include "usage/rollup.h"
#include "usage/usagefiles.h"
#include "zentodb/registry_fixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Adds a movable clock to the registry fixture. The whole Clock is saved, not just its now
// function, because the poller test replaces sleep as well.
class RollupTest : public zentodbtest::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    saved_clock_ = algoutils::SystemClock();
  }
  void TearDown() override {
    algoutils::SystemClock() = saved_clock_;
    RegistryTest::TearDown();
  }
  void ShiftDays(int days) {
    // Days count from the saved clock, not from an earlier shift: ShiftDays(1) followed by
    // ShiftDays(3) gives day 3, not day 4. The base is read once, so the shifted clock stands
    // still.
    auto base = saved_clock_.now();
    algoutils::SystemClock().now = [base, days] { return base + std::chrono::hours(24 * days); };
  }
  void Write(const std::string& topic, int64_t bytes, const std::string& client = "10.0.0.7:1") {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(usage::writezentolastwrite(topic, "na", -1, "na", bytes, 0, client, "").ok());
  }
  algoutils::Clock saved_clock_;
};

TEST_F(RollupTest, WritesAddUpOncePerDayAndResetTheFile) {
  NewTopic("t");
  const std::string file = "zentologs/t-10.0.0.7-write.txt";
  const std::string day0 = usage::TodayText();
  Write("t", 100);
  Write("t", 250);
  usage::updatelastwritetodb();
  // 100 + 250 from two writes, brought over by a single pass.
  EXPECT_EQ(Field("TopicId-t", zentodb::kBytesWrittenExact), "350");
  EXPECT_EQ(Field("TopicId-t", "Activewritedays"), "1");
  EXPECT_EQ(Field("TopicId-t", "LastWriteToTopic"), day0);
  // The pass sets the bytes and the day flag to 0 and the client to "tbd" but leaves the date. The
  // zeros are what stop the next pass from adding the same 350 bytes and the same day again.
  EXPECT_EQ(ReadFile(file), "t,na,-1,na,0," + day0 + ",0,tbd\n");

  // Same day again: no extra active day.
  Write("t", 50);
  usage::updatelastwritetodb();
  // Only the 50 new bytes are added to the 350 already in the registry.
  EXPECT_EQ(Field("TopicId-t", zentodb::kBytesWrittenExact), "400");
  EXPECT_EQ(Field("TopicId-t", "Activewritedays"), "1");

  // The next day: one more.
  ShiftDays(1);
  Write("t", 1);
  usage::updatelastwritetodb();
  EXPECT_EQ(Field("TopicId-t", zentodb::kBytesWrittenExact), "401");
  EXPECT_EQ(Field("TopicId-t", "Activewritedays"), "2");
  EXPECT_EQ(Field("TopicId-t", "LastWriteToTopic"), usage::TodayText());
}

TEST_F(RollupTest, IdleTopicKeepsItsLastUseDate) {
  NewTopic("t");
  const std::string day0 = usage::TodayText();
  Write("t", 10);
  usage::updatelastwritetodb();
  // Taken after the first pass, so the comparison at the end covers only what passes over an idle
  // file do to it.
  const std::string after_first = ReadFile("zentologs/t-10.0.0.7-write.txt");
  ShiftDays(3);
  // Two passes with the clock three days ahead and no new write. If a pass stamped its own date,
  // the topic would look used on a day when nobody wrote to it.
  usage::updatelastwritetodb();
  usage::updatelastwritetodb();
  EXPECT_EQ(Field("TopicId-t", "LastWriteToTopic"), day0);
  EXPECT_EQ(Field("TopicId-t", zentodb::kBytesWrittenExact), "10");
  EXPECT_EQ(ReadFile("zentologs/t-10.0.0.7-write.txt"), after_first);
}

TEST_F(RollupTest, ReadsAddUpOnTheConsumerRecord) {
  NewTopic("t");
  std::string consumer = Subscribe("bob@acme.test", "t");
  ASSERT_FALSE(consumer.empty());
  const std::string today = usage::TodayText();
  ASSERT_TRUE(usage::writezentolastread(consumer, 17, "t", 1000, 0, "10.0.0.8:1", "").ok());
  ASSERT_TRUE(usage::writezentolastread(consumer, 17, "t", 500, 0, "10.0.0.9:1", "").ok());
  usage::updatelastreadtodb();
  EXPECT_EQ(Field(consumer, zentodb::kBytesReadExact), "1500");
  // Each client address has its own read file with its own day flag, so two clients on one day
  // count as 2. The bytes add up across the files in the same way: 1000 + 500.
  EXPECT_EQ(Field(consumer, "Activereaddays"), "2");  // once per client
  EXPECT_EQ(Field(consumer, "LastReadofTopic"), today);
  EXPECT_EQ(Field(consumer, "LastOffsetReadofTopic"), "17");
  EXPECT_EQ(ReadFile("zentologs/t-10.0.0.8-read.txt"),
            consumer + ",17,t,0," + today + ",0,tbd\n");
}

TEST_F(RollupTest, DamagedAndMissingFiles) {
  testsupport::LogCapture logs;
  // The folder does not exist yet, so both passes have to cope with that and only log it.
  usage::updatelastwritetodb();
  usage::updatelastreadtodb();
  EXPECT_TRUE(logs.Contains("updatelastwritetodb no files write information available yet"));
  EXPECT_TRUE(logs.Contains("updatelastreadtodb no files read information available yet"));
  fs::create_directory("zentologs");
  WriteFile("zentologs/t-x-read.txt", "\n");
  WriteFile("zentologs/u-x-read.txt", "a,b,c\n");
  WriteFile("zentologs/t-x-write.txt", "t,na,-1\n");
  usage::updatelastreadtodb();
  usage::updatelastwritetodb();
  // A file holding just an empty line is removed and logged, whereas the lines with too few fields
  // (three each) stay as they were.
  EXPECT_FALSE(fs::exists("zentologs/t-x-read.txt"));
  EXPECT_TRUE(logs.Contains("updatelastreadtodb issue reading file: ./zentologs/t-x-read.txt"));
  EXPECT_EQ(ReadFile("zentologs/u-x-read.txt"), "a,b,c\n");
  EXPECT_EQ(ReadFile("zentologs/t-x-write.txt"), "t,na,-1\n");
}

TEST_F(RollupTest, UnusableStoreKeepsTheTotals) {
  // Recording usage needs no registry entry: the topic is only created further down.
  Write("t", 30);
  // A directory in the store's place makes it impossible to open. The pass must then leave the
  // usage file alone, because resetting it would lose the 30 bytes for good.
  fs::create_directory("zento.db");  // not a store file
  const std::string before = ReadFile("zentologs/t-10.0.0.7-write.txt");
  usage::updatelastwritetodb();
  EXPECT_EQ(ReadFile("zentologs/t-10.0.0.7-write.txt"), before);
  // The directory is empty, so a plain remove is enough, and NewTopic can then make a real store.
  fs::remove("zento.db");
  NewTopic("t");
  usage::updatelastwritetodb();
  EXPECT_EQ(Field("TopicId-t", zentodb::kBytesWrittenExact), "30");
}

// A write reads the old total and stores a new one, while a pass reads the total and resets it. If
// the two could interleave, bytes would be lost or counted twice, and the sum would miss 8 * 40 *
// 7 = 2240.
TEST_F(RollupTest, ExactSumsWhileWritersAndRollUpsRunTogether) {
  NewTopic("t");
  constexpr int kThreads = 8, kWrites = 40, kBytes = 7;
  std::atomic<bool> done{false};
  std::thread roller([&] {
    while (!done) usage::updatelastwritetodb();
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < kThreads; ++i) {
    writers.emplace_back([this, i] {
      for (int n = 0; n < kWrites; ++n) Write("t", kBytes, i % 2 ? "10.0.0.1:1" : "10.0.0.2:1");
    });
  }
  // The roller is stopped only after the last writer has finished, so passes overlap the writes
  // throughout.
  for (auto& t : writers) t.join();
  done = true;
  roller.join();
  // Collects what was written after the roller's last pass had read the files.
  usage::updatelastwritetodb();
  EXPECT_EQ(Field("TopicId-t", zentodb::kBytesWrittenExact),
            std::to_string(kThreads * kWrites * kBytes));
  EXPECT_EQ(Field("TopicId-t", "Activewritedays"), "2");  // one per client
}

TEST_F(RollupTest, PollerRunsBothPassesEachCycle) {
  testsupport::LogCapture logs;
  NewTopic("t");
  Write("t", 5);
  // Sleeping returns at once, so both cycles end well within the 10-second wait despite the 3600
  // passed below.
  algoutils::SystemClock().sleep = [](std::chrono::milliseconds) {};
  usage::startpollingdb(3600, 2);
  ASSERT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(10)));
  EXPECT_EQ(logs.Count("startpollingdb Checking for DB updates"), 2u);
  EXPECT_EQ(logs.Count("INFO [updatelastreadtodb]"), 2u);
  EXPECT_EQ(logs.Count("INFO [updatelastwritetodb]"), 2u);
  // The second cycle finds the file already reset, so the total stays 5 instead of becoming 10.
  EXPECT_EQ(Field("TopicId-t", zentodb::kBytesWrittenExact), "5");
}

}  // namespace
