#include "zento/http/server.h"

#include <openssl/ssl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>

#include "algoutils/logline.h"
#include "algoutils/threads.h"
#include "zento/http/connection.h"
#include "zento/http/refusal.h"
#include "zento/http/frontcore.h"

namespace zento::http {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// Raises the open-file limit towards what the connection cap needs and
// returns the cap that fits under it, keeping room for the service's own
// files and Kafka clients.
size_t FitConnectionCap(size_t wanted) {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return wanted;
  const rlim_t desired = static_cast<rlim_t>(wanted) + 1024;
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < desired) {
    rlim_t raised = rl.rlim_max == RLIM_INFINITY ? desired : std::min(desired, rl.rlim_max);
    if (raised > rl.rlim_cur) {
      struct rlimit up = rl;
      up.rlim_cur = raised;
      if (::setrlimit(RLIMIT_NOFILE, &up) == 0) rl.rlim_cur = raised;
    }
  }
  if (rl.rlim_cur == RLIM_INFINITY) return wanted;
  size_t files = static_cast<size_t>(rl.rlim_cur);
  size_t reserve = std::max<size_t>(128, files / 8);
  size_t fits = files > reserve + 16 ? files - reserve : 16;
  return std::min(wanted, fits);
}

// Asio keeps the reactor state of each socket it closes for the next socket
// of the same I/O context, for good. Made during a flood of connections,
// those small blocks lie among the connections' own memory and pin its pages
// once the flood ends (the trim loop cannot hand them back). Made here, at
// start, for as many sockets as the context may hold, they lie together and
// every later socket reuses one.
void ReserveSocketStates(net::io_context& context, size_t count) {
  std::vector<tcp::socket> sockets;
  sockets.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    error_code ec;
    sockets.emplace_back(context);
    sockets.back().open(tcp::v4(), ec);
    if (ec) break;  // short of files: fewer are made ahead
  }
}

// The cores this process may run on (its affinity mask: a container's or a
// taskset's share of the machine), else every core.
size_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<size_t>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

algoutils::Error ListenError(const error_code& ec) {
  return algoutils::Error{std::error_code(ec.value(), std::system_category()), ec.message()};
}

}  // namespace

class Server::Impl {
 public:
  detail::FrontCore core;
  std::vector<std::unique_ptr<net::io_context>> contexts;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  // One listening socket per I/O thread (SO_REUSEPORT), each accepting on its
  // own thread for that thread, so that no thread carries the accept load.
  // A thread that did not start has its socket closed.
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::unique_ptr<net::steady_timer>> retries;
  std::vector<tcp::endpoint> peers;  // of each thread's accept under way
  // The cap check and the opening of a connection are one step, whichever
  // thread accepted it.
  std::mutex admission;
  std::vector<std::unique_ptr<net::steady_timer>> sweeps;
  std::unique_ptr<net::ssl::context> tls;
  std::atomic<int64_t> last_accept_error{0};  // steady clock, nanoseconds

  std::mutex run_mutex;
  std::condition_variable run_cv;
  bool started = false;
  bool stopped = false;

  ~Impl() {
    StopNow();
    core.handlers.reset();  // waits for handlers still running
  }

  // The peer's address comes with the accept (no look-up per connection).
  void Accept(size_t io_thread) {
    acceptors[io_thread]->async_accept(peers[io_thread], [this, io_thread](const error_code& ec,
                                                                           tcp::socket socket) {
      OnAccept(ec, io_thread, std::move(socket));
    });
  }

  // Every 100 ms each I/O thread looks for its connections' time-outs.
  void Sweep(size_t io_thread) {
    auto& timer = *sweeps[io_thread];
    timer.expires_after(std::chrono::milliseconds(100));
    timer.async_wait([this, io_thread](const error_code& ec) {
      if (ec) return;
      auto now = std::chrono::steady_clock::now();
      for (auto& c : core.registry.InShard(io_thread)) c->Tick(now);
      Sweep(io_thread);
    });
  }

