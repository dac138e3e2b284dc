/*
 * Turns away connections with a short 503, under a cap on how many refusals run at once. An
 * accepted refusal is posted to its socket's executor, where it writes the answer, shuts the
 * sending side and discards input until the client closes or a timer ends it. The pending handlers
 * hold shared pointers that keep the object alive, and its destructor gives back its place in the
 * count.
 */
#include "zento/http/refusal.h"

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>

namespace zento::http::detail {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// A connection there is no room for: 503 without reading, then close.
class Refusal : public std::enable_shared_from_this<Refusal> {
 public:
  Refusal(FrontCore& core, tcp::socket socket)
      : core_(core), socket_(std::move(socket)), timer_(socket_.get_executor()) {}
  ~Refusal() { core_.refusing.fetch_sub(1); }
  tcp::socket::executor_type executor() { return socket_.get_executor(); }

  void Begin() {
    // Built once and shared by all refusals; being static, it outlives every write, which only
    // points at its bytes.
    static const std::string kAnswer = [] {
      std::string body =
          ErrorBody("The service has as many connections open as it may; try again later.");
      return AnswerHead(503, {}, body.size(), false, false) + body;
    }();
    // One second bounds the whole refusal: closing the socket makes the pending write or read
    // fail, which ends the chain.
    timer_.expires_after(std::chrono::seconds(1));
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) {
        error_code ignored;
        self->socket_.close(ignored);
      }
    });
    net::async_write(socket_, net::buffer(kAnswer),
                     [self = shared_from_this()](const error_code& ec, size_t) {
                       if (ec) return self->Close();
                       error_code ignored;
                       // Only the sending side is shut; closing with unread input could reset the
                       // connection and lose the 503.
                       self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                       self->Drop();
                     });
  }

 private:
  void Drop() {
    socket_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](
                                                       const error_code& ec, size_t) {
      if (ec) return self->Close();
      self->Drop();
    });
  }
  void Close() {
    error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  FrontCore& core_;
  tcp::socket socket_;
  net::steady_timer timer_;
  std::array<char, 1024> scratch_{};
};

}  // namespace

// fetch_add returns the earlier count, so 0 to 255 go on and 256 backs out. HTTPS connections are
// never counted, hence the conditional subtraction.
void RefuseConnection(FrontCore& core, tcp::socket socket, bool tls) {
  // Refusals beyond a few at a time, and HTTPS ones, are closed at once.
  if (tls || core.refusing.fetch_add(1) >= 256) {
    if (!tls) core.refusing.fetch_sub(1);
    error_code ignored;
    socket.close(ignored);
    return;
  }
  auto r = std::make_shared<Refusal>(core, std::move(socket));
  auto executor = r->executor();
  net::post(executor, [r] { r->Begin(); });
}

}  // namespace zento::http::detail
