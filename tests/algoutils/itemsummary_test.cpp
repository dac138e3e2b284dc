/*
 * Checks the helpers that keep long reports short: digit grouping, and a counter whose Take says
 * whether an item is still among the first few to be shown in full. More then words the remainder,
 * and the last test shares one counter between threads.
 */
#include "algoutils/itemsummary.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ItemSummary, GroupsDigitsInThrees) {
  const struct {
    uint64_t n;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {99990, "99,990"}, {1234567, "1,234,567"},
               {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  for (const auto& c : cases) EXPECT_EQ(algoutils::GroupedDigits(c.n), c.text);
}

// The first few are taken in full, the rest counted and said once.
TEST(ItemSummary, ShowsTheFirstFewAndCountsTheRest) {
  const struct {
    size_t taken;
    size_t shown;
    std::string more;
  } cases[] = {
      {0, 0, ""},
      {10, 10, ""},
      {11, 10, "... and 1 more failures"},
      {100000, 10, "... and 99,990 more failures"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken);
    algoutils::ItemSummary summary;
    size_t shown = 0;
    for (size_t i = 0; i < c.taken; ++i) shown += summary.Take() ? 1u : 0u;
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(summary.count(), c.taken);
    // The remainder is what was taken less the 10 shown, so 100000 gives 99,990. With nothing
    // hidden the text is empty, and the noun is used as passed, even for 1.
    EXPECT_EQ(summary.More("failures"), c.more);
  }
  EXPECT_EQ(algoutils::QuietedLines(0), "");
  EXPECT_EQ(algoutils::QuietedLines(2970), "... and 2,970 more log lines of the items past the first 10");
}

TEST(ItemSummary, TasksOnSeveralThreadsShowExactlyTheFirstFew) {
  algoutils::ItemSummary summary;
  std::atomic<size_t> shown{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        if (summary.Take()) ++shown;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Which threads get the shown places varies from run to run, but the total may not: a check and
  // count done in separate steps could let more through.
  EXPECT_EQ(shown.load(), algoutils::kItemsShown);
  EXPECT_EQ(summary.hidden(), 8000 - algoutils::kItemsShown);
}

}  // namespace
