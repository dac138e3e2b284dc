#include "algoutils/logline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <thread>

#include "support/logcapture.h"
#include "support/workdir.h"

namespace {
using namespace algoutils;
using testsupport::LogCapture;

class LogLineTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(LogLineTest, FormatsTimeLevelAndText) {
  // 2025-03-04 14:05:09.123 UTC, a Tuesday.
  auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1741097109123LL));
  EXPECT_EQ(log::FormatLine(log::Level::kInfo, "producetotopic", t),
            "[Tue, 04 Mar 2025 14:05:09.1230 UTC] INFO [producetotopic]");
  EXPECT_EQ(log::FormatLine(log::Level::kWarn, "a b", t),
            "[Tue, 04 Mar 2025 14:05:09.1230 UTC] WARN [a b]");
  auto t2 = std::chrono::system_clock::time_point(std::chrono::microseconds(1741097109000050LL));
  EXPECT_EQ(log::FormatTime(t2), "Tue, 04 Mar 2025 14:05:09.0000 UTC");
}

TEST_F(LogLineTest, FormatsOtherZonesByAbbreviation) {
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1741097109123LL));
  EXPECT_EQ(log::FormatTime(t), "Tue, 04 Mar 2025 09:05:09.1230 EST");
}

struct LevelCase {
  const char* zentodebug;
  bool info, debug, verbose;
};

TEST_F(LogLineTest, DebugLevelsDecideWhatIsPrinted) {
  const LevelCase cases[] = {
      {"", true, false, false},  {"0", false, false, false}, {"1", true, true, false},
      {"2", true, true, true},   {"3", true, false, false},  {" 1", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zentodebug);
    log::SetDebugLevel(c.zentodebug);
    LogCapture cap;
    log::Info("info-line");
    log::Debug("debug-line");
    log::Verbose("verbose-line");
    log::InfoAlways("always-line");
    log::Warn("warn-line");
    log::Error("error-line");
    EXPECT_EQ(cap.Contains("INFO [info-line]"), c.info);
    EXPECT_EQ(cap.Contains("DEBUG [debug-line]"), c.debug);
    EXPECT_EQ(cap.Contains("verbose-line"), c.verbose);
    EXPECT_TRUE(cap.Contains("INFO [always-line]"));
    EXPECT_TRUE(cap.Contains("WARN [warn-line]"));
    EXPECT_TRUE(cap.Contains("ERROR [error-line]"));
  }
}

TEST_F(LogLineTest, LevelTwoAppendsEveryPrintedLineToTheDebugFile) {
  std::filesystem::create_directory("zentologs");
  log::SetDebugLevel("2");
  LogCapture cap;
  log::Info("first");
  log::Error("second");
  log::SetDebugLevel("1");
  log::Info("third");
  ASSERT_TRUE(log::Flush());
  std::string file = testsupport::ReadFile("zentologs/zentologs.txt");
  EXPECT_NE(file.find("INFO [first]\n"), std::string::npos);
  EXPECT_NE(file.find("ERROR [second]\n"), std::string::npos);
  EXPECT_EQ(file.find("third"), std::string::npos);
}

// No value can start a log line of its own: control characters are escaped
// wherever a line or a bare value is printed.
TEST_F(LogLineTest, ControlCharactersAreEscaped) {
  auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1741097109123LL));
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"parsing \"1\n[Tue, 04 Mar 2025] INFO [forged\"", "parsing \"1\\n[Tue, 04 Mar 2025] INFO [forged\""},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1b del\\x7f"},
      {"caf\xc3\xa9 \\n stays", "caf\xc3\xa9 \\n stays"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(log::FormatLine(log::Level::kError, c.text, t),
              "[Tue, 04 Mar 2025 14:05:09.1230 UTC] ERROR [" + c.shown + "]");
  }
  log::SetDebugLevel("2");
  LogCapture cap;
  log::Plain("plain\nline");
  log::VerboseValue("{\n \"a\": 1\n}");
  EXPECT_EQ(cap.Lines(), (std::vector<std::string>{"plain\\nline", "{\\n \"a\": 1\\n}"}));
}

// The lines a thread prints inside a quiet scope are counted, not written;
// other threads and the lines after the scope are written as before.
TEST_F(LogLineTest, QuietLinesCountsTheLinesOfItsThreadOnly) {
  log::SetDebugLevel("");
  LogCapture cap;
  std::atomic<size_t> quieted{0};
  {
    const log::QuietLines quiet(quieted);
    EXPECT_TRUE(log::QuietLines::Active());
    log::Info("quiet-info");
    log::Error("quiet-error");
    {
      const log::QuietLines not_quiet(quieted, false);
      log::Warn("still-quiet");
    }
    std::thread([] {
      EXPECT_FALSE(log::QuietLines::Active());
      log::Info("other-thread");
    }).join();
  }
  EXPECT_FALSE(log::QuietLines::Active());
  log::Info("after");
  EXPECT_EQ(quieted.load(), 3u);
  EXPECT_FALSE(cap.Contains("quiet-"));
  EXPECT_TRUE(cap.Contains("other-thread"));
  EXPECT_TRUE(cap.Contains("after"));
}

}  // namespace
