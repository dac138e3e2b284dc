#pragma once
// printf-style pieces of the reader's log lines, whose wording follows the
// service's established texts.
#include <cstdint>
#include <cstdio>
#include <string>

namespace streamreader {

template <class... Args>
std::string Format(const char* fmt, Args... args) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

inline long long LL(int64_t v) { return static_cast<long long>(v); }

}  // namespace streamreader
