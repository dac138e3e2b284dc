#pragma once
// Inside the HTTP front: how much of a TCP connection's output its peer has
// taken, as the kernel counts it.
#include <cstdint>
#include <optional>

namespace zento::http::detail {

// The bytes the peer has acknowledged so far; none when the kernel does not
// say (not TCP, or too old to count them).
std::optional<uint64_t> AckedBytes(int fd);

}  // namespace zento::http::detail
