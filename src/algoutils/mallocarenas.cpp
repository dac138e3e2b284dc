#include "algoutils/mallocarenas.h"

#include <malloc.h>

#include <cstdlib>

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

}  // namespace algoutils
