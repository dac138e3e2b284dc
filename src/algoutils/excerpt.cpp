#include "algoutils/excerpt.h"

#include <cstdint>

#include "algoutils/utf8.h"

namespace algoutils {

std::string Excerpt(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes && IsValidUtf8(text)) return std::string(text);
  constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(max_bytes + 32);
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(text, i, cp);
    const std::string_view piece = len == 0 ? kReplacementUtf8 : text.substr(i, len);
    if (out.size() + piece.size() > max_bytes) break;
    out += piece;
    i += len == 0 ? 1 : len;
  }
  if (i < text.size()) out += "\xE2\x80\xA6 (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string PassedOn(std::string_view answer, size_t whole_bytes) {
  // A replaced byte takes three: the whole answer always fits.
  return answer.size() <= whole_bytes ? Excerpt(answer, 3 * whole_bytes) : Excerpt(answer);
}

}  // namespace algoutils
