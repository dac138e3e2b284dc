#pragma once
// Inside the HTTP front: what the acceptor and the connections share (limits,
// routes, the handler executor, the counters of admission control and the
// registry of open connections). Not for use outside this package.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "algoutils/executor.h"
#include "zento/http/server.h"

namespace zento::http::detail {

struct RouteEntry {
  Handler handler;
  RouteOptions options;
};

class ConnectionRegistry;
using SteadyTime = std::chrono::steady_clock::time_point;

// One open connection, as the registry and the acceptor see it. Evict, Drain,
// Cut and EndAfterGrace run later on the connection's own I/O thread; Tick is
// called there.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  virtual ~Connection() = default;
  // Waiting for its client: closed to make room for a new connection.
  virtual void Evict() = 0;
  // The service stops: a connection whose request has not begun is closed,
  // the others close after their answer.
  virtual void Drain() = 0;
  virtual void Cut() = 0;
  // The shutdown's grace has run out: a request whose handler still runs and
  // has sent nothing yet is answered 504 (outcome unknown); any other
  // connection is cut.
  virtual void EndAfterGrace() = 0;
  // A request has begun (its header arrived) and is not answered yet.
  virtual bool Busy() const = 0;
  // The I/O thread's sweep: a time-out that has passed takes effect.
  virtual void Tick(SteadyTime now) = 0;

 private:
  friend class ConnectionRegistry;
  size_t shard_ = 0;
  std::list<std::weak_ptr<Connection>>::iterator all_pos_;
  std::list<std::weak_ptr<Connection>>::iterator waiting_pos_;
  // The connection's entry of its shard's waiting list while it is not
  // waiting: it moves between the two lists (every request waits once), never
  // allocated again.
  std::list<std::weak_ptr<Connection>> waiting_entry_;
  SteadyTime waiting_since_{};
  bool registered_ = false;
  bool waiting_ = false;
};

// The open connections and, oldest first, those waiting for their client;
// one shard per I/O thread, so a thread's bookkeeping rarely meets another's.
class ConnectionRegistry {
 public:
  void Resize(size_t shards);  // before the first Add
  void Add(size_t shard, const std::shared_ptr<Connection>& c);
  void Remove(Connection* c);  // idempotent
  // To another shard (its connection moved to that I/O thread); not waiting.
  void Move(Connection* c, size_t shard);
  void SetWaiting(Connection* c, bool waiting);
  // The connection that has waited longest, taken off its waiting list.
  std::shared_ptr<Connection> TakeOldestWaiting();
  std::vector<std::shared_ptr<Connection>> All() const;
  std::vector<std::shared_ptr<Connection>> InShard(size_t shard) const;
  size_t size() const { return count_.load(); }
  // The open connections of each shard, as they stand (a new one may be
  // counted or not).
  std::vector<size_t> ShardSizes() const;

 private:
  struct Shard {
    mutable std::mutex mutex;
    std::list<std::weak_ptr<Connection>> all;
    std::list<std::weak_ptr<Connection>> waiting;
  };
  std::vector<std::unique_ptr<Shard>> shards_;
  std::atomic<size_t> count_{0};
};

// The I/O thread that serves a new connection, of those whose open
// connections `open` counts. The threads fill in order, `fill` connections to
// a thread before the next one takes any; once all hold that many, the one
// with the fewest takes it (the accepting thread when it is among them). At
// light load a few threads then stay busy with every connection instead of
// each request waking a sleeping thread of its own on another core; at heavy
// load every thread shares it.
size_t PlaceConnection(const std::vector<size_t>& open, size_t accepting, size_t fill);

struct FrontCore {
  ServerLimits limits;
  // The I/O threads' contexts; the first `io_active` run (set before any
  // connection is accepted).
  std::vector<boost::asio::io_context*> io_contexts;
  size_t io_active = 0;
  size_t connection_cap = 0;
  std::unordered_map<std::string, RouteEntry> routes;
  RouteEntry fallback;
  std::unique_ptr<algoutils::Executor> handlers;
  ConnectionRegistry registry;
  std::atomic<bool> stopping{false};
  std::atomic<bool> io_ended{false};
  std::atomic<size_t> answered_while_stopping{0};
  std::atomic<size_t> drains_pending{0};
  std::atomic<size_t> refusing{0};
  ClientOf client_of;

  // Shared among clients (SetLimits in Bind): a request slot is taken as its
  // handler is started, and given back once its answer is written; the
  // memory of a body as it is taken (ArrivingBody), its first
  // kSmallBodyBytes from small_bodies, and given back with the slot.
  algoutils::SharedBudget slots{"request slots", {}};
  algoutils::SharedBudget bodies{"bytes of request bodies in flight", {}};
  algoutils::SharedBudget small_bodies{"bytes of small request bodies in flight", {}};
  void SetBudgets();

  // Under an address-space limit (RLIMIT_AS) each request being served holds
  // a share of what is left, so that memory never runs out under a flood:
  // the Kafka client library ends the process when an allocation fails.
  uint64_t address_space_limit = 0;  // 0: none
  std::atomic<uint64_t> address_space_held{0};
  static constexpr uint64_t kAddressSpacePerRequest = 64 << 20;

  const RouteEntry& Find(const std::string& path) const;
  bool HoldAddressSpace();
  void ReleaseAddressSpace();
  // The client of a request: `client_of`'s answer, else the peer's address.
  algoutils::ClientId ClientOfRequest(const Request& request) const;
};

// The I/O thread PlaceConnection picks, among those that run, for a
// connection on thread `here`; `counted_here` when the registry counts it
// there already (it leaves that thread if it moves).
size_t PlaceOnIoThread(const FrontCore& core, size_t here, bool counted_here);

// Moves an open socket to the context of I/O thread `thread`: its file
// handle passes to a socket made there. Nothing when it cannot (`ec` says
// why): `socket` is as it was when its handle could not be taken, closed
// (the handle too) when the new socket would not take it.
std::optional<boost::asio::ip::tcp::socket> MoveSocket(FrontCore& core, boost::asio::ip::tcp::socket& socket,
                                                      const boost::asio::ip::tcp& protocol, size_t thread,
                                                      boost::system::error_code& ec);

// {"ERROR":text}: the body of every refusal of the front.
std::string ErrorBody(std::string_view text);

// The head of an answer. `content_length` none: chunked, or (`http10`) a body
// that ends with the connection.
std::string AnswerHead(int status, const std::map<std::string, std::string>& headers,
                       std::optional<size_t> content_length, bool keep_alive, bool http10);
// One chunk of a chunked body; an empty part gives nothing (an empty chunk
// would end the body).
void AppendChunk(std::string& out, std::string_view part);
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace zento::http::detail
