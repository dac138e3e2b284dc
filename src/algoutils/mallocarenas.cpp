#include "algoutils/mallocarenas.h"

#include <malloc.h>

#include <cstdlib>

namespace algoutils {

void LimitMallocArenas() {
  // A fixed threshold: glibc otherwise raises it to the size of each large
  // block freed (up to 32 MB), after which a window's record lists come from
  // the arenas and stay there, fragmented, after the read.
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  (void)mallopt(M_ARENA_MAX, static_cast<int>(kMallocArenas));
}

}  // namespace algoutils