  void OnAccept(const error_code& ec, size_t io_thread, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptors[io_thread]->is_open()) return;
    try {
      Admit(ec, io_thread, std::move(socket));
    } catch (const std::exception& e) {
      // No memory for the connection: it is dropped, accepting goes on.
      algoutils::log::ErrorNoThrow({"HTTP accept - ", e.what()});
      Accept(io_thread);
    }
  }

  void Admit(const error_code& ec, size_t io_thread, tcp::socket socket) {
    if (ec) {
      // Out of files (or memory): make room by closing the connection that
      // waited longest, and try again shortly instead of spinning.
      const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
      int64_t last = last_accept_error.load();
      if (now - last >= std::chrono::nanoseconds(std::chrono::minutes(1)).count() &&
          last_accept_error.compare_exchange_strong(last, now)) {
        algoutils::log::Error("HTTP accept - " + ec.message());
      }
      if (auto victim = core.registry.TakeOldestWaiting()) victim->Evict();
      auto& retry = *retries[io_thread];
      retry.expires_after(std::chrono::milliseconds(20));
      retry.async_wait([this, io_thread](const error_code& e) {
        if (!e && acceptors[io_thread]->is_open()) Accept(io_thread);
      });
      return;
    }
    if (core.stopping.load()) {
      error_code ignored;
      socket.close(ignored);
    } else {
      std::unique_lock<std::mutex> lock(admission);
      if (core.registry.size() < core.connection_cap) {
        Open(io_thread, std::move(socket));
      } else if (auto victim = core.registry.TakeOldestWaiting()) {
        victim->Evict();
        Open(io_thread, std::move(socket));
      } else {
        lock.unlock();
        detail::RefuseConnection(core, std::move(socket), tls != nullptr);
      }
    }
    Accept(io_thread);
  }

  // Opens the connection on the thread that accepted it. An HTTPS one opens
  // on the I/O thread PlaceConnection picks (a plain one moves there after its
  // first answer, if it is kept alive): its socket moves to that thread's
  // context before anything of it runs there. A socket that cannot move stays
  // on the thread that accepted it.
  void Open(size_t io_thread, tcp::socket socket) {
    const tcp::endpoint& peer = peers[io_thread];
    if (!tls) return detail::OpenConnection(core, io_thread, std::move(socket), peer, nullptr);
    const size_t target = detail::PlaceOnIoThread(core, io_thread, false);
    if (target != io_thread) {
      error_code ec;
      const auto protocol = socket.local_endpoint(ec).protocol();
      if (!ec) {
        if (auto moved = detail::MoveSocket(core, socket, protocol, target, ec)) {
          return detail::OpenConnection(core, target, std::move(*moved), peer, tls.get());
        }
        if (!socket.is_open()) {
          algoutils::log::ErrorNoThrow({"HTTP accept - ", ec.message()});
          return;
        }
      }
    }
    detail::OpenConnection(core, io_thread, std::move(socket), peer, tls.get());
  }

  // Closes the listening sockets of the threads from `first` on.
  void CloseAcceptorsFrom(size_t first) {
    for (size_t i = first; i < acceptors.size(); ++i) {
      error_code ignored;
      acceptors[i]->close(ignored);
    }
  }

  // Binds one listening socket per I/O thread to the endpoint. A plain socket
  // takes the address first, so that a port another process listens on is
  // refused as before (sockets that share a port with SO_REUSEPORT would
  // silently split the connections with it); the group then binds the port it
  // got, which also settles port 0 to one port for all.
  algoutils::Status Listen(tcp::endpoint endpoint, int backlog) {
    Impl& m = *this;
    error_code ec;
    {
      tcp::acceptor probe(*m.contexts[0]);
      probe.open(endpoint.protocol(), ec);
      if (!ec) probe.set_option(net::socket_base::reuse_address(true), ec);
      if (!ec) probe.bind(endpoint, ec);
      if (ec) return ListenError(ec);
      endpoint.port(probe.local_endpoint().port());
    }
    m.acceptors.clear();
    m.retries.clear();
    m.peers.clear();
    for (auto& context : m.contexts) {
      auto a = std::make_unique<tcp::acceptor>(*context);
      a->open(endpoint.protocol(), ec);
      if (!ec) a->set_option(net::socket_base::reuse_address(true), ec);
      if (!ec) a->set_option(net::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
      if (!ec) a->bind(endpoint, ec);
      if (!ec) a->listen(backlog, ec);
      if (ec) {
        m.acceptors.clear();
        m.retries.clear();
        return ListenError(ec);
      }
      m.acceptors.push_back(std::move(a));
      m.peers.emplace_back();
      m.retries.push_back(std::make_unique<net::steady_timer>(*context));
    }
    return {};
  }

  // Each listening socket is closed on its own thread, where its accepts run.
  void CloseAcceptor() {
    std::vector<std::future<void>> closed;
    for (size_t i = 0; i < std::min(core.io_active, acceptors.size()); ++i) {
      auto done = std::make_shared<std::promise<void>>();
      closed.push_back(done->get_future());
      net::post(*contexts[i], [this, i, done] {
        error_code ignored;
        acceptors[i]->close(ignored);
        retries[i]->cancel();
        done->set_value();
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (size_t i = 0; i < acceptors.size(); ++i) {
      if (i < closed.size() && closed[i].wait_until(deadline) == std::future_status::ready) continue;
      error_code ignored;
      acceptors[i]->close(ignored);
    }
  }

  // Waits (at most `limit`) until the condition holds.
  template <class Pred>
  static bool WaitUntil(Pred pred, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  void EndThreads() {
    for (auto& g : guards) g.reset();
    for (auto& c : contexts) c->stop();
    for (auto& t : threads) {
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }
    threads.clear();
    core.io_ended = true;
    std::lock_guard<std::mutex> lock(run_mutex);
    stopped = true;
    run_cv.notify_all();
  }

  void StopNow() {
    {
      std::lock_guard<std::mutex> lock(run_mutex);
      if (!started || stopped) {
        stopped = true;
        run_cv.notify_all();
        return;
      }
    }
    core.stopping = true;
    CloseAcceptor();
    for (auto& c : core.registry.All()) c->Cut();
    WaitUntil([this] { return core.registry.size() == 0; }, std::chrono::seconds(2));
    EndThreads();
  }
};

Server::Server() : impl_(std::make_unique<Impl>()) {}
Server::~Server() = default;

void Server::Route(const std::string& path, Handler handler, RouteOptions options) {
  impl_->core.routes[path] = detail::RouteEntry{std::move(handler), options};
}

void Server::Fallback(Handler handler, RouteOptions options) {
  impl_->core.fallback = detail::RouteEntry{std::move(handler), options};
}

void Server::SetClientOf(ClientOf client_of) { impl_->core.client_of = std::move(client_of); }

size_t Server::connection_cap() const { return impl_->core.connection_cap; }

algoutils::Result<int> Server::Bind(const ServerOptions& options) {
  Impl& m = *impl_;
  if (!m.core.fallback.handler) {
    m.core.fallback.handler = [](ResponseWriter& w, const Request&) { w.SetStatus(404); };
  }
  m.core.limits = options.limits;
  if (m.core.limits.max_requests == 0) m.core.limits.max_requests = 1;
  m.core.connection_cap = FitConnectionCap(std::max<size_t>(m.core.limits.max_connections, 1));
  m.core.SetBudgets();
  struct rlimit as {};
  if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    m.core.address_space_limit = static_cast<uint64_t>(as.rlim_cur);
  }
  if (options.https) {
    m.tls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    error_code ec;
    m.tls->use_certificate_chain_file(options.cert_file, ec);
    if (!ec) m.tls->use_private_key_file(options.key_file, net::ssl::context::pem, ec);
    if (ec) {
      m.tls.reset();
      return algoutils::Error{std::make_error_code(std::errc::invalid_argument),
                              "cannot load the certificate " + options.cert_file + " and key " +
                              options.key_file};
    }
    SSL_CTX_set_min_proto_version(m.tls->native_handle(), TLS1_3_VERSION);
  }
  size_t io = m.core.limits.io_threads;
  // Half again as many I/O threads as the cores the process may run on: with
  // one a core, each thread of a busy front never sleeps and gives way to the
  // handlers, Kafka clients or other processes on its core only at a
  // scheduler tick (4 ms), which its connections wait out; with twice as many
  // (the machine's count under a taskset of half its cores) each thread takes
  // its turn, at a context switch per few requests.
  if (io == 0) io = UsableCores() + UsableCores() / 2;
  m.contexts.clear();
  m.core.io_contexts.clear();
  for (size_t i = 0; i < io; ++i) {
    m.contexts.push_back(std::make_unique<net::io_context>(1));
    m.core.io_contexts.push_back(m.contexts.back().get());
  }
  m.core.registry.Resize(io);

  std::string host = options.host.empty() ? "0.0.0.0" : options.host;
  int port = options.port;
  const std::string where = "listen tcp " + host + ":" + std::to_string(port);
  if (port < 0 || port > 65535) {
    return algoutils::Error{std::make_error_code(std::errc::invalid_argument),
                            "listen tcp: invalid port " + std::to_string(port)};
  }
  error_code ec;
  tcp::endpoint endpoint;
  auto address = net::ip::make_address(host, ec);
  if (!ec) {
    endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(*m.contexts[0]);
    auto found = resolver.resolve(host, std::to_string(port), ec);
    if (ec || found.empty()) {
      return algoutils::Error{std::make_error_code(std::errc::address_not_available),
                              where + ": " + ec.message()};
    }
    endpoint = found.begin()->endpoint();
  }
  auto listen = m.Listen(endpoint, options.listen_backlog);
  if (!listen.ok()) {
    return algoutils::Error{listen.error().code, where + ": " + listen.error().text};
  }
  m.core.handlers = std::make_unique<algoutils::Executor>(algoutils::ExecutorOptions{
      "HTTP handlers", 2, m.core.limits.max_requests, 0, m.core.limits.handler_idle_timeout});
  return static_cast<int>(m.acceptors[0]->local_endpoint().port());
}

algoutils::Status Server::Start() {
  Impl& m = *impl_;
  if (m.acceptors.empty()) {
    return algoutils::Error{std::make_error_code(std::errc::not_connected), "server not bound"};
  }
  for (auto& c : m.contexts) m.guards.push_back(net::make_work_guard(*c));
  // Connections spread over the threads once each holds its first few; a few
  // more for refusals and an uneven spread.
  const size_t per_context = m.core.connection_cap / m.contexts.size() + 64;
  for (auto& c : m.contexts) ReserveSocketStates(*c, per_context);
  for (auto& c : m.contexts) {
    auto t = algoutils::TryStartThread([ctx = c.get()] {
      for (;;) {
        try {
          ctx->run();
          return;
        } catch (const std::exception& e) {
          algoutils::log::ErrorNoThrow({"HTTP I/O - ", e.what()});
        } catch (...) {
          // Whatever a completion threw, the thread goes on serving its
          // connections.
          algoutils::log::ErrorNoThrow({"HTTP I/O - an exception that is not a standard one"});
        }
      }
    }, "HTTP I/O");
    if (!t.ok()) {
      algoutils::log::Error("HTTP I/O " + t.error().text);
      break;  // the connections go to the threads that did start
    }
    m.threads.push_back(std::move(t.value()));
  }
  m.core.io_active = m.threads.size();
  m.CloseAcceptorsFrom(m.core.io_active);  // nobody would accept there
  if (m.core.io_active == 0) {
    return algoutils::Error{std::make_error_code(std::errc::resource_unavailable_try_again),
                            "cannot start the HTTP I/O threads"};
  }
  {
    std::lock_guard<std::mutex> lock(m.run_mutex);
    m.started = true;
  }
  // Every timer exists before the first sweep runs: the I/O threads already
  // run, and a sweep reading the list while it grows would read freed memory.
  for (size_t i = 0; i < m.core.io_active; ++i) {
    m.sweeps.push_back(std::make_unique<net::steady_timer>(*m.contexts[i]));
  }
  for (size_t i = 0; i < m.core.io_active; ++i) net::post(*m.contexts[i], [&m, i] { m.Sweep(i); });
  for (size_t i = 0; i < m.core.io_active; ++i) net::post(*m.contexts[i], [&m, i] { m.Accept(i); });
  return {};
}

algoutils::Status Server::Run() {
  algoutils::Status started = Start();
  if (!started.ok()) return started;
  std::unique_lock<std::mutex> lock(impl_->run_mutex);
  impl_->run_cv.wait(lock, [this] { return impl_->stopped; });
  return {};
}

void Server::Stop() { impl_->StopNow(); }

ShutdownReport Server::Shutdown(std::chrono::milliseconds grace,
                                const std::function<void()>& stopping) {
  Impl& m = *impl_;
  ShutdownReport report;
  {
    std::lock_guard<std::mutex> lock(m.run_mutex);
    if (!m.started || m.stopped) {
      if (stopping) stopping();
      return report;
    }
  }
  m.core.stopping = true;
  if (stopping) stopping();
  m.CloseAcceptor();
  auto connections = m.core.registry.All();
  m.core.drains_pending = connections.size();
  for (auto& c : connections) c->Drain();
  connections.clear();
  // Every connection has decided (closed, or finishing its request) before
  // the busy ones are counted.
  Impl::WaitUntil([&m] { return m.core.drains_pending.load() == 0; }, std::chrono::seconds(2));
  auto busy_left = [&m] {
    size_t n = 0;
    for (auto& c : m.core.registry.All()) n += c->Busy() ? 1u : 0u;
    return n;
  };
  Impl::WaitUntil([&] { return busy_left() == 0; }, grace);
  for (auto& c : m.core.registry.All()) {
    if (c->Busy()) ++report.cut;
    c->EndAfterGrace();
  }
  report.finished = m.core.answered_while_stopping.load();
  Impl::WaitUntil([&m] { return m.core.registry.size() == 0; }, std::chrono::seconds(2));
  m.EndThreads();
  return report;
}

}  // namespace zento::http
