#pragma once
// Reads a fuzz input as newline-separated fields; a field's first byte can
// pick among a few choices ('0' picks the first), the last field takes the
// rest. Seeds stay readable this way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

namespace fuzz {

class Fields {
 public:
  Fields(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  std::string Next() {
    size_t end = rest_.find('\n');
    std::string field(rest_.substr(0, end));
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    return field;
  }
  std::string Rest() {
    std::string field(rest_);
    rest_ = {};
    return field;
  }
  // One byte: '0' gives 0, '1' gives 1 ... modulo n.
  size_t Choice(size_t n) {
    if (rest_.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(rest_.front());
    rest_.remove_prefix(1);
    return (size_t{c} + 256 - size_t{'0'}) % n;
  }

 private:
  std::string_view rest_;
};

// A property of the code under test that does not hold: report and stop, so
// libFuzzer keeps the input.
// `shown` (the offending text) is printed with its bytes outside printable
// ASCII escaped.
inline void Check(bool holds, const char* what, std::string_view shown = {}) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  for (char ch : shown) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f) {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace fuzz
