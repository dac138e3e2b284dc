/*
 * Checks how log lines become JSON records and reach a message sender. Two tests call the writer
 * directly with a sender of their own, which answers through its done callback before the call
 * returns. The others install a sender for the whole process and go through ReportError, whose
 * sends run on background workers, so they wait for those tasks before counting. Settings, the
 * installed sender and the system clock are shared state that outlives a single test.
 */
#include "algoutils/logstream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "algoutils/clock.h"
#include "algoutils/json.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace {
using namespace algoutils;
using testsupport::LogCapture;

class LogStreamTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    UpdateSettings([](Settings& s) {
      s.ZENTOHOST = "10.0.0.5";
      s.ZENTOPORT = 9000;
      s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = "k1:9092,k2:9092";
    });
  }
  void TearDown() override {
    // Installed senders capture locals of the test body by reference, so none may stay behind once
    // the test has returned.
    SetLogStreamSender(nullptr);
    WorkdirTest::TearDown();
  }
};

TEST_F(LogStreamTest, RecordTextIsExact) {
  EXPECT_EQ(BuildLogRecord("[Tue, 04 Mar 2025 14:05:09.1230 UTC] ERROR [x \"quoted\\path\"]"),
            "{\"MESSAGE\":\"[Tue, 04 Mar 2025 14:05:09.1230 UTC] ERROR [x \\\"quoted\\\\path\\\"]\","
            "\"SERVICE\":\"ZENTO\",\"HOST\":\"10.0.0.5\",\"PORT\":9000,"
            "\"KAFKA_CONNECT_BOOTSTRAP_SERVERS\":\"k1:9092,k2:9092\"}");
  // A raw tab or \x01 is not allowed inside a JSON string, so both must come out escaped.
  EXPECT_TRUE(IsValidJson(BuildLogRecord("a\tb\x01")));
}

TEST_F(LogStreamTest, WriterAppendsUnixtimeAndUsesAFreshKey) {
  std::string topic, key, value;
  AsyncMessageSender sender = [&](const std::string& t, const std::string& k, const std::string& v,
                             SendDone done) {
    topic = t;
    key = k;
    value = v;
    done(SendOutcome{std::nullopt, "0", "17"});
  };
  LogCapture cap;
  Writezentocloudlogs("logs", "{\"MESSAGE\":\"m\"}", sender);
  EXPECT_EQ(topic, "logs");
  // The 34 characters include the four of "KJW-", leaving 30 after the prefix.
  EXPECT_EQ(key.size(), 34u);
  EXPECT_EQ(key.rfind("KJW-", 0), 0u);
  auto parsed = ParseJson(value);
  ASSERT_TRUE(parsed.ok()) << value;
  EXPECT_EQ(parsed->begin().key(), "MESSAGE");
  EXPECT_TRUE((*parsed)["Unixtime"].is_number_integer());
  // The bound fits nanoseconds since 1970: a present-day time in microseconds, about 1.7e15, would
  // fail it.
  EXPECT_GT((*parsed)["Unixtime"].get<int64_t>(), 1700000000000000000LL);
  EXPECT_TRUE(cap.Contains("INFO [Writezentocloudlogs Log written to logs]"));
}

TEST_F(LogStreamTest, WriterReportsFailures) {
  struct Case {
    AsyncMessageSender sender;
    const char* line;
  } cases[] = {
      {nullptr, "ERROR [Writezentocloudlogs Cannot write to logs]"},
      {[](auto&, auto&, auto&, SendDone done) { done(SendOutcome{}); },
       "ERROR [Writezentocloudlogs Cannot write to logs]"},
      {[](auto&, auto&, auto&, SendDone done) { done(SendOutcome{Error{std::make_error_code(std::errc::io_error), "broker down"}, "-1", "-1"}); },
       "ERROR [Writezentocloudlogs broker down]"},
  };
  for (auto& c : cases) {
    LogCapture cap;
    Writezentocloudlogs("logs", "{\"MESSAGE\":\"m\"}", c.sender);
    EXPECT_TRUE(cap.Contains(c.line)) << c.line;
  }
}

TEST_F(LogStreamTest, NothingIsSentWithoutATopicOrRecord) {
  int calls = 0;
  AsyncMessageSender sender = [&](auto&, auto&, auto&, SendDone done) {
    ++calls;
    done(SendOutcome{std::nullopt, "0", "0"});
  };
  Writezentocloudlogs("", "{\"a\":1}", sender);
  Writezentocloudlogs("logs", "", sender);
  EXPECT_EQ(calls, 0);
  SetLogStreamSender(sender);
  ReportError("no topic configured");
  // Without this wait, a count of zero could just mean that the task had not run yet.
  ASSERT_TRUE(WaitForBackgroundTasks(std::chrono::seconds(5)));
  EXPECT_EQ(calls, 0);
  algoutils::UpdateSettings([&](algoutils::Settings& s) { s.LOGSTREAMTOPIC = "logs"; });
  ReportError("with topic");
  ASSERT_TRUE(WaitForBackgroundTasks(std::chrono::seconds(5)));
  EXPECT_EQ(calls, 1);
}

// A full background queue drops records rather than holding up the
// reporter; the count is printed, at most once a minute.
TEST_F(LogStreamTest, FullBackgroundQueueDropsAndCountsRecords) {
  std::atomic<int> sent{0};
  SetLogStreamSender([&](auto&, auto&, auto&, SendDone done) {
    ++sent;
    done(SendOutcome{std::nullopt, "0", "0"});
  });
  UpdateSettings([](Settings& s) { s.LOGSTREAMTOPIC = "logs"; });
  auto& clock = SystemClock();
  auto saved_now = clock.now;
  // Later than any report an earlier run of this test left behind.
  static int runs = 0;
  auto now = std::chrono::system_clock::now() + std::chrono::hours(24) * ++runs;
  // The clock reads the local by reference, so adding to it later moves time for the code under
  // test.
  clock.now = [&] { return now; };

  // Every worker held, the queue filled to the brim.
  std::mutex gate;
  std::unique_lock<std::mutex> closed(gate);
  std::atomic<int> held{0};
  for (size_t i = 0; i < kDefaultBackgroundWorkers; ++i) {
    RunInBackground([&] {
      // Counted before blocking on the gate, so the test knows when each worker is taken. Filling
      // the queue earlier would let a free worker take a task and reopen room.
      ++held;
      std::lock_guard<std::mutex> wait(gate);
    });
  }
  while (held < static_cast<int>(kDefaultBackgroundWorkers)) std::this_thread::yield();
  while (TryRunInBackground([] {})) {
  }
  LogCapture cap;
  ReportError("first");
  ReportError("second");
  EXPECT_EQ(cap.Count("log-stream record(s) dropped"), 1u) << "one line per minute";
  EXPECT_TRUE(cap.Contains("WARN [SendToLogStream 1 log-stream record(s) dropped"));
  now += std::chrono::minutes(1);
  ReportError("third");
  // The count restarts with each printed line: "first" was reported as 1, so this 2 stands for
  // "second" and "third".
  EXPECT_TRUE(cap.Contains("WARN [SendToLogStream 2 log-stream record(s) dropped"));
  closed.unlock();
  ASSERT_TRUE(WaitForBackgroundTasks(std::chrono::seconds(10)));
  // Dropped records are gone for good: draining the queue sends none of them.
  EXPECT_EQ(sent, 0);
  ReportError("fourth");
  ASSERT_TRUE(WaitForBackgroundTasks(std::chrono::seconds(10)));
  EXPECT_EQ(sent, 1);
  clock.now = saved_now;
}

}  // namespace
