#include "algoutils/mallocarenas.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

// jemalloc's control entry point, when the program is linked with it: a weak
// reference is null otherwise.
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen)
    __attribute__((weak));

namespace algoutils {

bool UsesJemalloc() { return mallctl != nullptr; }

void LimitMallocArenas() {
  if (UsesJemalloc()) return;
  // A fixed threshold: glibc otherwise raises it to the size of each large
  // block freed (up to 32 MB), after which a window's record lists come from
  // the arenas and stay there, fragmented, after the read.
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  (void)mallopt(M_ARENA_MAX, static_cast<int>(kMallocArenas));
}

void TrimMemory() {
  if (UsesJemalloc()) {
    // "arena.<MALLCTL_ARENAS_ALL>.purge": every arena at once.
    (void)mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
  (void)::malloc_trim(0);
}

size_t RetainedBytes() {
  if (!UsesJemalloc()) return 0;
  // The statistics are those of the last "epoch": refreshed first.
  uint64_t epoch = 1;
  size_t length = sizeof epoch;
  (void)mallctl("epoch", &epoch, &length, &epoch, length);
  size_t retained = 0;
  length = sizeof retained;
  if (mallctl("stats.retained", &retained, &length, nullptr, 0) != 0) return 0;
  return retained;
}

namespace {

// The busy threads' arenas, made on first use ("arenas.create" answers each
// one's index); none when jemalloc cannot make them.
const std::vector<unsigned>& BusyArenas() {
  static const std::vector<unsigned> arenas = [] {
    std::vector<unsigned> made;
    for (size_t i = 0; i < kBusyArenas; ++i) {
      unsigned index = 0;
      size_t length = sizeof index;
      if (mallctl("arenas.create", &index, &length, nullptr, 0) != 0) break;
      made.push_back(index);
    }
    return made;
  }();
  return arenas;
}

std::atomic<size_t> g_next_busy_arena{0};

// The blocks a thread keeps cached came from the arena it used so far: they
// go back there, so that what it allocates next comes from the one it uses now.
void FlushThreadCache() { (void)mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0); }

}  // namespace

BusyThreadArena::BusyThreadArena() {
  if (!UsesJemalloc()) return;
  const std::vector<unsigned>& arenas = BusyArenas();
  if (arenas.empty()) return;
  unsigned chosen = arenas[g_next_busy_arena.fetch_add(1) % arenas.size()];
  size_t length = sizeof previous_;
  if (mallctl("thread.arena", &previous_, &length, &chosen, sizeof chosen) != 0) return;
  bound_ = true;
  FlushThreadCache();
}

BusyThreadArena::~BusyThreadArena() {
  if (!bound_) return;
  (void)mallctl("thread.arena", nullptr, nullptr, &previous_, sizeof previous_);
  FlushThreadCache();
}

}  // namespace algoutils
