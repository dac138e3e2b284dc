// The kernel's own TCP header: the C library's lacks the acknowledged-bytes
// count, and the two cannot be included together (so this file is compiled
// on its own, not in a batch).
#include "zento/http/tcpacked.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace zento::http::detail {

std::optional<uint64_t> AckedBytes(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
    return std::nullopt;
  }
  return info.tcpi_bytes_acked;
}

}  // namespace zento::http::detail
