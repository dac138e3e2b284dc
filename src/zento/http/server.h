#pragma once
// The HTTP or HTTPS front on Boost.Beast: exact-path routes with a catch-all,
// every method, plain-text answers labelled by us (never sniffed).
//
// Connections live on a small pool of I/O threads, each accepting on its own
// listening socket of the one port (SO_REUSEPORT); handlers run on a bounded
// executor, since they block (registry lock, synchronous sends, batch loops
// that hold their answer for hours). Admission control keeps the process
// answering whatever clients do:
//   - open connections are capped; a new connection past the cap takes the
//     place of the connection that has waited longest for its client (idle,
//     or still sending its request), else it is answered 503;
//   - requests being served are capped; past the cap, 503 at once;
//   - request header bytes and fields, and body bytes per route, are limited
//     (431, 414, 413 before the body is kept), as is the memory of the
//     bodies all requests hold together, counted as it is taken while their
//     bytes arrive (503);
//   - the request slots and the memory of bodies are shared among clients
//     (a verified token, else the peer's address; see ClientOf): a share
//     per client, and room kept for requests with a verified token; the
//     first few kB of every body come from room of their own, so a small
//     body finds room whoever holds the rest. A refusal names the budget;
//   - header, body and write time-outs and the keep-alive idle time-out end
//     slow or silent clients (408 when a request had begun), and so does a
//     client that takes no byte of its answer for the write stall time-out,
//     or sends no byte of its body for the body stall time-out.
// Routes marked to run on the I/O thread ("/areyoubusy") are answered there,
// never queued behind handlers. Every refusal carries an {"ERROR":...} body.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "algoutils/clientshare.h"
#include "algoutils/result.h"
#include "zento/http/request.h"
#include "zento/http/response.h"

namespace zento::http {

using Handler = std::function<void(ResponseWriter&, const Request&)>;

struct RouteOptions {
  size_t max_body_bytes = 1 << 20;
  // Answered on the I/O thread: for handlers that never block.
  bool on_io_thread = false;
};

struct ServerLimits {
  size_t max_connections = 10000;
  // Requests being handled; of them one client holds at most a quarter, and
  // an eighth are kept for requests with a verified token.
  size_t max_requests = 1024;
  size_t requests_per_client = 0;  // 0: a quarter of max_requests
  size_t max_header_bytes = 64 << 10;  // request line and header fields
  size_t max_header_fields = 100;
  // Memory of the bodies being read or handled; of it one client holds at
  // most a quarter, and a quarter is kept for requests whose token is known
  // and verified when their header arrives (in the query).
  uint64_t max_body_bytes_in_flight = uint64_t{1} << 30;
  // The first kSmallBodyBytes of every body come from this room instead
  // (no share per client: every client may share one address).
  uint64_t small_body_bytes_in_flight = uint64_t{64} << 20;
  std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds body_timeout{std::chrono::seconds(60)};
  // A body of which no byte arrives for this long is cut (408).
  std::chrono::milliseconds body_stall_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds write_timeout{std::chrono::seconds(600)};
  // A write of an answer whose client takes none of its bytes for this long
  // is cut, and what the request held goes back.
  std::chrono::milliseconds write_stall_timeout{std::chrono::seconds(30)};
  size_t io_threads = 0;  // 0: 1.5 per core the process may run on
  // Handler threads beyond those kept end after this long without work.
  std::chrono::milliseconds handler_idle_timeout{std::chrono::seconds(10)};
};

// Who sent a request, for the shares of the budgets above and as the client
// of its handler's thread (algoutils::CurrentClient). Asked on the I/O thread
// once the header has arrived (the body empty) and again once the body has,
// when there is one. Without one, a client is its peer's address.
using ClientOf = std::function<algoutils::ClientId(const Request&)>;

// What of a body counts against the room of small bodies.
inline constexpr uint64_t kSmallBodyBytes = 64 << 10;

// The longest request target; a longer one is answered 414.
inline constexpr size_t kMaxTargetBytes = 8192;

// Open connections an I/O thread takes before the next thread takes any (see
// PlaceConnection). 16 saved about a third of the CPU time per keep-alive
// request under 32 connections, but served them on two threads of eight, at
// 0.6-0.9 x the requests/s of 4 and 2.5-3 x its median latency
// (bench/http_front.sh keepalive). On 4 threads (taskset of 4 cores), 32
// connections end 8 to a thread whatever the mark; under 16, 8 (two threads)
// gave 135-283 k requests/s, 4 153-191 k, 1 139-185 k; under 8, 4 (two
// threads) 101-121 k, 8 (one) 88-102 k, 1 105-115 k: no mark wins at every
// load, and 4 stays.
inline constexpr size_t kConnectionsPerIoThreadFirst = 4;

struct ServerOptions {
  std::string host;  // "" or "0.0.0.0": every interface
  int port = 0;      // 0: any free port
  bool https = false;
  std::string cert_file;
  std::string key_file;
  int listen_backlog = 4096;
  ServerLimits limits;
};

// What a graceful stop did.
struct ShutdownReport {
  size_t finished = 0;  // requests answered after the stop began
  size_t cut = 0;       // connections still busy when it ran out
};

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Before Bind.
  void Route(const std::string& path, Handler handler, RouteOptions options = {});
  void Fallback(Handler handler, RouteOptions options = {});
  void SetClientOf(ClientOf client_of);

  // Binds the socket; returns the port bound (useful with port 0).
  algoutils::Result<int> Bind(const ServerOptions& options);
  // Starts serving on the I/O threads and returns.
  algoutils::Status Start();
  // Start() and then waits until Stop() or Shutdown() has ended the serving.
  algoutils::Status Run();
  // Ends at once: every connection is closed.
  void Stop();
  // Stops accepting, closes connections that wait for a new request, lets
  // requests that have begun finish (at most `grace`), then closes the rest;
  // a request still being handled that has sent nothing yet is answered 504
  // first (its outcome is unknown: the handler runs on). `stopping` (optional) runs as the stop begins, to tell long work
  // to end: what it ends is answered and counted as finished.
  ShutdownReport Shutdown(std::chrono::milliseconds grace,
                          const std::function<void()>& stopping = nullptr);

  // The connection cap in force: the setting, lowered to fit the process's
  // open-file limit.
  size_t connection_cap() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zento::http
