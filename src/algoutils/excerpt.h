#pragma once
// Outside text (a record, a parameter, a body, a peer's answer) as a log line
// or an answer quotes it: a bounded part of it, valid UTF-8, with its full
// length when it was cut, so one large value can neither fill the log nor
// come back whole.
#include <cstddef>
#include <string>
#include <string_view>

namespace algoutils {

inline constexpr size_t kExcerptBytes = 256;

// The text itself when it is valid UTF-8 of at most `max_bytes` bytes.
// Otherwise bytes that are not UTF-8 are written as U+FFFD and the text is cut
// where a character ends, at most `max_bytes` bytes in; a cut text is followed
// by "… (<its full length> bytes)".
std::string Excerpt(std::string_view text, size_t max_bytes = kExcerptBytes);

// A peer's answer that a route passes on to its caller: up to `whole_bytes`
// it comes whole, its bytes that are not UTF-8 written as U+FFFD; a longer one
// comes as its Excerpt, which says its full length.
std::string PassedOn(std::string_view answer, size_t whole_bytes);

// The excerpt of a text that comes in pieces (an answer written out as it is
// made), kept without the text: its first bytes and its length. Text() is
// Excerpt() of the pieces joined.
class RunningExcerpt {
 public:
  explicit RunningExcerpt(size_t max_bytes = kExcerptBytes) : max_bytes_(max_bytes) {}
  void Add(std::string_view piece);
  // Adds a text kept as a running excerpt of its own, of the same bound.
  void Add(const RunningExcerpt& text);
  std::string Text() const;

 private:
  size_t max_bytes_;
  std::string head_;  // the first max_bytes_ bytes: all that a cut keeps
  size_t size_ = 0;
};

}  // namespace algoutils
