#pragma once
// The bytes the allocator has handed out and not had back, for tests that
// judge what a piece of code holds: glibc's count in a plain build, the
// sanitizer allocator's own under AddressSanitizer or ThreadSanitizer (whose
// allocator glibc's count does not see).
#include <malloc.h>

#include <cstddef>

#include "support/sanitizers.h"

#if defined(__SANITIZE_THREAD__)
#define ZENTO_HEAPUSE_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZENTO_HEAPUSE_SANITIZER 1
#endif
#endif
#if ZENTO_ADDRESS_SANITIZER
#undef ZENTO_HEAPUSE_SANITIZER
#define ZENTO_HEAPUSE_SANITIZER 1
#endif

#ifdef ZENTO_HEAPUSE_SANITIZER
// The sanitizer runtimes' count (GCC ships no header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testsupport {

inline size_t HeapInUse() {
#ifdef ZENTO_HEAPUSE_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

}  // namespace testsupport
