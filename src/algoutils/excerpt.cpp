#include "algoutils/excerpt.h"

#include <cstdint>

#include "algoutils/utf8.h"

namespace algoutils {

namespace {

// The excerpt of a text of `full_size` bytes whose first bytes are `text`
// (all of it, or at least max_bytes of them: what a cut keeps ends there).
std::string Cut(std::string_view text, size_t full_size, size_t max_bytes) {
  if (full_size == text.size() && text.size() <= max_bytes && IsValidUtf8(text)) return std::string(text);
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
  if (i < full_size) out += "\xE2\x80\xA6 (" + std::to_string(full_size) + " bytes)";
  return out;
}

}  // namespace

std::string Excerpt(std::string_view text, size_t max_bytes) { return Cut(text, text.size(), max_bytes); }

void RunningExcerpt::Add(std::string_view piece) {
  if (head_.size() < max_bytes_) head_.append(piece.substr(0, max_bytes_ - head_.size()));
  size_ += piece.size();
}

void RunningExcerpt::Add(const RunningExcerpt& text) {
  // Its head is the whole text, or as much as a cut looks at: past that,
  // only the length counts.
  Add(text.head_);
  size_ += text.size_ - text.head_.size();
}

std::string RunningExcerpt::Text() const { return Cut(head_, size_, max_bytes_); }

std::string PassedOn(std::string_view answer, size_t whole_bytes) {
  // A replaced byte takes three: the whole answer always fits.
  return answer.size() <= whole_bytes ? Excerpt(answer, 3 * whole_bytes) : Excerpt(answer);
}

}  // namespace algoutils
