// The tests' HTTP client: an answer is what the peer sent, and a peer that
// sends nothing gave no answer. The fault tests count "200 with an empty body"
// as a message written, so a closed connection must never read as one.
#include "support/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

namespace {

// Accepts one connection, reads the request head, sends `reply` as it is
// and closes.
class OneReply {
 public:
  explicit OneReply(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneReply() {
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    if (!reply_.empty()) (void)!::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::close(c);
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpClientTest, AnAnswerIsOnlyWhatThePeerSent) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<int> status;  // none: no answer
    std::string body;
  };
  const Case cases[] = {
      {"closed without a byte", "", std::nullopt, ""},
      {"the head cut short", "HTTP/1.1 200 OK\r\nContent-Le", std::nullopt, ""},
      {"the body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", std::nullopt, ""},
      {"an empty answer", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, ""},
      {"a body up to the close", "HTTP/1.1 503 Busy\r\n\r\ntry later", 503, "try later"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneReply peer(c.reply);
    ASSERT_GT(peer.port(), 0);
    testsupport::HttpClient client("127.0.0.1", peer.port());
    auto res = client.Get("/producetotopic");
    ASSERT_EQ(res.has_value(), c.status.has_value()) << (res ? std::to_string(res->status) : "no answer");
    if (res) {
      EXPECT_EQ(res->status, *c.status);
      EXPECT_EQ(res->body, c.body);
    }
  }
}

}  // namespace
