#include "algoutils/mallocarenas.h"

#include <malloc.h>

#include <cstdlib>

namespace algoutils {

void LimitMallocArenas() {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  (void)mallopt(M_ARENA_MAX, static_cast<int>(kMallocArenas));
}

}  // namespace algoutils
