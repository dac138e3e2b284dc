#pragma once
// The process's allocator. The service is linked with jemalloc (configured
// in its own program, see zento/startup/allocator.cpp); builds that keep
// glibc's allocator (the sanitizer builds, the tests' binaries) get the
// settings below instead.
//
// glibc gives each thread that allocates under contention an arena of its
// own, up to eight per core, and keeps what was freed there. The reader's
// short-lived Kafka client threads and fan-out workers so held several times
// the memory a read needs. A few arenas keep the peak near the working set.
#include <cstddef>

namespace algoutils {

// The arena limit the service runs with under glibc's allocator.
constexpr size_t kMallocArenas = 4;
// Blocks from this size up are mapped on their own and given back when freed.
constexpr size_t kMmapThreshold = size_t{256} << 10;

// Sets glibc's limit and threshold for the process, unless MALLOC_ARENA_MAX
// or MALLOC_MMAP_THRESHOLD_ in the environment already set them; nothing
// under jemalloc. Call at start-up, before threads start.
void LimitMallocArenas();

// Whether the process allocates with jemalloc.
bool UsesJemalloc();

// Hands the memory the allocator keeps freed back to the system: every
// arena's unused pages under jemalloc, glibc's malloc_trim otherwise.
void TrimMemory();

}  // namespace algoutils
