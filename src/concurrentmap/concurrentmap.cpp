/*
 * Hashes key bytes as unsigned, because sign-extending bytes above 127 would alter the hash's
 * upper bits.
 */
#include "concurrentmap/concurrentmap.h"

namespace concurrentmap {

uint32_t Fnv32(std::string_view key) {
  uint32_t hash = 2166136261u;
  constexpr uint32_t kPrime = 16777619u;
  for (char c : key) {
    hash *= kPrime;
    hash ^= static_cast<unsigned char>(c);
  }
  return hash;
}

}  // namespace concurrentmap
