/*
 * Keeps the state that the HTTP front's connections share and builds the text of their answers.
 * Each shard lists its open connections and, oldest first, those waiting; a connection is added,
 * switches in and out of waiting, may move to another shard, and is removed, with list changes
 * made under the shard's mutex. The shard sizes feed the choice of I/O thread. Admission rests on
 * budgets and on address-space shares, where a granted hold must be paired with a release. The
 * registry has to be resized before it is used, since shard numbers are reduced modulo the shard
 * count.
 */
#include "zento/http/frontcore.h"

#include <strings.h>

#include <unistd.h>

#include <cinttypes>
#include <algorithm>
#include <cstdio>

#include <boost/beast/http/status.hpp>

#include "algoutils/json.h"
#include "algoutils/mallocarenas.h"

namespace zento::http::detail {

// At least one shard is made even for zero, so the modulo in Add and Move never divides by zero.
void ConnectionRegistry::Resize(size_t shards) {
  shards_.clear();
  for (size_t i = 0; i < std::max<size_t>(shards, 1); ++i) shards_.push_back(std::make_unique<Shard>());
}

void ConnectionRegistry::Add(size_t shard, const std::shared_ptr<Connection>& c) {
  Shard& s = *shards_[shard % shards_.size()];
  std::lock_guard<std::mutex> lock(s.mutex);
  c->shard_ = shard % shards_.size();
  c->all_pos_ = s.all.insert(s.all.end(), c);
  // The list node is made once and kept by the connection; later switches between waiting and not
  // waiting only splice it, so they need no allocation and the stored iterators stay valid.
  if (c->waiting_entry_.empty()) c->waiting_entry_.push_back(c);
  c->registered_ = true;
  ++count_;
}

void ConnectionRegistry::Remove(Connection* c) {
  Shard& s = *shards_[c->shard_];
  std::lock_guard<std::mutex> lock(s.mutex);
  // A second call stops here: all_pos_ no longer points at an element after the erase, and count_
  // must drop only once.
  if (!c->registered_) return;
  s.all.erase(c->all_pos_);
  c->registered_ = false;
  --count_;
  if (c->waiting_) {
    c->waiting_entry_.splice(c->waiting_entry_.end(), s.waiting, c->waiting_pos_);
    c->waiting_ = false;
  }
}

void ConnectionRegistry::Move(Connection* c, size_t shard) {
  Shard& from = *shards_[c->shard_];
  Shard& to = *shards_[shard % shards_.size()];
  // Besides saving work, this keeps scoped_lock from being given the same mutex twice.
  if (&from == &to) return;
  // Takes both mutexes without deadlock, even when two connections move in opposite directions at
  // once.
  std::scoped_lock lock(from.mutex, to.mutex);
  if (!c->registered_) return;
  // Copied before the erase, which destroys the list element. The total in count_ does not change,
  // as the connection only changes lists.
  std::weak_ptr<Connection> entry = *c->all_pos_;
  from.all.erase(c->all_pos_);
  if (c->waiting_) {
    c->waiting_entry_.splice(c->waiting_entry_.end(), from.waiting, c->waiting_pos_);
    c->waiting_ = false;
  }
  c->shard_ = shard % shards_.size();
  c->all_pos_ = to.all.insert(to.all.end(), std::move(entry));
}

void ConnectionRegistry::SetWaiting(Connection* c, bool waiting) {
  Shard& s = *shards_[c->shard_];
  std::lock_guard<std::mutex> lock(s.mutex);
  // Setting the state it already has leaves waiting_since_ alone, so a repeated call does not cost
  // a connection its place in the queue.
  if (!c->registered_ || c->waiting_ == waiting) return;
  if (c->waiting_) {
    c->waiting_entry_.splice(c->waiting_entry_.end(), s.waiting, c->waiting_pos_);
    c->waiting_ = false;
  } else if (!c->waiting_entry_.empty()) {
    c->waiting_pos_ = c->waiting_entry_.begin();
    s.waiting.splice(s.waiting.end(), c->waiting_entry_, c->waiting_pos_);
    // Stamped under the same lock that appends the node, so each waiting list stays ordered by
    // time and its front is its oldest.
    c->waiting_since_ = std::chrono::steady_clock::now();
    c->waiting_ = true;
  }
}

// Works in two passes: the first locks one shard at a time and compares the fronts, the second
// locks the winner again and takes its front. With fronts waiting since 10, 7 and 9, the second
// shard wins. Another thread may change that shard between the passes, so the connection taken can
// differ from the one compared.
std::shared_ptr<Connection> ConnectionRegistry::TakeOldestWaiting() {
  for (;;) {
    // The oldest of each shard's oldest.
    Shard* oldest_shard = nullptr;
    SteadyTime oldest = SteadyTime::max();
    for (auto& shard : shards_) {
      std::lock_guard<std::mutex> lock(shard->mutex);
      while (!shard->waiting.empty() && shard->waiting.front().expired()) shard->waiting.pop_front();
      if (shard->waiting.empty()) continue;
      auto c = shard->waiting.front().lock();
      if (c && c->waiting_since_ < oldest) {
        oldest = c->waiting_since_;
        oldest_shard = shard.get();
      }
    }
    if (oldest_shard == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(oldest_shard->mutex);
    if (oldest_shard->waiting.empty()) continue;  // taken meanwhile: look again
    std::shared_ptr<Connection> c = oldest_shard->waiting.front().lock();
    if (!c) {
      oldest_shard->waiting.pop_front();
      continue;
    }
    // The node goes back to its connection, so no second caller can take it from the list; the
    // connection stays in the shard's list of open ones until Remove.
    c->waiting_entry_.splice(c->waiting_entry_.end(), oldest_shard->waiting, oldest_shard->waiting.begin());
    c->waiting_ = false;
    return c;
  }
}

// Shards are read one after another, so the result is no snapshot of a single moment. The shared
// pointers keep the connections alive while the caller walks them.
std::vector<std::shared_ptr<Connection>> ConnectionRegistry::All() const {
  std::vector<std::shared_ptr<Connection>> out;
  for (size_t i = 0; i < shards_.size(); ++i) {
    auto part = InShard(i);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::vector<size_t> ConnectionRegistry::ShardSizes() const {
  std::vector<size_t> out;
  out.reserve(shards_.size());
  for (const auto& s : shards_) {
    std::lock_guard<std::mutex> lock(s->mutex);
    out.push_back(s->all.size());
  }
  return out;
}

// With fill 4, open counts {4, 2, 0} give thread 1, the first below the fill. With {5, 4, 4} all
// are full and the fewest is 4: accepting thread 2 keeps the connection, while accepting thread 0
// passes it to thread 1.
size_t PlaceConnection(const std::vector<size_t>& open, size_t accepting, size_t fill) {
  if (open.empty()) return accepting;
  for (size_t i = 0; i < open.size(); ++i) {
    if (open[i] < fill) return i;
  }
  const size_t fewest = *std::min_element(open.begin(), open.end());
  if (accepting < open.size() && open[accepting] == fewest) return accepting;
  return static_cast<size_t>(std::find(open.begin(), open.end(), fewest) - open.begin());
}

size_t PlaceOnIoThread(const FrontCore& core, size_t here, bool counted_here) {
  std::vector<size_t> open = core.registry.ShardSizes();
  open.resize(core.io_active);  // threads that did not start take none
  // The connection must not count against its own thread, or it could be sent away from a thread
  // that is full only because of it. The test for zero keeps the unsigned count from wrapping.
  if (counted_here && here < open.size() && open[here] > 0) --open[here];
  return PlaceConnection(open, here, kConnectionsPerIoThreadFirst);
}

std::optional<boost::asio::ip::tcp::socket> MoveSocket(FrontCore& core, boost::asio::ip::tcp::socket& socket,
                                                      const boost::asio::ip::tcp& protocol, size_t thread,
                                                      boost::system::error_code& ec) {
  const int fd = socket.release(ec);
  if (ec) return std::nullopt;
  boost::asio::ip::tcp::socket moved(*core.io_contexts[thread]);
  moved.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return std::nullopt;
  }
  return moved;
}

// Unlike Add, this does not wrap the index: `shard` must be below the number of shards. Entries
// whose connection is already gone are skipped.
std::vector<std::shared_ptr<Connection>> ConnectionRegistry::InShard(size_t shard) const {
  const Shard& s = *shards_[shard];
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<std::shared_ptr<Connection>> out;
  out.reserve(s.all.size());
  for (const auto& w : s.all) {
    if (auto c = w.lock()) out.push_back(std::move(c));
  }
  return out;
}

const RouteEntry& FrontCore::Find(const std::string& path) const {
  auto it = routes.find(path);
  return it != routes.end() ? it->second : fallback;
}

// With max_requests 100 and no per-client setting, the slots get {100, 25, 12}. The floor of 1
// matters for small limits: 3 / 4 is 0 in integer division.
void FrontCore::SetBudgets() {
  const uint64_t per_client = limits.requests_per_client != 0 ? limits.requests_per_client : limits.max_requests / 4;
  slots.SetLimits({limits.max_requests, std::max<uint64_t>(per_client, 1), limits.max_requests / 8});
  bodies.SetLimits({limits.max_body_bytes_in_flight, std::max<uint64_t>(limits.max_body_bytes_in_flight / 4, 1),
                    limits.max_body_bytes_in_flight / 4});
  small_bodies.SetLimits({limits.small_body_bytes_in_flight, 0, 0});
}

algoutils::ClientId FrontCore::ClientOfRequest(const Request& request) const {
  if (client_of) return client_of(request);
  return {"a:" + request.remote_addr, false};
}

bool FrontCore::HoldAddressSpace() {
  if (address_space_limit == 0) return true;
  uint64_t pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%" SCNu64, &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  // What the allocator keeps mapped for reuse is room, not use: counted as
  // used, a burst would leave the service refusing every request for good.
  const uint64_t mapped = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t retained = algoutils::RetainedBytes();
  const uint64_t used = mapped > retained ? mapped - retained : 0;
  // The share is added before the test, so requests arriving together see each other's shares; a
  // refused one gives its share back below. With a limit of 1024 MiB and 800 MiB used, two
  // requests pass (928, then 992 MiB) and a third, at 1056, is refused.
  const uint64_t held = address_space_held.fetch_add(kAddressSpacePerRequest) + kAddressSpacePerRequest;
  // One more share stays free for the service itself.
  if (used + held + kAddressSpacePerRequest <= address_space_limit) return true;
  address_space_held.fetch_sub(kAddressSpacePerRequest);
  return false;
}

// Call once for each HoldAddressSpace that returned true, and not after a refusal, which has
// already given its share back.
void FrontCore::ReleaseAddressSpace() {
  if (address_space_limit != 0) address_space_held.fetch_sub(kAddressSpacePerRequest);
}


namespace {

// Headers that AnswerHead decides itself; a handler's own copy is dropped in any letter case, so
// the head cannot carry two conflicting lengths.
bool Ours(const std::string& name) {
  for (const char* n : {"Content-Type", "Content-Length", "Transfer-Encoding", "Connection",
                        "X-Content-Type-Options"}) {
    if (strcasecmp(name.c_str(), n) == 0) return true;
  }
  return false;
}

bool Printable(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace

std::string ErrorBody(std::string_view text) {
  return "{\"ERROR\":" + algoutils::JsonQuote(text) + "}";
}

std::string AnswerHead(int status, const std::map<std::string, std::string>& headers,
                       std::optional<size_t> content_length, bool keep_alive, bool http10) {
  namespace bhttp = boost::beast::http;
  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
  head.append(reason.data(), reason.size());
  head += "\r\n";
  for (const auto& [name, value] : headers) {
    // Names and values with line breaks would split the head.
    if (Ours(name) || !Printable(name) || !Printable(value)) continue;
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n";
  if (content_length) {
    head += "Content-Length: ";
    head += std::to_string(*content_length);
    head += "\r\n";
  } else if (!http10) {
    head += "Transfer-Encoding: chunked\r\n";
  }
  // HTTP/1.1 connections persist unless told otherwise and HTTP/1.0 ones close, so only the
  // departure from each default is written.
  if (!keep_alive) {
    head += "Connection: close\r\n";
  } else if (http10) {
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
  return head;
}

void AppendChunk(std::string& out, std::string_view part) {
  if (part.empty()) return;
  // Room for the 16 hex digits of a 64-bit size, the line break and the terminator. A part of 26
  // bytes is announced as 1a; the size leaves out the line break after the data.
  char size[24];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", part.size());
  out.append(size, static_cast<size_t>(n));
  out.append(part);
  out += "\r\n";
}

}  // namespace zento::http::detail
