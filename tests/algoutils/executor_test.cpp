// The bounded executor: what happens when it is full and when fan-outs nest
// (when no thread can be started: executorlimit_test.cpp).
#include "algoutils/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
using namespace algoutils;
using namespace std::chrono_literals;

// Holds the tasks that wait on it until Open().
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void WaitForWaiters(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(ExecutorTest, FullExecutorRefusesOrWaitsByPolicy) {
  Executor ex(ExecutorOptions{"test", 1, 2, 2, 10s});
  Gate gate;
  std::atomic<int> ran{0};
  auto blocked = [&] {
    gate.Wait();
    ++ran;
  };
  // Two workers busy, two tasks queued: the fifth is refused.
  EXPECT_TRUE(ex.TrySubmit(blocked));
  EXPECT_TRUE(ex.TrySubmit(blocked));
  gate.WaitForWaiters(2);
  EXPECT_TRUE(ex.TrySubmit(blocked));
  EXPECT_TRUE(ex.TrySubmit(blocked));
  EXPECT_FALSE(ex.TrySubmit(blocked));
  EXPECT_EQ(ex.counts().workers, 2u);
  EXPECT_EQ(ex.counts().queued, 2u);

  // Submit never drops: it waits for room and runs once the gate opens.
  std::atomic<bool> submitted{false};
  std::thread waiter([&] {
    ex.Submit([&] { ++ran; });
    submitted = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(submitted) << "Submit must wait while the queue is full";
  gate.Open();
  waiter.join();
  ASSERT_TRUE(ex.WaitIdle(10s));
  EXPECT_EQ(ran, 5);
}

TEST(ExecutorTest, WorkersAboveTheMinimumEndWhenIdle) {
  Executor ex(ExecutorOptions{"test", 1, 4, 0, 50ms});
  Gate gate;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ex.TrySubmit([&] { gate.Wait(); }));
  gate.WaitForWaiters(4);
  EXPECT_EQ(ex.counts().workers, 4u);
  gate.Open();
  ASSERT_TRUE(ex.WaitIdle(10s));
  for (int i = 0; i < 200 && ex.counts().workers > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ex.counts().workers, 1u);
}

// Counted by a worker thread's thread-local object, whose destructor runs
// after the worker has counted itself out: per-thread clean-up (a library's
// too) must be over once the executor is gone, since the process may end
// right then.
std::atomic<int> executor_thread_starts{0};
std::atomic<int> executor_thread_exits{0};

struct SlowThreadExit {
  SlowThreadExit() { executor_thread_starts.fetch_add(1); }
  ~SlowThreadExit() {
    std::this_thread::sleep_for(100ms);
    executor_thread_exits.fetch_add(1);
  }
};

TEST(ExecutorTest, WorkersHaveEndedWhenTheExecutorIsGone) {
  executor_thread_starts = 0;
  executor_thread_exits = 0;
  auto task = [] {
    thread_local SlowThreadExit on_exit;
    (void)on_exit;
  };
  {
    Executor ex(ExecutorOptions{"test", 0, 3, 3, 20ms});
    // The first worker ends on its idle time-out; a later submission joins it.
    ex.Submit(task);
    for (int i = 0; i < 500 && ex.counts().workers > 0; ++i) std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 3; ++i) ex.Submit(task);
    ASSERT_TRUE(ex.WaitIdle(10s));
  }
  EXPECT_GE(executor_thread_starts.load(), 2);
  EXPECT_EQ(executor_thread_exits.load(), executor_thread_starts.load());
}

// A task that submits to its own full executor runs the new task itself
// instead of waiting for a worker that is waiting on it.
TEST(ExecutorTest, SubmitFromAWorkerOfAFullExecutorRunsInline) {
  Executor ex(ExecutorOptions{"test", 1, 1, 0, 10s});
  std::atomic<bool> inner{false};
  std::thread::id outer_thread, inner_thread;
  ex.Submit([&] {
    outer_thread = std::this_thread::get_id();
    ex.Submit([&] {
      inner_thread = std::this_thread::get_id();
      inner = true;
    });
  });
  ASSERT_TRUE(ex.WaitIdle(10s));
  EXPECT_TRUE(inner);
  EXPECT_EQ(inner_thread, outer_thread);
}

// Fan-outs inside fan-outs on one worker with no queue: every waiting caller
// runs the items no worker took, so nothing deadlocks and nothing is lost.
TEST(ExecutorTest, NestedFanOutsCompleteOnASingleWorker) {
  Executor ex(ExecutorOptions{"test", 1, 1, 0, 10s});
  std::atomic<int> leaves{0};
  TaskGroup outer(ex);
  for (int i = 0; i < 5; ++i) {
    outer.Run([&] {
      TaskGroup inner(ex);
      for (int j = 0; j < 5; ++j) inner.Run([&] { ++leaves; });
      inner.Wait();
    });
  }
  outer.Wait();
  EXPECT_EQ(leaves, 25);
}

}  // namespace
