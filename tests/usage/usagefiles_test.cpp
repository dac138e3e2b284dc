// Usage files and day markers: the client part of file names, the lines
// written, the day flag across days and roll-up resets, unsafe names, and
// exact totals under many concurrent writers.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "algoutils/clock.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "support/logcapture.h"
#include "support/workdir.h"
#include "usage/clientaddress.h"
#include "usage/usagefiles.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FileMode;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Usage file tests in a fresh folder with a clock they can move. Only the now function is saved
// and restored, as it is the one part of the clock these tests replace.
class UsageFilesTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    saved_now_ = algoutils::SystemClock().now;
  }
  void TearDown() override {
    algoutils::SystemClock().now = saved_now_;
    WorkdirTest::TearDown();
  }
  // Moves the service clock by whole days.
  void ShiftDays(int days) {
    // Counts from the time saved in SetUp, so shifts do not add up. The base is read once and
    // captured by value, which leaves the clock standing still afterwards.
    auto base = saved_now_();
    algoutils::SystemClock().now = [base, days] { return base + std::chrono::hours(24 * days); };
  }
  static std::string WriteFileOf(const std::string& topic, const std::string& client) {
    return "zentologs/" + topic + "-" + client + "-write.txt";
  }

  std::function<std::chrono::system_clock::time_point()> saved_now_;
};

TEST_F(UsageFilesTest, ClientPartStaysAFileName) {
  struct Case {
    std::string address, part;
  } cases[] = {
      {"1.2.3.4:5678", "1.2.3.4"},   {"1.2.3.4", "1.2.3.4"},
      {"[::1]:5678", "__1"},         {"8.8.8.8, 7.7.7.7", "8.8.8.8__7.7.7.7"},
      {"a/b", "a_b"},                {"../../etc/passwd", ".._.._etc_passwd"},
      {"host\\x", "host_x"},
  };
  for (const auto& c : cases) EXPECT_EQ(usage::ClientPart(c.address), c.part) << c.address;
}

TEST_F(UsageFilesTest, TwoWritesOnADayMakeOneLineAndOneMarker) {
  const std::string today = usage::TodayText();
  ASSERT_TRUE(usage::writezentolastwrite("t", "na", -1, "na", 100, 0, "10.0.0.7:1111", "").ok());
  ASSERT_TRUE(usage::writezentolastwrite("t", "na", -1, "na", 250, 0, "10.0.0.7:2222", "").ok());
  // Both calls reach the same file because the port is not part of its name. The bytes add up to
  // 350, the client field shows the later address with its port, and the flag stays 1 although the
  // second call was not the day's first.
  EXPECT_EQ(ReadFile(WriteFileOf("t", "10.0.0.7")),
            "t,na,-1,na,350," + today + ",1,10.0.0.7:2222\n");
  const std::string marker = "zentologs/t-10.0.0.7-" + today + "-actwrite.txt";
  // The marker is a separate file with the date in its name, so it outlives a reset of the usage
  // line.
  EXPECT_EQ(ReadFile(marker), "1");
  EXPECT_EQ(FileMode(WriteFileOf("t", "10.0.0.7")), 0644u);
  EXPECT_EQ(FileMode(marker), 0644u);
  EXPECT_EQ(FileMode("zentologs"), 0755u);
}

TEST_F(UsageFilesTest, DayFlagAcrossRollUpResets) {
  const std::string file = WriteFileOf("t", "10.0.0.7");
  ASSERT_TRUE(usage::writezentolastwrite("t", "na", -1, "na", 10, 0, "10.0.0.7:1", "").ok());
  // The roll-up's reset.
  ASSERT_TRUE(usage::writezentolastwrite("t", "na", -1, "na", 0, 1, std::nullopt, file).ok());
  // The reset passes 1 as the sixth argument, no client, and the file's path. It clears the bytes,
  // the flag and the client.
  EXPECT_EQ(ReadFile(file), "t,na,-1,na,0," + usage::TodayText() + ",0,tbd\n");
  // Same day again: the marker exists, the flag carries 0.
  ASSERT_TRUE(usage::writezentolastwrite("t", "na", -1, "na", 5, 0, "10.0.0.7:1", "").ok());
  // Were the flag 1 here, the next roll-up would count this day a second time.
  EXPECT_EQ(ReadFile(file), "t,na,-1,na,5," + usage::TodayText() + ",0,10.0.0.7:1\n");
  // The next day: a new marker, the flag is 1 again.
  ShiftDays(1);
  ASSERT_TRUE(usage::writezentolastwrite("t", "na", -1, "na", 7, 0, "10.0.0.7:1", "").ok());
  // No reset came between, so the bytes go on from 5 to 5 + 7 = 12. The new date has no marker
  // yet, which is what raises the flag.
  EXPECT_EQ(ReadFile(file), "t,na,-1,na,12," + usage::TodayText() + ",1,10.0.0.7:1\n");
  EXPECT_TRUE(fs::exists("zentologs/t-10.0.0.7-" + usage::TodayText() + "-actwrite.txt"));
}

