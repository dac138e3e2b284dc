#include "zento/http/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <condition_variable>
#include <exception>
#include <limits>
#include <type_traits>

#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/urltext.h"
#include "zento/http/arrivingbody.h"
#include "zento/http/tcpacked.h"

namespace zento::http::detail {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// The answer of a request whose handler still runs when the shutdown's grace
// ends.
constexpr const char* kOutcomeUnknown =
    "The service stopped before this request finished: its outcome is unknown, and what it "
    "was doing may still take effect (a message it was sending may still be written). Check "
    "before sending it again, for example by reading the topic.";

std::string Seconds(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " seconds";
  return std::to_string(d.count()) + " milliseconds";
}

// How often a write of an answer is looked at for its client's progress.
constexpr std::chrono::seconds kProgressCheck{1};

constexpr const char* kNoMemoryForBody = "The service is short of memory for this request body; try again later.";
constexpr const char* kNoMemory = "The service is short of memory for this request; try again later.";

// What a read waiting for the first bytes of a request prepares.
constexpr size_t kFirstReadBytes = 1024;

bool IsParseError(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
         ec != bhttp::error::need_more && ec != bhttp::error::header_limit &&
         ec != bhttp::error::body_limit && ec != bhttp::error::buffer_overflow;
}

// Frees what the string holds (clear() keeps its capacity: a connection
// kept alive after a large answer would hold it while idle).
void Release(std::string& s) { std::string().swap(s); }

// A handler thread's wait for one part of a streamed answer.
struct SendWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  void Set(bool sent) {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ok = sent;
    cv.notify_all();
  }
  // Gives up when the I/O threads have ended (the server stopped) and the
  // part will never be written.
  bool Wait(const std::atomic<bool>& io_ended) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!cv.wait_for(lock, std::chrono::milliseconds(100), [this] { return done; })) {
      if (io_ended.load()) return false;
    }
    return ok;
  }
};

template <class Stream>
class Session final : public Connection, public ResponseStream, public BodyMemory {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

  template <class... Tls>
  Session(FrontCore& core, size_t io_thread, const tcp::endpoint& peer, tcp::socket socket,
          Tls&... tls)
      : core_(core), stream_(std::move(socket), tls...), io_thread_(io_thread),
        protocol_(peer.protocol()), buffer_(core.limits.max_header_bytes + 65536),
        remote_addr_(peer.address().to_string()), remote_port_(peer.port()) {}

  // Begins on the connection's own thread.
  void Start() {
    Post([self = Self()] { self->Begin(); });
  }

  void Evict() override {
    Post([self = Self()] {
      if (self->Waiting()) self->CloseNow();
    });
  }

  void Drain() override {
    Post([self = Self()] {
      self->drain_ = true;
      if (self->state_ == State::kHandshake || self->state_ == State::kIdle ||
          self->state_ == State::kHeader) {
        self->CloseNow();
      }
      --self->core_.drains_pending;
    });
  }

  void Cut() override {
    Post([self = Self()] { self->CloseNow(); });
  }

  void EndAfterGrace() override {
    Post([self = Self()] {
      if (self->closed_) return;
      if (self->state_ != State::kServing || self->head_sent_) return self->CloseNow();
      // The handler runs on, and what it was doing may still take effect (a
      // send it waits on may still be written): the client is told that the
      // outcome is unknown, not to send again. Whatever the handler writes or
      // flushes later is dropped.
      self->abandoned_ = true;
      self->Refuse(504, kOutcomeUnknown);
    });
  }

  bool Busy() const override { return busy_.load(); }

  void Tick(SteadyTime now) override {
    if (closed_) return;
    if (watching_writes_ && now >= next_progress_check_ && Stalled(now)) return CloseNow();
    if (state_ == State::kBody && !timed_out_ && now - body_progress_at_ >= core_.limits.body_stall_timeout) {
      // A body that stops arriving is cut, as a client that stops reading.
      body_stalled_ = true;
      deadline_ = now;
    }
    if (now < deadline_) return;
    deadline_ = SteadyTime::max();
    timed_out_ = true;
    if (deadline_closes_) {
      CloseNow();
    } else {
      error_code ignored;
      Socket().cancel(ignored);
    }
  }

