/*
 * Speaks HTTP/1.1 over plain or TLS sockets for tests, from both ends. The client opens a
 * connection for each request and the server answers one request per connection, each on its own
 * thread; both move bytes through Wire and let ReadMessage feed a Beast parser. Header names are
 * stored in lower case on both sides, which the lookups rely on. RawConnection bypasses the
 * parser, for tests that care about the exact bytes or the moment of closing, and its raw text can
 * be picked apart by StatusOf and Dechunk.
 */
#include "support/http.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace testsupport {
namespace {

namespace bhttp = boost::beast::http;

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// above 127 may be.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A connected socket, with TLS on top when asked; reads and writes give up
// after the time-out.
class Wire {
 public:
  // Takes over the descriptor and closes it at the end. The TLS handshake runs here, so callers
  // must ask ok() before any read or write; without TLS it is true from the start.
  Wire(int fd, SSL_CTX* tls_ctx, bool server) : fd_(fd) {
    if (tls_ctx != nullptr) {
      ssl_ = SSL_new(tls_ctx);
      SSL_set_fd(ssl_, fd_);
      ok_ = (server ? SSL_accept(ssl_) : SSL_connect(ssl_)) == 1;
    }
  }
  ~Wire() {
    if (ssl_ != nullptr) {
      // Sends the TLS close notice, which lets the peer's Read report an end (0) instead of an
      // error (-1).
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

  // The limit holds for each socket call, not for a whole message. 1500 ms becomes 1 s and 500000
  // us; zero would mean waiting without limit.
  static void SetTimeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }

  bool Write(const std::string& data) {
    size_t off = 0;
    // One call may take only part of the data, so the rest is sent from the new offset.
    while (off < data.size()) {
      ssize_t n = ssl_ != nullptr
                      ? SSL_write(ssl_, data.data() + off, static_cast<int>(data.size() - off))
                      : ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  // Bytes read, 0 at the end, -1 on an error or time-out.
  ssize_t Read(char* buf, size_t size) {
    if (ssl_ != nullptr) {
      int n = SSL_read(ssl_, buf, static_cast<int>(size));
      if (n > 0) return n;
      // Only a proper TLS close notice counts as the end; a connection that just drops is an
      // error.
      return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    return ::recv(fd_, buf, size, 0);
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool ok_ = true;
};

// Feeds a parser from the wire until the message is complete.
template <class Parser>
bool ReadMessage(Wire& wire, Parser& parser, std::string& pending) {
  char buf[16384];
  for (;;) {
    if (!pending.empty()) {
      boost::system::error_code ec;
      size_t used = parser.put(boost::asio::buffer(pending), ec);
      pending.erase(0, used);
      // need_more only says that the bytes so far stop inside an element; they stay in pending and
      // are parsed again with the next ones.
      if (ec && ec != bhttp::error::need_more) return false;
      if (parser.is_done()) return true;
      // The parser can stop after the head with body bytes left over. They are offered again
      // before reading, as the peer may have nothing more to send.
      if (used > 0 && !pending.empty()) continue;
    }
    ssize_t n = wire.Read(buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) {
      // A peer that closes before sending a byte gave no message. The
      // parser must not be asked: without assertions it would call nothing
      // at all a complete message (a response "200" with no head).
      if (!parser.got_some()) return false;
      boost::system::error_code ec;
      // Completes a body that runs until the connection closes. One cut short of its
      // Content-Length, say 40 bytes of 100, gives an error here.
      parser.put_eof(ec);
      return !ec && parser.is_done();
    }
    pending.append(buf, static_cast<size_t>(n));
  }
}

// Tries each address the name resolves to, IPv4 or IPv6, until one connects. Returns a descriptor
// the caller must close, or -1.
int ConnectTo(const std::string& host, int port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Set before connecting because on Linux the send time-out also bounds connect(). It applies
    // to each address anew.
    Wire::SetTimeout(fd, timeout);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// Splits at '&' and '=' before decoding, so an encoded %26 stays inside its value. Repeated names
// are all kept, empty parts are dropped, and a name without '=' gets an empty value.
std::multimap<std::string, std::string> ParseParams(std::string_view text) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  auto decode = [&](std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out.push_back(' ');
      } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
        out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  };
  std::multimap<std::string, std::string> out;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    out.emplace(decode(part.substr(0, eq)),
                eq == std::string_view::npos ? std::string() : decode(part.substr(eq + 1)));
  }
  return out;
}

std::string FirstHeader(const std::multimap<std::string, std::string>& headers,
                        const std::string& name) {
  auto it = headers.find(Lower(name));
  return it == headers.end() ? std::string() : it->second;
}

}  // namespace

std::string HttpAnswer::Header(const std::string& name) const { return FirstHeader(headers, name); }
// Tells a header that is absent from one that is present but empty, which Header() returns alike.
bool HttpAnswer::HasHeader(const std::string& name) const { return headers.count(Lower(name)) > 0; }
std::string StandInRequest::Header(const std::string& name) const {
  return FirstHeader(headers, name);
}

HttpClient::HttpClient(std::string host, int port, bool tls)
    : host_(std::move(host)), port_(port), tls_(tls) {}

// Returns nullopt when connecting, the handshake, writing or parsing fails. An error status such
// as 500 is still an answer.
std::optional<HttpAnswer> HttpClient::Send(const std::string& method, const std::string& target,
                                           const std::string& body,
                                           const std::map<std::string, std::string>& headers) {
  int fd = ConnectTo(host_, port_, timeout_);
  if (fd < 0) return std::nullopt;
  SSL_CTX* ctx = nullptr;
  if (tls_) ctx = SSL_CTX_new(TLS_client_method());
  std::optional<HttpAnswer> answer;
  {
    Wire wire(fd, ctx, false);
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host_ + ":" +
                          std::to_string(port_) + "\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers) request += k + ": " + v + "\r\n";
    // These methods announce even an empty body, as Content-Length: 0; a GET without a body sends
    // no such header.
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    bhttp::response_parser<bhttp::string_body> parser;
    // Beast's default limits on body and head would make large answers fail to parse.
    parser.body_limit(std::numeric_limits<uint64_t>::max());
    parser.header_limit(1 << 20);
    // An answer to HEAD may announce a length but carries no body; without this the parser would
    // wait for bytes that do not come.
    if (method == "HEAD") parser.skip(true);
    std::string pending;
    if (wire.ok() && wire.Write(request) && ReadMessage(wire, parser, pending)) {
      HttpAnswer a;
      auto& res = parser.get();
      a.status = static_cast<int>(res.result_int());
      a.body = std::move(res.body());
      for (const auto& f : res) a.headers.emplace(Lower(std::string(f.name_string())), std::string(f.value()));
      answer = std::move(a);
    }
  }
  if (ctx != nullptr) SSL_CTX_free(ctx);
  return answer;
}

// Connects to loopback only. After a failure the descriptor is -1: Send then returns false and
// LocalPort 0, while ReadUntil waits out its time-out and returns nothing.
RawConnection::RawConnection(int port, int receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Has to precede connect(), since TCP settles its window scaling during the handshake.
  if (receive_buffer > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Close();
}

RawConnection::~RawConnection() { Close(); }

// The source gives up its descriptor, so that only one of the two closes it.
RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

int RawConnection::LocalPort() const {
  sockaddr_in addr{};
  socklen_t size = sizeof addr;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return 0;
  return ntohs(addr.sin_port);
}

void RawConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawConnection::Send(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Ends the sending side only; the answer can still be read.
void RawConnection::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

// Returns all bytes received, which may run past the text, or lack it after a close, an error or
// the time-out, so callers must check. The search covers everything so far and finds a text split
// over two reads. An empty text reads until the peer closes or time runs out.
std::string RawConnection::ReadUntil(const std::string& text, std::chrono::milliseconds timeout) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (text.empty() || got.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

std::string RawConnection::ReadAll(std::chrono::milliseconds timeout) { return ReadUntil("", timeout); }

// Discards data that still arrives and waits for the end behind it; a reset counts as closed too.
// The deadline covers the whole wait, however often data comes in.
bool RawConnection::Closed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
  }
}

int StatusOf(const std::string& raw_answer) {
  // In "HTTP/1.1 200" the status begins at index 9 and the three digits end at 12, the least
  // length accepted.
  if (raw_answer.rfind("HTTP/1.", 0) != 0 || raw_answer.size() < 12) return 0;
  return std::atoi(raw_answer.c_str() + 9);
}

// Joins the chunks after the head: "5", "hello", "0" on their lines give "hello". A missing end is
// marked <cut> in the result, and an incomplete chunk is left out whole. A size line that does not
// start with a hex number makes stoul throw.
std::string Dechunk(const std::string& raw) {
  std::string body;
  size_t at = raw.find("\r\n\r\n");
  if (at == std::string::npos) return "<no head>";
  at += 4;
  for (;;) {
    size_t line_end = raw.find("\r\n", at);
    if (line_end == std::string::npos) return body + "<cut>";
    size_t size = std::stoul(raw.substr(at, line_end - at), nullptr, 16);
    if (size == 0) return body;
    if (line_end + 2 + size + 2 > raw.size()) return body + "<cut>";
    body += raw.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
}

struct StandInServer::Impl {
  Handler handler;
  SSL_CTX* tls = nullptr;
  int listen_fd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::thread> connections;

  void Serve(int fd) {
    Wire::SetTimeout(fd, std::chrono::seconds(30));
    Wire wire(fd, tls, true);
    if (!wire.ok()) return;
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(std::numeric_limits<uint64_t>::max());
    std::string pending;
    if (!ReadMessage(wire, parser, pending)) return;
    auto& req = parser.get();
    StandInRequest in;
    in.method = std::string(req.method_string());
    in.target = std::string(req.target());
    in.path = in.target.substr(0, in.target.find('?'));
    in.body = req.body();
    for (const auto& f : req) in.headers.emplace(Lower(std::string(f.name_string())), std::string(f.value()));
    size_t q = in.target.find('?');
    if (q != std::string::npos) in.params = ParseParams(std::string_view(in.target).substr(q + 1));
    // Compares just the 33 characters of the type, so that a charset after it does no harm. Form
    // fields join the query's parameters without replacing any.
    if (strncasecmp(in.Header("Content-Type").c_str(), "application/x-www-form-urlencoded", 33) == 0) {
      for (auto& p : ParseParams(in.body)) in.params.insert(p);
    }
    StandInAnswer out;
    // Runs on the connection's thread, so requests can reach the handler at the same time; state
    // it shares needs its own lock.
    handler(in, out);
    std::string text = "HTTP/1.1 " + std::to_string(out.status) + " X\r\nContent-Type: " +
                       out.content_type + "\r\nContent-Length: " +
                       std::to_string(out.announced_length.value_or(out.body.size())) +
                       "\r\nConnection: close\r\n";
    for (const auto& [k, v] : out.headers) text += k + ": " + v + "\r\n";
    text += "\r\n" + out.body;
    wire.Write(text);
    // Called even when the write failed, and before the connection closes, which happens as Wire
    // goes out of scope.
    if (out.after_write) out.after_write();
  }

  void Accept() {
    while (!stopping) {
      pollfd p{listen_fd, POLLIN, 0};
      // Wakes every 50 ms to look at the stop flag; a plain blocking accept would hold up the
      // destructor.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mutex);
      connections.emplace_back([this, fd] { Serve(fd); });
    }
  }
};

StandInServer::StandInServer(Handler handler, const std::string& cert_file,
                             const std::string& key_file)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  // A client that gave up (a time-out under test) must not end the test
  // process: TLS writes go through write(), which raises SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Without a certificate file the server speaks plain HTTP.
  if (!cert_file.empty()) {
    impl_->tls = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(impl_->tls, cert_file.c_str());
    SSL_CTX_use_PrivateKey_file(impl_->tls, key_file.c_str(), SSL_FILETYPE_PEM);
  }
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays zero, so the kernel picks a free one, and getsockname() then tells which.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(impl_->listen_fd, 128);
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  // Started last, because the thread uses the handler, the TLS context and the listening socket
  // set up above.
  impl_->acceptor = std::thread([this] { impl_->Accept(); });
}

// The acceptor is joined first, so no connection can be added while the list is walked without the
// lock. The TLS context goes last, after the threads using it. A silent client can delay this
// until its 30 s read time-out.
StandInServer::~StandInServer() {
  impl_->stopping = true;
  impl_->acceptor.join();
  ::close(impl_->listen_fd);
  for (auto& t : impl_->connections) t.join();
  if (impl_->tls != nullptr) SSL_CTX_free(impl_->tls);
}

int StandInServer::port() const { return impl_->port; }

}  // namespace testsupport
