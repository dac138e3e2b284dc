/*
 * Checks that ParallelFor runs each index once, within the worker count, and rethrows an item's
 * exception after the others have run.
 */
#include "algoutils/fanout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {
using namespace algoutils;

TEST(Fanout, RunsEveryItemOnceOnAtMostTheWorkers) {
  for (size_t workers : {0u, 1u, 3u, 64u}) {
    SCOPED_TRACE(workers);
    std::vector<std::atomic<int>> runs(100);
    std::atomic<int> active{0}, most{0};
    ParallelFor(runs.size(), workers, [&](size_t i) {
      int now = ++active;
      // Raises most to now. A failed exchange reloads seen, so the loop ends once another thread
      // has stored a value at least as high.
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      ++runs[i];
      --active;
    });
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    // A count of 0 still runs the items, one at a time.
    EXPECT_LE(most.load(), static_cast<int>(std::max<size_t>(workers, 1)));
  }
}

TEST(Fanout, AFailingItemIsRethrownAfterTheOthersRan) {
  std::atomic<int> ran{0};
  EXPECT_THROW(ParallelFor(10, 4,
                           [&](size_t i) {
                             ++ran;
                             if (i == 3) throw std::runtime_error("item 3");
                           }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 10);
}

}  // namespace
