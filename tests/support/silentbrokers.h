#pragma once
// Listeners on loopback that take connections and never answer: brokers at
// which every client's first request waits until the client gives up (the
// kernel completes the connections; nothing reads them). Closed with the
// object.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testsupport {

class SilentBrokers {
 public:
  explicit SilentBrokers(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) continue;
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof a;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4096) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        ::close(fd);
        continue;
      }
      fds_.push_back(fd);
      addresses_.push_back("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    }
  }
  ~SilentBrokers() {
    for (int fd : fds_) ::close(fd);
  }
  SilentBrokers(const SilentBrokers&) = delete;
  SilentBrokers& operator=(const SilentBrokers&) = delete;

  // "127.0.0.1:port" of each listener (fewer than asked when one could not
  // be made).
  const std::vector<std::string>& addresses() const { return addresses_; }

  // Connections made to the listener of addresses()[i], closed ones too:
  // none is ever taken off its queue.
  size_t Connections(size_t i) const {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (i >= fds_.size() || ::getsockopt(fds_[i], IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
    return info.tcpi_unacked;  // a listener's: the connections waiting to be taken
  }

 private:
  std::vector<int> fds_;
  std::vector<std::string> addresses_;
};

}  // namespace testsupport