  // On a handler thread: one part of a streamed answer.
  bool Send(int status, const std::map<std::string, std::string>& headers,
            std::string part) override {
    auto waiter = std::make_shared<SendWaiter>();
    Post([self = Self(), status, headers, part = std::move(part), waiter]() mutable {
      self->WritePart(status, headers, std::move(part), waiter);
    });
    return waiter->Wait(core_.io_ended);
  }

  // On a handler thread: a look at the socket without taking anything from
  // it. An end of input or a reset means the client has gone.
  bool Departed() override {
    const int fd = serving_fd_.load();
    if (fd < 0) return true;
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

 private:
  enum class State { kHandshake, kIdle, kHeader, kBody, kServing, kWriting, kClosing, kClosed };

  std::shared_ptr<Session> Self() {
    return std::static_pointer_cast<Session>(Connection::shared_from_this());
  }
  tcp::socket& Socket() { return beast::get_lowest_layer(stream_); }

  // Runs `fn` on the connection's I/O thread: the one it moved to, when it
  // moved after `fn` was posted.
  template <class Fn>
  void Post(Fn fn) {
    const size_t thread = io_thread_.load();
    net::post(*core_.io_contexts[thread], [self = Self(), thread, fn = std::move(fn)]() mutable {
      if (self->io_thread_.load() != thread) return self->Post(std::move(fn));
      self->Guarded(fn);
    });
  }

  // Runs a step of the connection on its I/O thread: an allocation that
  // fails ends this connection (503 while its request is still being read or
  // has sent nothing), never the I/O thread's handler, and whatever the
  // connection held goes back as it closes.
  template <class Fn>
  void Guarded(Fn& fn) {
    try {
      fn();
    } catch (const std::bad_alloc&) {
      OutOfMemory();
    }
  }

  void OutOfMemory() {
    if (closed_) return;
    try {
      if ((Waiting() || state_ == State::kServing) && !head_sent_) {
        Disarm();
        return Refuse(503, kNoMemory);
      }
    } catch (const std::bad_alloc&) {
    }
    CloseNow();
  }
  bool Waiting() const {
    return state_ == State::kHandshake || state_ == State::kIdle || state_ == State::kHeader ||
           state_ == State::kBody;
  }

  // The time-out of the operation that follows, checked by the I/O thread's
  // sweep (Tick). A read that runs out is cancelled, so the connection can
  // still answer 408; a write that runs out closes the connection.
  void Arm(std::chrono::milliseconds d, bool close_on_expiry) {
    timed_out_ = false;
    deadline_ = std::chrono::steady_clock::now() + d;
    deadline_closes_ = close_on_expiry;
  }
  void Disarm() {
    deadline_ = SteadyTime::max();
    watching_writes_ = false;
  }

  // The time-out of a write of an answer; besides, the client must take some
  // of its bytes within the stall time-out, or it is cut. The kernel's count
  // of the bytes it acknowledged is looked at about once a second, from the
  // first second of a write on: a write that completes at once costs nothing.
  void ArmWrite() {
    Arm(core_.limits.write_timeout, true);
    const SteadyTime now = std::chrono::steady_clock::now();
    watching_writes_ = true;
    acked_.reset();
    progress_at_ = now;
    next_progress_check_ = now + kProgressCheck;
  }

  bool Stalled(SteadyTime now) {
    next_progress_check_ = now + kProgressCheck;
    const std::optional<uint64_t> acked = AckedBytes(Socket().native_handle());
    if (!acked) return false;  // the write time-out alone holds
    if (acked != acked_) {
      acked_ = acked;
      progress_at_ = now;
      return false;
    }
    return now - progress_at_ >= core_.limits.write_stall_timeout;
  }

  void Begin() {
    error_code ec;
    Socket().set_option(tcp::no_delay(true), ec);
    if constexpr (kTls) {
      state_ = State::kHandshake;
      core_.registry.SetWaiting(this, true);
      Arm(core_.limits.header_timeout, false);
      stream_.async_handshake(net::ssl::stream_base::server,
                              [self = Self()](const error_code& e) { self->OnHandshake(e); });
    } else {
      NextRequest(true);
    }
  }

  void OnHandshake(const error_code& ec) {
    Disarm();
    if (ec || closed_) return CloseNow();
    NextRequest(true);
  }

  void NextRequest(bool first) {
    ReleaseRequest();
    if (closed_) return;
    if (drain_ || core_.stopping.load()) return GracefulClose();
    header_parser_.emplace();
    header_parser_->header_limit(static_cast<uint32_t>(core_.limits.max_header_bytes));
    // Checked per route once the header is read (no limit must be the largest
    // number: "none" compares below every length in this version).
    header_parser_->body_limit(std::numeric_limits<uint64_t>::max());
    body_parser_.reset();
    route_ = nullptr;
    core_.registry.SetWaiting(this, true);
    if (first || buffer_.size() > 0) return ReadHeader();
    // Keep-alive: wait for the first byte of the next request, holding no more
    // than the small buffer that read prepares.
    state_ = State::kIdle;
    if (buffer_.capacity() > kFirstReadBytes) buffer_.shrink_to_fit();
    Arm(core_.limits.idle_timeout, false);
    stream_.async_read_some(buffer_.prepare(kFirstReadBytes),
                            [self = Self()](const error_code& ec, size_t n) {
                              self->Disarm();
                              if (ec || self->closed_) return self->CloseNow();
                              self->buffer_.commit(n);
                              auto next = [&] { self->ReadHeader(); };
                              self->Guarded(next);
                            });
  }

  void ReadHeader() {
    state_ = State::kHeader;
    wire_bytes_ = 0;
    Arm(core_.limits.header_timeout, false);
    Feed<true>();
  }

  template <bool kHeader>
  auto& Parser() {
    if constexpr (kHeader) {
      return *header_parser_;
    } else {
      return *body_parser_;
    }
  }

  // Feeds the parser from the buffer, and the buffer from the socket, until
  // the header (or the body) is complete. The bytes the parser takes are
  // counted here: its own header limit holds for each read alone, so many
  // small reads of small fields would pass it.
  template <bool kHeader>
  void Feed() {
    auto& parser = Parser<kHeader>();
    if (buffer_.size() > 0) {
      error_code ec;
      size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      wire_bytes_ += used;
      if constexpr (!kHeader) {
        if (parser.get().body().refused) {
          Disarm();
          return Refuse(503, body_refusal_.empty() ? kNoMemoryForBody : body_refusal_);
        }
      }
      if (ec && ec != bhttp::error::need_more) {
        Disarm();
        return ReadFailed(ec, kHeader);
      }
      if (kHeader ? parser.is_header_done() : parser.is_done()) {
        Disarm();
        return kHeader ? OnHeader() : OnBody();
      }
    }
    // A buffer full of what the parser cannot take yet (one endless line).
    const bool stuck = buffer_.size() >= buffer_.max_size();
    if constexpr (kHeader) {
      const auto& fields = parser.get();
      if (stuck || wire_bytes_ + buffer_.size() > core_.limits.max_header_bytes ||
          static_cast<size_t>(std::distance(fields.begin(), fields.end())) >
              core_.limits.max_header_fields) {
        Disarm();
        return RefuseOversizedHeader();
      }
    } else if (stuck ||
               wire_bytes_ > route_->options.max_body_bytes + core_.limits.max_header_bytes) {
      // Chunk framing and trailers beyond any body the route takes.
      Disarm();
      return RefuseOversizedBody();
    }
    // A request's first read may wait long for bytes that never come (idle
    // connections, by the thousand): it gets a small buffer, as the keep-alive
    // wait does. Reads of a request under way take up to 64 KB.
    const bool first_read = kHeader && wire_bytes_ == 0 && buffer_.size() == 0;
    const size_t want = first_read ? kFirstReadBytes : 65536;
    stream_.async_read_some(buffer_.prepare(std::min<size_t>(want, buffer_.max_size() - buffer_.size())),
                            [self = Self()](const error_code& ec, size_t n) {
                              if (self->closed_) return;
                              auto next = [&] {
                                if (ec) {
                                  self->Disarm();
                                  return self->ReadFailed(ec, kHeader);
                                }
                                self->buffer_.commit(n);
                                if (!kHeader && n > 0) self->body_progress_at_ = std::chrono::steady_clock::now();
                                self->template Feed<kHeader>();
                              };
                              self->Guarded(next);
                            });
  }

  // The body's memory counts against the bodies all requests may hold as it
  // is taken (ArrivingBody), not as announced: a length announced and not
  // sent holds nothing.
  // A body's first kSmallBodyBytes come from the room of small bodies, the
  // rest from the client's share of the bodies' budget.
  bool Take(uint64_t bytes) override {
    if (small_held_ + bytes <= kSmallBodyBytes &&
        core_.small_bodies.Take(body_client_, bytes) == algoutils::SharedBudget::Refusal::kNone) {
      small_held_ += bytes;
      return true;
    }
    const auto refusal = core_.bodies.Take(body_client_, bytes);
    if (refusal != algoutils::SharedBudget::Refusal::kNone) {
      body_refusal_ = core_.bodies.RefusalText(refusal) + ".";
      return false;
    }
    body_held_ += bytes;
    return true;
  }
  // Nothing held (a request without a body): the budgets, shared by every
  // I/O thread, are not asked.
  void Give(uint64_t bytes) override {
    const uint64_t large = std::min(bytes, body_held_);
    if (large != 0) core_.bodies.Give(body_client_, large);
    body_held_ -= large;
    const uint64_t small = std::min(bytes - large, small_held_);
    if (small != 0) core_.small_bodies.Give(body_client_, small);
    small_held_ -= small;
  }

  // A read that failed: answered when the request had begun, else closed
  // (by the client, or to make room).
  void ReadFailed(const error_code& ec, bool header) {
    if (timed_out_) {
      if (header && buffer_.size() == 0 && !header_parser_->got_some()) return CloseNow();
      if (!header && body_stalled_) {
        return Refuse(408, "No byte of the request body arrived for " + Seconds(core_.limits.body_stall_timeout) + ".");
      }
      return Refuse(408, std::string("The request ") + (header ? "header" : "body") +
                             " did not arrive within " +
                             Seconds(header ? core_.limits.header_timeout
                                            : core_.limits.body_timeout) +
                             ".");
    }
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      return RefuseOversizedHeader();
    }
    if (ec == bhttp::error::body_limit) return RefuseOversizedBody();
    if (IsParseError(ec)) return Refuse(400, "The request is malformed: " + ec.message() + ".");
    CloseNow();
  }

