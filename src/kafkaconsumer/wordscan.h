#pragma once
// Eight bytes of a JSON text at a time: the scanner and the canonical writer
// skip long plain stretches of string literals word by word.
#include <cstdint>
#include <cstring>

namespace kafkaconsumer::wordscan {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHigh = 0x8080808080808080ULL;

inline uint64_t Load(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The high bit of each byte of `w` equal to `c` (and no false ones below the
// first match, which is all a "none of them" test needs).
inline uint64_t Equal(uint64_t w, char c) {
  const uint64_t x = w ^ (kOnes * static_cast<unsigned char>(c));
  return (x - kOnes) & ~x & kHigh;
}

// Non-zero when a byte is a quote, a backslash, a control character or a byte
// of a multi-byte character.
inline uint64_t Special(uint64_t w) {
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return (w & kHigh) | below_space | Equal(w, '"') | Equal(w, '\\');
}

}  // namespace kafkaconsumer::wordscan
