#pragma once
// The bytes the heap holds for the whole process, every thread's, for tests
// that bound what a piece of work holds while it runs. Under a sanitizer its
// allocator counts them exactly. glibc counts only its main arena and the
// blocks mapped on their own, so from the first call on every block of 32 KB
// or more is mapped on its own: the large blocks of every thread (a window's
// records) are counted, the small ones of other threads' arenas are not.
#include <cstddef>

namespace testsupport {

size_t HeapBytesInUse();

}  // namespace testsupport