  void OnHeader() {
    auto& req = header_parser_->get();
    size_t fields = static_cast<size_t>(std::distance(req.begin(), req.end()));
    if (fields > core_.limits.max_header_fields) return RefuseOversizedHeader();
    if (req.target().size() > kMaxTargetBytes) {
      return Refuse(414, "The request target is longer than " + std::to_string(kMaxTargetBytes) +
                             " bytes.");
    }
    if (req.count(bhttp::field::transfer_encoding) > 0 && !header_parser_->chunked()) {
      return Refuse(400, "The request is malformed: a transfer coding other than chunked.");
    }
    std::string_view target(req.target().data(), req.target().size());
    path_ = algoutils::DecodePath(target.substr(0, target.find('?')));
    route_ = &core_.Find(path_);
    const uint64_t limit = route_->options.max_body_bytes;
    auto length = header_parser_->content_length();
    if (length && *length > limit) return RefuseOversizedBody();
    busy_ = true;
    request_ = MakeRequest(req);
    body_client_ = route_->options.on_io_thread ? algoutils::ClientId{} : core_.ClientOfRequest(*request_);
    keep_alive_ = req.keep_alive();
    http10_ = req.version() < 11;
    head_only_ = req.method() == bhttp::verb::head;
    if (header_parser_->is_done()) return Dispatch(std::string());
    auto expect = req[bhttp::field::expect];
    if (expect.size() == 12 && beast::iequals(expect, "100-continue") && !http10_) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      state_ = State::kWriting;
      ArmWrite();
      net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = Self()](const error_code& e, size_t) {
                         self->Disarm();
                         if (e || self->closed_) return self->CloseNow();
                         auto next = [&] { self->ReadBody(); };
                         self->Guarded(next);
                       });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    state_ = State::kBody;
    body_progress_at_ = std::chrono::steady_clock::now();
    body_stalled_ = false;
    body_parser_.emplace(std::move(*header_parser_));
    body_parser_->body_limit(route_->options.max_body_bytes);
    body_parser_->eager(true);
    body_parser_->get().body().memory = this;
    body_refusal_.clear();
    wire_bytes_ = 0;
    Arm(core_.limits.body_timeout, false);
    Feed<false>();
  }

  void OnBody() { Dispatch(std::move(body_parser_->get().body().text)); }

  // The request as handlers see it, from its header.
  std::shared_ptr<Request> MakeRequest(const bhttp::request_header<>& head) {
    auto req = std::make_shared<Request>();
    req->method = std::string(head.method_string());
    req->path = std::move(path_);
    std::string_view target(head.target().data(), head.target().size());
    size_t q = target.find('?');
    if (q != std::string_view::npos) req->raw_query = std::string(target.substr(q + 1));
    for (const auto& f : head) {
      req->headers.emplace(std::string(f.name_string()), std::string(f.value()));
    }
    req->remote_addr = remote_addr_;
    req->remote_port = remote_port_;
    return req;
  }

  void Dispatch(std::string body) {
    core_.registry.SetWaiting(this, false);
    state_ = State::kServing;
    std::shared_ptr<Request> req = std::move(request_);
    req->body = std::move(body);
    header_parser_.reset();
    body_parser_.reset();
    if (route_->options.on_io_thread) {
      ResponseWriter w;
      RunGuarded(w, *req);
      std::string rest = w.Finish();
      return Respond(w.status(), w.headers(), std::move(rest), false);
    }
    // A token in the body is known now.
    algoutils::ClientId client = req->body.empty() ? body_client_ : core_.ClientOfRequest(*req);
    algoutils::SharedBudget::Refusal refusal{};
    slot_ = core_.slots.Hold(client, 1, &refusal);
    if (!slot_) return Refuse(503, core_.slots.RefusalText(refusal) + ".");
    if (!core_.HoldAddressSpace()) {
      return Refuse(503, "The service is short of memory for another request; try again later.");
    }
    holds_address_space_ = true;
    handler_running_ = true;
    serving_fd_ = Socket().native_handle();
    bool taken = false;
    try {
      taken = core_.handlers->TrySubmit([self = Self(), req, client = std::move(client)] {
        ResponseWriter w(std::static_pointer_cast<ResponseStream>(self));
        {
          algoutils::ClientScope scope(client);
          self->RunGuarded(w, *req);
        }
        std::string rest = w.Finish();
        bool streamed = w.streamed();
        self->Post([self, status = w.status(), headers = w.headers(), rest = std::move(rest),
                    streamed]() mutable {
          self->handler_running_ = false;
          self->Respond(status, headers, std::move(rest), streamed);
        });
      });
    } catch (const std::bad_alloc&) {
    }
    if (!taken) {
      handler_running_ = false;
      Refuse(503, "The service cannot start a task for this request now; try again later.");
    }
  }

  void RunGuarded(ResponseWriter& w, const Request& req) {
    // The request's lines past its first few are counted, not written.
    const algoutils::log::RequestLines lines("HTTP " + algoutils::Excerpt(req.path, 200));
    try {
      route_->handler(w, req);
    } catch (const std::exception& e) {
      algoutils::log::ErrorNoThrow({"HTTP ", req.path, " request failed: ", e.what()});
      if (!w.streamed()) {
        w.SetStatus(500);
        (void)w.Finish();  // drops what the handler wrote
        try {
          w.Write(ErrorBody(std::string("The request failed: ") + e.what()));
        } catch (...) {
        }
      }
    } catch (...) {
      algoutils::log::ErrorNoThrow({"HTTP ", req.path, " request failed"});
      if (!w.streamed()) w.SetStatus(500);
    }
  }

  void Respond(int status, const std::map<std::string, std::string>& headers, std::string rest,
               bool streamed) {
    if (closed_ || abandoned_) return ReleaseRequest();
    state_ = State::kWriting;
    // Counted as finished while stopping only when the answer was made after
    // the stop began: an earlier answer whose write completes late is not one.
    const bool answered_while_stopping = core_.stopping.load();
    bool keep = keep_alive_ && !drain_ && !answered_while_stopping;
    out_.clear();
    if (!streamed) {
      out_ = AnswerHead(status, headers, rest.size(), keep, http10_);
      if (!head_only_) body_out_ = std::move(rest);
    } else if (http10_) {
      keep = false;  // the body ends with the connection
      if (!head_only_) body_out_ = std::move(rest);
    } else if (!head_only_) {
      AppendChunk(out_, rest);
      out_ += kLastChunk;
    }
    ArmWrite();
    std::array<net::const_buffer, 2> buffers{net::buffer(out_), net::buffer(body_out_)};
    net::async_write(stream_, buffers,
                     [self = Self(), keep, answered_while_stopping](const error_code& ec, size_t) {
      self->Disarm();
      Release(self->out_);
      Release(self->body_out_);
      if (ec || self->closed_) return self->CloseNow();
      if (answered_while_stopping) ++self->core_.answered_while_stopping;
      if (keep) {
        auto next = [&] { self->KeepAlive(); };
        return self->Guarded(next);
      }
      self->ReleaseRequest();
      // Nothing left unread: close at once; else linger so the answer is not
      // lost to a reset.
      error_code ignored;
      if (!kTls && self->buffer_.size() == 0 && self->Socket().available(ignored) == 0) {
        return self->CloseNow();
      }
      self->GracefulClose();
    });
  }

  // A connection kept alive after its answer. Connections fill the I/O
  // threads in order (PlaceConnection): a plain one moves to its thread once,
  // after its first answer has gone, so that a connection closed after one
  // answer (most clients open one per call) is served wholly by the thread
  // that accepted it, with no hand-over on the way to its answer. (HTTPS
  // connections are placed as they are accepted: the TLS stream cannot move.)
  void KeepAlive() {
    if constexpr (!kTls) {
      if (!placed_) {
        placed_ = true;
        if (MoveTo(PlacedThread())) return;
      }
    }
    NextRequest(false);
  }

  size_t PlacedThread() const { return PlaceOnIoThread(core_, io_thread_.load(), true); }

  // Moves the idle connection to that I/O thread and waits for its next
  // request there; false when it stays here.
  bool MoveTo(size_t thread) {
    if (thread == io_thread_.load() || thread >= core_.io_contexts.size() || !Socket().is_open()) return false;
    error_code ec;
    std::optional<tcp::socket> moved = MoveSocket(core_, Socket(), protocol_, thread, ec);
    if (!moved) {
      if (Socket().is_open()) return false;  // its handle stayed
      CloseNow();
      return true;
    }
    stream_ = std::move(*moved);
    core_.registry.Move(this, thread);
    io_thread_.store(thread);
    Post([self = Self()] { self->NextRequest(false); });
    return true;
  }

  void WritePart(int status, const std::map<std::string, std::string>& headers, std::string part,
                 const std::shared_ptr<SendWaiter>& waiter) {
    if (closed_ || abandoned_) return waiter->Set(false);
    std::string out;
    if (!head_sent_) {
      head_sent_ = true;
      out = AnswerHead(status, headers, std::nullopt, keep_alive_ && !http10_, http10_);
    }
    if (!head_only_) {
      if (http10_) {
        out += part;
      } else {
        AppendChunk(out, part);
      }
    }
    if (out.empty()) return waiter->Set(true);
    part_out_ = std::move(out);
    ArmWrite();
    net::async_write(stream_, net::buffer(part_out_),
                     [self = Self(), waiter](const error_code& ec, size_t) {
                       self->Disarm();
                       Release(self->part_out_);
                       if (ec || self->closed_) {
                         self->CloseNow();
                         return waiter->Set(false);
                       }
                       waiter->Set(true);
                     });
  }

  void RefuseOversizedHeader() {
    // A request line that alone passes the target limit is a long target.
    // Once the line is read the parser has taken it from the buffer.
    auto data = buffer_.data();
    std::string_view seen(static_cast<const char*>(data.data()), data.size());
    size_t line_end = std::min(seen.find("\r\n"), seen.size());
    if (header_parser_->get().target().empty() && line_end > kMaxTargetBytes) {
      return Refuse(414, "The request target is longer than " + std::to_string(kMaxTargetBytes) +
                             " bytes.");
    }
    Refuse(431, "The request header is larger than " +
                    std::to_string(core_.limits.max_header_bytes) + " bytes or has more than " +
                    std::to_string(core_.limits.max_header_fields) + " fields.");
  }

  void RefuseOversizedBody() {
    Refuse(413, "The request body is larger than " +
                    std::to_string(route_->options.max_body_bytes) +
                    " bytes, the most this route takes.");
  }

  // An {"ERROR":...} answer, then the connection closes.
  void Refuse(int status, const std::string& text) {
    core_.registry.SetWaiting(this, false);
    state_ = State::kWriting;
    header_parser_.reset();
    body_parser_.reset();
    body_out_ = ErrorBody(text);
    out_ = AnswerHead(status, {}, body_out_.size(), false, false);
    ArmWrite();
    std::array<net::const_buffer, 2> buffers{net::buffer(out_), net::buffer(body_out_)};
    net::async_write(stream_, buffers, [self = Self()](const error_code& ec, size_t) {
      self->Disarm();
      // A handler still running keeps its slot until it returns.
      if (!self->handler_running_) self->ReleaseRequest();
      if (ec || self->closed_) return self->CloseNow();
      self->GracefulClose();
    });
  }

  // Sends our end of the connection, then reads and drops what the client
  // still sends for a moment, so an answer is not lost to a reset caused by
  // unread input.
  void GracefulClose() {
    if (closed_) return;
    state_ = State::kClosing;
    core_.registry.SetWaiting(this, false);
    Arm(std::chrono::seconds(2), true);
    if constexpr (kTls) {
      stream_.async_shutdown([self = Self()](const error_code&) { self->CloseNow(); });
    } else {
      error_code ignored;
      Socket().shutdown(tcp::socket::shutdown_send, ignored);
      buffer_.consume(buffer_.size());
      Discard();
    }
  }

  void Discard() {
    stream_.async_read_some(buffer_.prepare(4096), [self = Self()](const error_code& ec, size_t n) {
      self->discarded_ += n;
      if (ec || self->closed_ || self->discarded_ > (1 << 20)) return self->CloseNow();
      self->Discard();
    });
  }

  void CloseNow() {
    if (closed_) return;
    closed_ = true;
    serving_fd_ = -1;
    state_ = State::kClosed;
    Disarm();
    error_code ignored;
    Socket().shutdown(tcp::socket::shutdown_both, ignored);
    Socket().close(ignored);
    core_.registry.Remove(this);
    if (!handler_running_) ReleaseRequest();
  }

  // The request's slot and body bytes, once its answer is done with.
  void ReleaseRequest() {
    slot_.Release();
    if (holds_address_space_) {
      core_.ReleaseAddressSpace();
      holds_address_space_ = false;
    }
    Give(body_held_ + small_held_);
    busy_ = false;
    head_sent_ = false;
  }

  FrontCore& core_;
  Stream stream_;
  // The I/O thread that serves it; changes once at most, on that thread.
  std::atomic<size_t> io_thread_;
  bool placed_ = false;
  tcp protocol_;
  SteadyTime deadline_ = SteadyTime::max();
  bool deadline_closes_ = false;
  bool watching_writes_ = false;
  std::optional<uint64_t> acked_;
  SteadyTime progress_at_{};
  SteadyTime next_progress_check_{};
  bool timed_out_ = false;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> header_parser_;
  std::optional<bhttp::request_parser<ArrivingBody>> body_parser_;
  const RouteEntry* route_ = nullptr;
  std::string path_;
  std::string remote_addr_;
  int remote_port_ = 0;
  State state_ = State::kIdle;
  bool closed_ = false;
  // The socket while a handler runs, for its look at it; -1 once closed.
  std::atomic<int> serving_fd_{-1};
  bool drain_ = false;
  bool keep_alive_ = false;
  bool http10_ = false;
  bool head_only_ = false;
  bool head_sent_ = false;
  bool holds_address_space_ = false;
  bool handler_running_ = false;
  bool abandoned_ = false;  // answered 504 while its handler still ran
  std::atomic<bool> busy_{false};
  std::shared_ptr<Request> request_;  // from its header until it is dispatched
  // The request's slot, and the body's memory, held for the client its
  // header named.
  algoutils::BudgetHold slot_;
  algoutils::ClientId body_client_;
  uint64_t body_held_ = 0;
  uint64_t small_held_ = 0;
  std::string body_refusal_;
  SteadyTime body_progress_at_{};
  bool body_stalled_ = false;
  size_t discarded_ = 0;
  size_t wire_bytes_ = 0;
  std::string out_;
  std::string body_out_;
  std::string part_out_;
};

}  // namespace

void OpenConnection(FrontCore& core, size_t io_thread, tcp::socket socket, const tcp::endpoint& peer,
                    net::ssl::context* tls) {
  if (tls != nullptr) {
    auto s = std::make_shared<Session<net::ssl::stream<tcp::socket>>>(core, io_thread, peer,
                                                                      std::move(socket), *tls);
    core.registry.Add(io_thread, s);
    s->Start();
  } else {
    auto s = std::make_shared<Session<tcp::socket>>(core, io_thread, peer, std::move(socket));
    core.registry.Add(io_thread, s);
    s->Start();
  }
}

}  // namespace zento::http::detail
