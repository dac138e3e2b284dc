#include "concurrentmap/concurrentmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(Fnv32, PublishedValues) {
  struct Case {
    std::string key;
    uint32_t hash;
  };
  // FNV-1 (multiply, then XOR), not FNV-1a.
  const std::vector<Case> cases = {
      {"", 2166136261u},
      {"a", 0x050c5d7eu},
      {"foobar", 0x31f0b262u},
  };
  for (const auto& c : cases) EXPECT_EQ(concurrentmap::Fnv32(c.key), c.hash) << c.key;
}

TEST(Fnv32, EmptyKeySelectsShard61) { EXPECT_EQ(concurrentmap::ShardIndex(""), 61u); }

// A capped map never holds more keys than its bound, a key set again keeps
// its place, and the newest key set is always there.
TEST(ConcurrentMap, ACappedMapForgetsOldKeysInsteadOfGrowing) {
  auto m = concurrentmap::ConcurrentMap<int>::New();
  constexpr size_t kMost = 1000;
  for (int i = 0; i < 20000; ++i) {
    m.SetCapped("key" + std::to_string(i), i, kMost);
    ASSERT_TRUE(m.Get("key" + std::to_string(i)).has_value());
  }
  EXPECT_LE(m.Count(), kMost);
  EXPECT_GE(m.Count(), kMost / 2);
  const size_t before = m.Count();
  m.SetCapped("key19999", -1, kMost);
  EXPECT_EQ(m.Count(), before);
  EXPECT_EQ(*m.Get("key19999"), -1);
}

TEST(ConcurrentMap, SetGetRemove) {
  auto m = concurrentmap::ConcurrentMap<std::string>::New();
  EXPECT_FALSE(m.Get("t").has_value());
  m.Set("t", "one");
  m.Set("t", "two");  // a later value replaces the first
  ASSERT_TRUE(m.Get("t").has_value());
  EXPECT_EQ(*m.Get("t"), "two");
  EXPECT_EQ(m.Visit("t", [](const std::string& v) { return v.size(); }), std::optional<size_t>(3));
  m.Remove("t");
  m.Remove("t");  // removing an absent key does nothing
  EXPECT_FALSE(m.Get("t").has_value());
  EXPECT_EQ(m.Count(), 0u);
}

TEST(ConcurrentMap, ManyThreadsKeepEveryKey) {
  auto m = concurrentmap::ConcurrentMap<int>::New();
  constexpr int kThreads = 8;
  constexpr int kKeys = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&m, t] {
      for (int i = 0; i < kKeys; ++i) {
        std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
        m.Set(key, i);
        auto v = m.Get(key);
        if (!v || *v != i) std::abort();
        if (i % 2 == 0) m.Remove(key);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(m.Count(), static_cast<size_t>(kThreads * kKeys / 2));
}

}  // namespace
