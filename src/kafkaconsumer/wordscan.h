#pragma once
// The plain stretches of a JSON text's string literals, found many bytes at a
// time: the scanner and the canonical writer spend most of their time on them.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kafkaconsumer::wordscan {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHigh = 0x8080808080808080ULL;

inline uint64_t Load(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The high bit of each byte of `w` equal to `c` (and no false ones below the
// first match, which is all a "none of them" test or a search for the first
// one needs).
inline uint64_t Equal(uint64_t w, char c) {
  const uint64_t x = w ^ (kOnes * static_cast<unsigned char>(c));
  return (x - kOnes) & ~x & kHigh;
}

// Non-zero when a byte is a quote, a backslash, a control character or a byte
// of a multi-byte character (no false ones below the first such byte).
inline uint64_t Special(uint64_t w) {
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return (w & kHigh) | below_space | Equal(w, '"') | Equal(w, '\\');
}

// Whether a byte ends a plain stretch: a quote, a backslash, a control
// character or a byte of a multi-byte character, and with `kHtml` also <, >
// and & (which the canonical form escapes).
template <bool kHtml>
inline constexpr std::array<bool, 256> kStops = [] {
  std::array<bool, 256> stops{};
  for (size_t c = 0; c < stops.size(); ++c) {
    stops[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' ||
               (kHtml && (c == '<' || c == '>' || c == '&'));
  }
  return stops;
}();

// The position of the first byte of s[from, size) that ends a plain stretch
// (see kStops), or `size` when none does.
template <bool kHtml>
inline size_t FirstStop(const char* s, size_t from, size_t size) {
#if defined(__SSE2__)
  // Sixteen bytes at a time. Compared as signed bytes, those of multi-byte
  // characters (0x80 and up) are negative, so "below a space" takes them too.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (from + 16 <= size) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from));
    __m128i m = _mm_or_si128(_mm_cmplt_epi8(v, space),
                             _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if constexpr (kHtml) {
      m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('&')))));
    }
    if (const int bits = _mm_movemask_epi8(m); bits != 0) {
      return from + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(bits)));
    }
    from += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: the lowest marked byte is the first stop.
    while (from + 8 <= size) {
      const uint64_t w = Load(s + from);
      uint64_t m = Special(w);
      if constexpr (kHtml) m |= Equal(w, '<') | Equal(w, '>') | Equal(w, '&');
      if (m != 0) return from + static_cast<size_t>(std::countr_zero(m)) / 8;
      from += 8;
    }
  }
  while (from < size && !kStops<kHtml>[static_cast<unsigned char>(s[from])]) ++from;
  return from;
}

}  // namespace kafkaconsumer::wordscan
