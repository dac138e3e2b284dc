// Topic-name locks: one lock per name in use, gone with its last caller.
#include "zentodb/topiclock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentodb {
namespace {

using namespace std::chrono_literals;

// Callers of one name take turns, many of them waiting at each hand-over;
// the name's entry goes with the last of them.
TEST(TopicNameLock, OneNameIsHeldByOneCallerAtATime) {
  constexpr int kCallers = 8;
  constexpr int kRounds = 300;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  int64_t turns = 0;  // guarded by the name's lock alone
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        const TopicNameLock held("topiclock-same");
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++turns;
        --inside;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(turns, int64_t{kCallers} * kRounds);
  EXPECT_EQ(TopicNamesInUse(), 0u);
}

// Every name held at once, each by its own caller: more names than a table
// of shared locks would have, so two of them would share one there.
TEST(TopicNameLock, DifferentNamesAreHeldSideBySide) {
  constexpr int kNames = 200;
  std::mutex mutex;
  std::condition_variable changed;
  int holding = 0;
  bool release = false;
  std::vector<std::thread> callers;
  for (int i = 0; i < kNames; ++i) {
    callers.emplace_back([&, i] {
      const TopicNameLock held("topiclock-name-" + std::to_string(i));
      std::unique_lock<std::mutex> lock(mutex);
      ++holding;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    });
  }
  int at_once = 0;
  size_t in_use = 0;
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, 20s, [&] { return holding == kNames; });
    at_once = holding;
    in_use = TopicNamesInUse();
    release = true;
  }
  changed.notify_all();
  for (auto& t : callers) t.join();
  EXPECT_EQ(at_once, kNames) << "names held at once";
  EXPECT_EQ(in_use, static_cast<size_t>(kNames));
  EXPECT_EQ(TopicNamesInUse(), 0u);
}

}  // namespace
}  // namespace zentodb
