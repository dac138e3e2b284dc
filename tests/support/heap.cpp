#include "support/heap.h"

#include <malloc.h>

// Defined by the run-time of every sanitizer that has its own allocator.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace testsupport {

size_t HeapBytesInUse() {
  if (__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
  static const bool mapped = ::mallopt(M_MMAP_THRESHOLD, 32 << 10) == 1;
  (void)mapped;
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

}  // namespace testsupport
