#include "algoutils/logline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <thread>

#include "algoutils/clientshare.h"
#include "algoutils/clock.h"
#include "algoutils/itemsummary.h"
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

// The lines that one place of the code prints for one request, past the
// first ten, are counted, not written, also those of the tasks the request
// hands on; when its last holder ends, one line for each such place says
// how many (WARN when a hidden one was). A line printed once is always
// written. An inner request (a batch run) counts its own.
TEST_F(LogLineTest, ARequestsLinesPastTheFirstTenOfAPlaceAreCounted) {
  log::SetDebugLevel("");
  LogCapture cap;
  const auto item = [](int i) { log::Error("item " + std::to_string(i)); };
  std::function<void()> late;
  {
    const log::RequestLines request("HTTP /read");
    for (int i = 0; i < 25; ++i) log::Info("line " + std::to_string(i));
    for (int i = 0; i < 6; ++i) item(i);
    std::thread(log::CarryRequestLines([&] {
      for (int i = 6; i < 12; ++i) item(i);
    })).join();
    {
      const log::RequestLines run("run of topic id 1");
      for (int i = 0; i < 12; ++i) log::Info("run line " + std::to_string(i));
    }
    std::thread([&] { item(100); }).join();  // not the request's
    log::Info("written once");
    late = log::CarryRequestLines([&] { item(99); });
  }
  EXPECT_EQ(cap.Count("] INFO [line "), 10u);
  EXPECT_EQ(cap.Count("] ERROR [item "), 11u);
  EXPECT_EQ(cap.Count("] INFO [run line "), 10u);
  EXPECT_EQ(cap.Count("written once"), 1u);
  EXPECT_EQ(cap.Count(R"(INFO [run of topic id 1 ... and 2 more log line(s) like "INFO [run line 10]" of this request, past the first 10, not written])"), 1u);
  EXPECT_EQ(cap.Count("HTTP /read ..."), 0u) << "the request's lines wait for its last task";
  late();
  late = nullptr;
  EXPECT_EQ(cap.Count(R"(INFO [HTTP /read ... and 15 more log line(s) like "INFO [line 10]" of this request, past the first 10, not written])"), 1u);
  EXPECT_EQ(cap.Count(R"(WARN [HTTP /read ... and 3 more log line(s) like "ERROR [item 10]" of this request, past the first 10, not written])"), 1u);
}

// Each client prints at most so many bytes of log lines a minute, all
// clients together at most so many; the service's own lines are never
// limited. When the minute ends, one line for each client says how many of
// its lines were dropped.
TEST_F(LogLineTest, EachClientHasALogBudgetAMinute) {
  log::SetDebugLevel("");
  const std::string text(100, 'x');
  // Every line below is this long (the time has a fixed width).
  const uint64_t line = log::FormatLine(log::Level::kInfo, "a " + text, SystemClock().now()).size() + 1;
  const log::ClientLogLimits before = log::GetClientLogLimits();
  log::SetClientLogLimits({6 * line, 18 * line, 6 * line});
  LogCapture cap;
  auto print = [&](const ClientId& client, const std::string& name, int times) {
    ClientScope scope(client);
    for (int i = 0; i < times; ++i) log::Info(name + " " + text);
  };
  print({"a:10.0.0.1", false}, "c", 20);
  print({"a:10.0.0.2", false}, "d", 20);
  print({"a:10.0.0.3", false}, "e", 20);  // past the part open to them
  print({"t:b", true}, "b", 3);
  print({}, "o", 50);
  print({"t:a", true}, "a", 20);  // the rest of the total
  const std::vector<std::pair<std::string, size_t>> printed = {{"c", 6}, {"d", 6}, {"e", 0}, {"b", 3}, {"o", 50}, {"a", 3}};
  for (const auto& [name, n] : printed) EXPECT_EQ(cap.Count("] INFO [" + name + " x"), n) << name;
  EXPECT_EQ(cap.Count("dropped in the last minute"), 0u);
  // A minute later: the drop lines, and room again.
  auto& clock = SystemClock();
  const auto real = clock.now;
  clock.now = [real] { return real() + std::chrono::seconds(61); };
  log::EndLogMinuteIfPassed();
  const std::string why = " dropped in the last minute, past the log budget of " + GroupedDigits(6 * line) +
                          " bytes a minute a client (" + GroupedDigits(18 * line) + " for all clients)]";
  const std::vector<std::pair<std::string, size_t>> dropped = {{"a:10.0.0.1", 14}, {"a:10.0.0.2", 14}, {"a:10.0.0.3", 20}, {"t:a", 17}};
  for (const auto& [key, n] : dropped) {
    EXPECT_EQ(cap.Count("WARN [log " + std::to_string(n) + " line(s) of client " + key + why), 1u) << key;
  }
  EXPECT_EQ(cap.Count("of client t:b"), 0u);
  EXPECT_EQ(cap.Count("dropped in the last minute"), 4u);
  print({"t:a", true}, "again", 1);
  EXPECT_EQ(cap.Count("] INFO [again "), 1u);
  clock.now = real;
  log::SetClientLogLimits(before);
}

}  // namespace
