// Threads the service starts: whatever their work throws ends that work with
// an ERROR line, never the process (std::thread would call std::terminate),
// and a background loop that throws is started again.
#include "algoutils/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>

#include "algoutils/tasks.h"
#include "support/logcapture.h"

namespace {
using namespace std::chrono_literals;

TEST(ThreadsTest, WhatABodyThrowsIsLoggedNotTheProcessEnded) {
  struct Case {
    const char* name;
    void (*body)();
    const char* logged;
  } cases[] = {
      {"no memory", [] { throw std::bad_alloc(); }, "worker failed: std::bad_alloc"},
      {"a standard error", [] { throw std::runtime_error("broken"); }, "worker failed: broken"},
      {"not a standard exception", [] { throw 42; }, "worker failed: an exception that is not a standard one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    auto t = algoutils::TryStartThread(c.body, "worker");
    ASSERT_TRUE(t.ok());
    t->join();
    EXPECT_TRUE(log.Contains(c.logged)) << "the thread's end is an ERROR line";
    EXPECT_FALSE(algoutils::RunCatchingAll(c.body, "inline"));
  }
  EXPECT_TRUE(algoutils::RunCatchingAll([] {}, "inline"));
}

// A loop that throws is not lost for the life of the service: it runs again
// after the pause; one that returns stays ended.
TEST(ThreadsTest, ALoopThatThrowsIsStartedAgain) {
  testsupport::LogCapture log;
  std::atomic<int> runs{0};
  std::atomic<bool> done{false};
  algoutils::StartLoop(
      [&] {
        if (++runs < 3) throw 7;
        done = true;
      },
      1ms);
  for (int i = 0; i < 10000 && !done; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(done);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(log.Count("StartLoop starting the loop again"), 2u);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs, 3) << "a loop that returned is not started again";
}

}  // namespace
