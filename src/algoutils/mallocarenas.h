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

// Address space the allocator keeps mapped for reuse without holding
// anything in it (jemalloc's "stats.retained"; 0 under glibc's allocator):
// it counts in the process's virtual size, yet the next allocations take it
// before any new mapping.
size_t RetainedBytes();

// The arenas kept apart for busy threads (see BusyThreadArena).
constexpr size_t kBusyArenas = 4;

// While it lives, the calling thread allocates from one of a few arenas kept
// apart from the one every other thread of the service shares (jemalloc, one
// arena: see the program's allocator settings). For work that allocates at a
// high rate while other threads free what it allocated, such as a copy
// between clusters, whose messages and records the Kafka client's threads
// free: on the shared arena it and they queue on one lock for nearly every
// block. The arenas are taken in turn; their freed pages go back to the
// system as the shared arena's do. Nothing under glibc's allocator, whose
// busy threads get arenas of their own already.
class BusyThreadArena {
 public:
  BusyThreadArena();
  ~BusyThreadArena();
  BusyThreadArena(const BusyThreadArena&) = delete;
  BusyThreadArena& operator=(const BusyThreadArena&) = delete;

 private:
  unsigned previous_ = 0;
  bool bound_ = false;
};

}  // namespace algoutils
