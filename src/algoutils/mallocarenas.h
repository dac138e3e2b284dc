#pragma once
// glibc gives each thread that allocates under contention an arena of its
// own, up to eight per core, and keeps what was freed there. The reader's
// short-lived Kafka client threads and fan-out workers so held several times
// the memory a read needs. A few arenas keep the peak near the working set.
#include <cstddef>

namespace algoutils {

// The arena limit the service runs with.
constexpr size_t kMallocArenas = 4;
// Blocks from this size up are mapped on their own and given back when freed.
constexpr size_t kMmapThreshold = size_t{256} << 10;

// Sets the limit and the threshold for the process, unless MALLOC_ARENA_MAX
// or MALLOC_MMAP_THRESHOLD_ in the environment already set them. Call at
// start-up, before threads start.
void LimitMallocArenas();

}  // namespace algoutils