TEST_F(UsageFilesTest, ReadLinesAndShortLines) {
  const std::string file = "zentologs/t-10.0.0.7-read.txt";
  ASSERT_TRUE(usage::writezentolastread("ConsumerId-c1", 0, "t", 40, 0, "10.0.0.7:9", "").ok());
  ASSERT_TRUE(usage::writezentolastread("ConsumerId-c1", 0, "t", 2, 0, "10.0.0.7:9", "").ok());
  EXPECT_EQ(ReadFile(file), "ConsumerId-c1,0,t,42," + usage::TodayText() + ",1,10.0.0.7:9\n");
  // A damaged line carries nothing over, but this call's bytes count.
  WriteFile(file, "x,y\n");
  ASSERT_TRUE(usage::writezentolastread("ConsumerId-c1", 0, "t", 3, 0, "10.0.0.7:9", "").ok());
  // The flag is 0 because the two calls above already made today's marker, and the damaged line
  // had no flag to hand on.
  EXPECT_EQ(ReadFile(file), "ConsumerId-c1,0,t,3," + usage::TodayText() + ",0,10.0.0.7:9\n");
}

TEST_F(UsageFilesTest, UnsafeNamesWriteNothing) {
  testsupport::LogCapture logs;
  // Unlike client addresses, which are rewritten to fit, an empty topic or one with a slash is
  // refused and the call reports failure.
  EXPECT_FALSE(usage::writezentolastwrite("", "na", -1, "na", 1, 0, "1.2.3.4:1", "").ok());
  EXPECT_TRUE(logs.Contains("writezentolastwrite topic is empty"));
  EXPECT_FALSE(usage::writezentolastwrite("../evil", "na", -1, "na", 1, 0, "1.2.3.4:1", "").ok());
  EXPECT_FALSE(usage::writezentolastread("c", 0, "a/b", 1, 0, "1.2.3.4:1", "").ok());
  // With the topic "../evil", the path under "zentologs" would climb out of it and end up here, in
  // the working folder.
  EXPECT_FALSE(fs::exists("evil-1.2.3.4-write.txt"));
  // A client address with slashes still lands directly in the folder.
  ASSERT_TRUE(usage::writezentolastwrite("t", "na", -1, "na", 1, 0, "../../x/y", "").ok());
  EXPECT_TRUE(fs::exists("zentologs/t-.._.._x_y-write.txt"));
  // Walks the whole working folder, so a day marker in the wrong place is caught as well as a
  // usage file.
  for (const auto& e : fs::recursive_directory_iterator(".")) {
    if (e.is_regular_file()) {
      EXPECT_EQ(e.path().parent_path(), fs::path("./zentologs")) << e.path();
    }
  }
}

TEST_F(UsageFilesTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 16, kWrites = 50;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i] {
      for (int n = 0; n < kWrites; ++n) {
        // Two clients share the topic; each has its own file.
        std::string client = i % 2 == 0 ? "10.0.0.1:1" : "10.0.0.2:1";
        // A failed ASSERT returns from this thread's function only; the other threads go on, and
        // the totals below then fail too.
        ASSERT_TRUE(usage::writezentolastwrite("t", "na", -1, "na", 3, 0, client, "").ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const char* client : {"10.0.0.1", "10.0.0.2"}) {
    std::string line = ReadFile(WriteFileOf("t", client));
    auto fields = algoutils::SplitToStrings(line, ',');
    // Guards the index below: the byte count is the fifth field.
    ASSERT_GE(fields.size(), 5u) << line;
    // Eight of the 16 threads write for each client: 8 * 50 * 3 = 1200 bytes. An update lost
    // between reading the old total and storing the new one would leave less.
    EXPECT_EQ(fields[4], std::to_string(kThreads / 2 * kWrites * 3)) << client;
  }
}

TEST_F(UsageFilesTest, HandlersAccountOnlyWhenRegistryWritesAreOn) {
  const std::string client = "10.0.0.9:1";
  algoutils::UpdateSettings([&](algoutils::Settings& s) { s.WRITETOZENTODB = "0"; });
  usage::StartWriteAccounting("t", "na", -1, "na", 5, client);
  // Accounting runs in the background. Without this wait, the missing file could simply mean that
  // a task had not run yet.
  ASSERT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(10)));
  EXPECT_FALSE(fs::exists(WriteFileOf("t", "10.0.0.9")));
  algoutils::UpdateSettings([&](algoutils::Settings& s) { s.WRITETOZENTODB = "1"; });
  usage::StartWriteAccounting("t", "na", -1, "na", 5, client);
  usage::StartReadAccounting("c1", 3, "t", 6, client);
  ASSERT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(10)));
  EXPECT_TRUE(fs::exists(WriteFileOf("t", "10.0.0.9")));
  // The setting is looked at again on later calls, so turning it on takes effect without a
  // restart, for reads as well as writes.
  EXPECT_EQ(ReadFile("zentologs/t-10.0.0.9-read.txt"),
            "c1,3,t,6," + usage::TodayText() + ",1,10.0.0.9:1\n");
}

}  // namespace
