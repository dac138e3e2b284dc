// The settings jemalloc reads at start-up (MALLOC_CONF in the environment
// still overrides them).
// - One arena: the service's threads are many and short-lived (a partition
//   read's, a Kafka client's); more arenas only spread the same blocks over
//   more pages. A copy between clusters takes one of a few arenas kept apart
//   (algoutils::BusyThreadArena).
// - Small per-thread caches (blocks up to 4 kB, at most four of a size): they
//   take the arena's lock off most allocations, while what the long-lived
//   threads keep cached after a burst stays small (an idle service returns
//   within a few MB of its size at start).
// - Freed pages go back to the system 100 ms after they were last used, not
//   the default 10 s: a read reuses what it freed while it runs instead of
//   faulting in fresh pages, and the resident size falls back soon after (the
//   trim loop hands back what is left once the service idles).
extern "C" {
// The name jemalloc looks for.
const char* malloc_conf =
    "narenas:1,tcache_max:4096,tcache_nslots_small_min:2,tcache_nslots_small_max:4,"
    "dirty_decay_ms:100,muzzy_decay_ms:0";
}
