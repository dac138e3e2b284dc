// The alert polling loop with the service clock's sleep and the tasks it
// starts taken over by the test.
#include <gtest/gtest.h>

#include <filesystem>

#include "algoutils/clock.h"
#include "alertsproducer/produceralerts.h"
#include "alerts/alertfixture.h"
#include "support/logcapture.h"

namespace {

using testsupport::LogCapture;

// Runs the real polling loop without waiting or threads. Each sleep is recorded instead of slept,
// and the number of recorded sleeps tells the loop when to stop.
class PollingTest : public alertstest::AlertTest {
 protected:
  void SetUp() override {
    AlertTest::SetUp();
    algoutils::SystemClock().sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); };
  }
  // Runs the loop for `cycles` cycles, each task run at once.
  void Poll(int64_t minutes, size_t cycles) {
    alerts::PollingHooks hooks;
    // Running the task in place means that all its effects are there once startpolling returns,
    // with nothing to join.
    hooks.start_task = [this](std::function<void()> task) {
      ++tasks_;
      task();
    };
    // Each cycle ends in one sleep, so the loop stops once `cycles` sleeps are recorded. sleeps_
    // is not cleared between calls, so an earlier Poll that slept would count towards a later one.
    hooks.next_cycle = [this, cycles] { return sleeps_.size() < cycles; };
    alertsproducer::startpolling(minutes, hooks);
  }
  std::vector<std::chrono::milliseconds> sleeps_;
  size_t tasks_ = 0;
};

TEST_F(PollingTest, EachCycleStartsTheNineTasksThenSleepsThePeriod) {
  LogCapture cap;
  Poll(1, 2);
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{std::chrono::minutes(1), std::chrono::minutes(1)}));
  EXPECT_EQ(tasks_, 18u);
  EXPECT_TRUE(cap.Contains("INFO [startpolling Polling for Alerts Every 1 Minutes.]"));
  std::vector<std::string> announced;
  for (const auto& line : cap.Lines()) {
    size_t at = line.find("INFO [startpolling Checking ");
    // 28 is the length of "INFO [startpolling Checking ", so what remains is the text up to the
    // closing bracket.
    if (at != std::string::npos) announced.push_back(line.substr(at + 28, line.find(']', at) - at - 28));
  }
  const std::vector<std::string> cycle = {
      "to generate excel",          "consumer send email alerts",    "consumer autodisable alerts",
      "consumer servicenow alerts", "consumer Egress alerts",        "producer send email alerts",
      "producer auto disable alerts", "producer servicenow alerts", "producer Ingress alerts"};
  std::vector<std::string> twice = cycle;
  twice.insert(twice.end(), cycle.begin(), cycle.end());
  EXPECT_EQ(announced, twice);
  EXPECT_TRUE(std::filesystem::is_directory("zentodocs"));
  // The first cycle creates the folder and the second finds it there, hence a single warning.
  EXPECT_EQ(cap.Count("WARN [genexceltimer making directory ZENTODOCS mkdir zentodocs: File exists]"), 1u);
  // Eight of the nine tasks look for rules, in two cycles: 16 lines.
  EXPECT_EQ(cap.Count("No alerts found"), 16u) << "every scheduled run looked for its rules";
}

TEST_F(PollingTest, TheLoopRunsTheChecksAsScheduledRuns) {
  Rules("[]", R"([{"Action":"Auto disable","Days":30,"Email":"ops@x.io"}])");
  // No mail server: the deactivation happens, the mail fails.
  Topic("quiet", 90, 40);
  Poll(60, 1);
  EXPECT_EQ(sleeps_.front(), std::chrono::hours(1));
  // The topic is switched off even though the mail about it cannot be sent.
  EXPECT_EQ(Field("TopicId-quiet", "Isactive"), "0");
  const std::string rule = SnapshotOf(alerts::Party::kProducer, alerts::CheckKind::kAutoDisable, 1);
  EXPECT_TRUE(std::filesystem::exists(rule + ".txt"));
}

TEST_F(PollingTest, PollingTurnedOffRunsNothing) {
  // Zero and negative periods both mean off.
  for (int64_t minutes : {0, -5}) {
    LogCapture cap;
    Poll(minutes, 1);
    EXPECT_TRUE(cap.Contains(
        "INFO [startpolling Polling for Alerts is TURNED OFF.  To Start it, assign minutes to POLLING_ALERTS in "
        "ZENTO.ENV]"));
    EXPECT_EQ(cap.Count("Checking"), 0u);
  }
  EXPECT_EQ(tasks_, 0u);
  // With no sleep recorded, next_cycle would still allow a cycle, so it is startpolling itself
  // that returns early.
  EXPECT_TRUE(sleeps_.empty());
}

}  // namespace
