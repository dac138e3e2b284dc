/*
 * Settles the host and port to listen on from command-line values, environment values and probes
 * that open and close real sockets. ChooseListenAddress applies the precedence and calls the two
 * finders handed to it: by default GetFreePort, which lets the system pick a port, and isportfree,
 * which tests the ports named in a text. A choice whose port is -1 carries the text that was asked
 * for, and ListenRefusal words the message from that text. No socket stays open between calls, and
 * no state is shared.
 */
#include "zento/startup/listenaddr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "algoutils/envfile.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"

namespace zento {
namespace {

// Opens and closes a listener on every interface (IPv6 dual-stack when the
// machine has it, else IPv4), as the server itself would listen.
bool TryListen(int family, int port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // SO_REUSEADDR keeps old connections in TIME_WAIT from making a port look taken just after a
  // restart.
  int yes = 1, no = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  bool ok;
  if (family == AF_INET6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // Bind alone does not settle it: with SO_REUSEADDR, Linux can let two sockets bind one port
  // while neither listens, and the conflict shows only at listen.
  ok = ok && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

bool CanListenEverywhere(int port) {
  // Checked before the cast to uint16_t, which would turn 65536 into 0, and bind takes 0 as "any
  // port". Port 0 itself passes.
  if (port < 0 || port > 65535) return false;
  // This socket only tells whether IPv6 sockets can be made here. If they can, the IPv6 answer is
  // final, and IPv4 is not tried after a failed bind.
  int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe >= 0) {
    ::close(probe);
    return TryListen(AF_INET6, port);
  }
  return TryListen(AF_INET, port);
}

// Text that does not parse, or a number outside the int range, counts as 0.
int WholeOrZero(std::string_view text) {
  auto n = algoutils::ParseWholeNumber(text);
  return n.ok() && *n >= INT32_MIN && *n <= INT32_MAX ? static_cast<int>(*n) : 0;
}

std::string LastIPv4OfThisHost() {
  char name[256] = {};
  // The last byte stays zero because a truncated host name need not be terminated.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &res) != 0) return {};
  // A later match overwrites an earlier one; the result stays empty when the host name gives no
  // IPv4 address.
  std::string last;
  for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    if (p->ai_family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(p->ai_addr);
      if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) last = text;
    } else if (p->ai_family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(p->ai_addr);
      if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) &&
          ::inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], text, sizeof text)) {
        last = text;
      }
    }
  }
  ::freeaddrinfo(res);
  return last;
}

}  // namespace

int isportfree(std::string_view ports) {
  size_t colon = ports.find(':');
  if (colon != std::string_view::npos && ports.find(':', colon + 1) == std::string_view::npos) {
    int a = WholeOrZero(ports.substr(0, colon));
    int b = WholeOrZero(ports.substr(colon + 1));
    // Lowest port first: for "8000:8002" with 8000 taken the answer is 8001. When the first number
    // is larger than the last, nothing is tried and the answer is -1.
    for (int p = a; p <= b; ++p) {
      if (CanListenEverywhere(p)) return p;
    }
    return -1;
  }
  if (colon != std::string_view::npos) return -1;
  // An empty text probes port 0, so the answer 0 means that the system could supply some port.
  if (ports.empty()) return CanListenEverywhere(0) ? 0 : -1;
  auto n = algoutils::ParseWholeNumber(ports);
  if (!n.ok() || *n < 0 || *n > 65535) return -1;
  return CanListenEverywhere(static_cast<int>(*n)) ? static_cast<int>(*n) : -1;
}

std::pair<std::string, int> GetFreePort() {
  int port = 0;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still zero, so bind lets the kernel pick one, and getsockname then writes
  // the picked port back into addr.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::listen(fd, 1) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  } else {
    algoutils::log::Error("GetFreePort Cannot get free port");
  }
  if (fd >= 0) ::close(fd);
  return {LastIPv4OfThisHost(), port};
}

std::optional<std::array<std::string, 3>> checkenvipport() {
  auto env = [](const char* k) {
    const char* v = std::getenv(k);
    return v ? std::string(v) : std::string();
  };
  std::string ip = env("ZENTO_IP");
  std::string port = env("ZENTO_PORT");
  // The file is asked only when the process environment has neither value. With just
  // ZENTO_PORT=9000 set there, ZENTO_IP is not looked up in the file, and the result is "prog",
  // "*", "9000".
  if (ip.empty() && port.empty()) {
    ip = algoutils::EnvFileVariable("ZENTO_IP");
    port = algoutils::EnvFileVariable("ZENTO_PORT");
  }
  if (!ip.empty() && !port.empty()) return std::array<std::string, 3>{"prog", ip, port};
  if (!ip.empty()) return std::array<std::string, 3>{"prog", ip, "*"};
  if (!port.empty()) return std::array<std::string, 3>{"prog", "*", port};
  return std::nullopt;
}

// scripts/run.sh refuses a taken port before it starts the local broker by
// the same rules: a change here is a change there.
ListenChoice ChooseListenAddress(const ListenInputs& in,
                                 const std::function<std::pair<std::string, int>()>& free_port,
                                 const std::function<int(std::string_view)>& port_free) {
  ListenChoice c{in.host, in.port};
  const bool host_given = !in.host.empty();
  if (in.kubernetes == "1") {
    if (!host_given) std::tie(c.host, c.port) = free_port();
  } else if (!host_given) {
    c.host = "localhost";
  }
  // Environment values replace whatever the command line and KUBERNETES gave, and the function
  // returns from this branch.
  if (in.env) {
    const std::string& a = (*in.env)[1];
    const std::string& p = (*in.env)[2];
    if (a == "localhost") {
      std::tie(c.host, c.port) = free_port();
    } else if (a == "*") {
      std::tie(c.host, c.port) = free_port();
      // With host "*" a taken port is no error: the port from free_port stays, so asked stays
      // empty.
      int q = port_free(p);
      if (q != -1) c.port = q;
    } else {
      c.host = a;
      c.port = free_port().second;
      // A named host gets no substitute for a taken port: -1 stays in the choice, and asked
      // records the text for the refusal.
      if (p != "*") c.port = port_free(p);
      if (c.port == -1) c.asked = p;
    }
    return c;
  }
  if (c.host.empty() || c.host == "localhost") {
    std::tie(c.host, c.port) = free_port();
  } else if (c.host == "*") {
    std::tie(c.host, c.port) = free_port();
    if (in.port_arg) {
      int q = port_free(in.port_text);
      if (q != -1) c.port = q;
    }
  } else if (in.port_arg) {
    // Checked only when a port argument was given; otherwise in.port, 8000 by default, is kept
    // without a probe.
    c.port = port_free(in.port_text);
    if (c.port == -1) c.asked = in.port_text;
  }
  return c;
}

std::string ListenRefusal(const std::string& host, std::string_view asked) {
  const std::string where = "listen tcp " + host + ":" + std::string(asked) + ": ";
  auto port = [](std::string_view text) {
    auto n = algoutils::ParseWholeNumber(text);
    return n.ok() && *n >= 0 && *n <= 65535;
  };
  const size_t colon = asked.find(':');
  // "8000" is reported as taken, "8000:8010" as a full range, and "70000" falls through to "not a
  // port".
  if (colon == std::string_view::npos && port(asked)) {
    return where + "the port is taken (another program listens on it); choose another port";
  }
  if (colon != std::string_view::npos && port(asked.substr(0, colon)) && port(asked.substr(colon + 1))) {
    return where + "every port of the range is taken; choose another range";
  }
  return where + "not a port (a whole number up to 65535) or a port range (first:last)";
}

}  // namespace zento
