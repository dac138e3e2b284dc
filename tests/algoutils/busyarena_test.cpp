// Busy threads' arenas, under the allocator the service runs with: this
// binary links it (the plain build only; the other tests keep glibc's).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "algoutils/mallocarenas.h"

extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

namespace {

unsigned ThreadArena() {
  unsigned arena = 0;
  size_t length = sizeof arena;
  EXPECT_EQ(mallctl("thread.arena", &arena, &length, nullptr, 0), 0);
  return arena;
}

unsigned ArenaOf(const void* block) {
  unsigned arena = 0;
  size_t length = sizeof arena;
  EXPECT_EQ(mallctl("arenas.lookup", &arena, &length, &block, sizeof block), 0);
  return arena;
}

// A record's size and a copy's: both come from the per-thread cache.
constexpr size_t kSizes[] = {200, 900};

// Inside, what the thread allocates comes from an arena no other thread was
// given, from the first block on (blocks it had cached go back first); the
// blocks may be freed on another thread; afterwards the thread allocates
// from the shared arena again.
TEST(BusyThreadArenaTest, ABusyThreadAllocatesApartThenComesBack) {
  ASSERT_TRUE(algoutils::UsesJemalloc());
  const unsigned shared = ThreadArena();
  // Blocks of the shared arena in the thread's cache.
  for (size_t size : kSizes) {
    std::vector<std::unique_ptr<char[]>> warm;
    for (int i = 0; i < 8; ++i) warm.push_back(std::make_unique<char[]>(size));
  }
  std::vector<std::unique_ptr<char[]>> blocks;
  unsigned own = 0;
  {
    algoutils::BusyThreadArena busy;
    own = ThreadArena();
    EXPECT_NE(own, shared);
    for (size_t size : kSizes) {
      auto block = std::make_unique<char[]>(size);
      EXPECT_EQ(ArenaOf(block.get()), own) << size << " bytes";
      blocks.push_back(std::move(block));
    }
  }
  // Freed elsewhere, as the Kafka client's threads free a copy's messages.
  std::thread([taken = std::move(blocks)]() mutable { taken.clear(); }).join();
  EXPECT_EQ(ThreadArena(), shared);
  for (size_t size : kSizes) {
    auto block = std::make_unique<char[]>(size);
    EXPECT_EQ(ArenaOf(block.get()), shared) << size << " bytes";
  }
}

// Busy threads at once take the arenas in turn: more of them than arenas
// share, none uses the shared arena, and no more arenas are made.
TEST(BusyThreadArenaTest, BusyThreadsTakeTheArenasInTurn) {
  const unsigned shared = ThreadArena();
  constexpr size_t kThreads = 2 * algoutils::kBusyArenas;
  std::vector<unsigned> arenas(kThreads);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&arenas, i] {
      algoutils::BusyThreadArena busy;
      arenas[i] = ThreadArena();
    });
  }
  for (std::thread& t : threads) t.join();
  const std::set<unsigned> distinct(arenas.begin(), arenas.end());
  EXPECT_EQ(distinct.size(), algoutils::kBusyArenas);
  EXPECT_EQ(distinct.count(shared), 0u);
}

}  // namespace
