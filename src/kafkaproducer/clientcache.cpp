#include "kafkaproducer/clientcache.h"

#include <openssl/sha.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "algoutils/logline.h"
#include "algoutils/threads.h"
#include "kafkaproducer/clientbudget.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/kafkaerror.h"

namespace kafkaproducer {

namespace {

using Clock = std::chrono::steady_clock;

// A digest of everything that makes a client differ, so that credentials in
// the settings are not kept a second time as map keys.
std::string KeyOf(rd_kafka_type_t type, const std::map<std::string, std::string>& properties) {
  std::string text = std::to_string(static_cast<int>(type));
  for (const auto& [name, value] : properties) {
    text += '\0' + name + '=' + value;
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace

struct ClientLease::Pool {
  struct Idle {
    std::string key;
    std::unique_ptr<KafkaHandle> handle;
    Clock::time_point since;
  };

  Pool(ClientCache::Limits l, ClientCache::Now n) : limits(l), now(std::move(n)) {}

  // Takes the idle clients whose time has passed out of the list; the caller
  // closes them after letting go of the lock.
  std::vector<std::unique_ptr<KafkaHandle>> TakeExpired() {
    std::vector<std::unique_ptr<KafkaHandle>> out;
    const Clock::time_point t = now();
    for (auto it = idle.begin(); it != idle.end();) {
      if (t - it->since >= limits.idle_time) {
        out.push_back(std::move(it->handle));
        it = idle.erase(it);
        --open;
      } else {
        ++it;
      }
    }
    return out;
  }

  const ClientCache::Limits limits;
  const ClientCache::Now now;
  std::mutex mutex;
  std::vector<Idle> idle;  // oldest first
  size_t open = 0;         // kept clients, idle or lent out
};

ClientLease::ClientLease(std::shared_ptr<Pool> pool, std::string key,
                         std::unique_ptr<KafkaHandle> handle, bool kept, bool reused)
    : pool_(std::move(pool)), key_(std::move(key)), handle_(std::move(handle)), kept_(kept),
      reused_(reused) {}

ClientLease::ClientLease(ClientLease&&) noexcept = default;

ClientLease& ClientLease::operator=(ClientLease&& other) noexcept {
  if (this != &other) {
    Return();
    pool_ = std::move(other.pool_);
    key_ = std::move(other.key_);
    handle_ = std::move(other.handle_);
    kept_ = other.kept_;
    reused_ = other.reused_;
    discard_ = other.discard_;
  }
  return *this;
}

ClientLease::~ClientLease() { Return(); }

void ClientLease::Return() {
  if (!handle_ || !pool_) return;
  std::unique_ptr<KafkaHandle> closing;
  {
    std::lock_guard<std::mutex> lock(pool_->mutex);
    // A client whose library gave up on the cluster, or that a library call
    // still holds, is not lent out again.
    if (kept_ && !discard_ && !handle_->stuck() && handle_->errors().Fatal().empty()) {
      pool_->idle.push_back({key_, std::move(handle_), pool_->now()});
    } else {
      if (kept_) --pool_->open;
      closing = std::move(handle_);
    }
  }
  pool_.reset();
  CloseInBackground(std::move(closing));
}

struct ClientCache::Sweeper {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;
};

ClientCache::ClientCache(Limits limits, Now now)
    : pool_(std::make_shared<ClientLease::Pool>(limits, std::move(now))) {
  if (limits.sweep_every.count() <= 0) return;
  sweeper_ = std::make_unique<Sweeper>();
  auto started = algoutils::TryStartThread([this, every = limits.sweep_every] {
    std::unique_lock<std::mutex> lock(sweeper_->mutex);
    while (!sweeper_->wake.wait_for(lock, every, [this] { return sweeper_->stopping; })) {
      lock.unlock();
      // A sweep that fails (no memory) is tried again at the next one.
      (void)algoutils::RunCatchingAll([this] { CloseIdle(); }, "ClientCache sweep");
      lock.lock();
    }
  }, "ClientCache sweeper");
  if (!started.ok()) {
    // Idle clients then stay open until a request reuses them.
    algoutils::log::Error("ClientCache no sweeper for idle clients: " + started.error().text);
    sweeper_.reset();
    return;
  }
  sweeper_->thread = std::move(*started);
}

ClientCache::~ClientCache() {
  if (sweeper_) {
    {
      std::lock_guard<std::mutex> lock(sweeper_->mutex);
      sweeper_->stopping = true;
    }
    sweeper_->wake.notify_all();
    sweeper_->thread.join();
  }
  std::vector<ClientLease::Pool::Idle> closing;
  std::lock_guard<std::mutex> lock(pool_->mutex);
  pool_->open -= pool_->idle.size();
  closing.swap(pool_->idle);
}

algoutils::Result<ClientLease> ClientCache::Acquire(
    ClientKind kind, const std::vector<std::string>& brokers, const ClientConfig& config,
    const std::map<std::string, std::string>& extra) {
  const rd_kafka_type_t type = kind == ClientKind::kConsumer ? RD_KAFKA_CONSUMER : RD_KAFKA_PRODUCER;
  auto properties = ClientProperties(brokers, config, extra);
  if (!properties.ok()) return properties.error();
  std::string key = KeyOf(type, *properties);

  std::vector<std::unique_ptr<KafkaHandle>> closing;
  bool kept = false;
  {
    std::lock_guard<std::mutex> lock(pool_->mutex);
    closing = pool_->TakeExpired();
    // The client left idle last is the one most likely still connected.
    for (auto it = pool_->idle.rbegin(); it != pool_->idle.rend(); ++it) {
      if (it->key != key) continue;
      std::unique_ptr<KafkaHandle> handle = std::move(it->handle);
      pool_->idle.erase(std::next(it).base());
      return ClientLease(pool_, std::move(key), std::move(handle), true, true);
    }
    // Full: the client idle longest makes room.
    if (pool_->open >= pool_->limits.capacity && !pool_->idle.empty()) {
      closing.push_back(std::move(pool_->idle.front().handle));
      pool_->idle.erase(pool_->idle.begin());
      --pool_->open;
    }
    kept = pool_->open < pool_->limits.capacity;
    if (kept) ++pool_->open;
  }
  for (auto& c : closing) CloseInBackground(std::move(c));  // closing a client can take a while

  auto handle = KafkaHandle::FromProperties(type, *properties);
  if (!handle.ok() && handle.error().code == KafkaErrc::kOverBudget) {
    // Idle clients hold threads that a client in use needs more: those whose
    // closing makes room for this one (this client's own for its share, any
    // for the total), not others' for a share this client has spent.
    const size_t threads = ClientThreads(std::max<size_t>(brokers.size(), 1));
    std::vector<ClientLease::Pool::Idle> idle;
    {
      std::lock_guard<std::mutex> lock(pool_->mutex);
      for (auto it = pool_->idle.begin(); it != pool_->idle.end();) {
        if (ClosingMakesRoom(it->handle->counted_for(), threads)) {
          idle.push_back(std::move(*it));
          it = pool_->idle.erase(it);
          --pool_->open;
        } else {
          ++it;
        }
      }
    }
    if (!idle.empty()) {
      idle.clear();  // closed here: their threads must be given back first
      handle = KafkaHandle::FromProperties(type, *properties);
    }
  }
  if (!handle.ok()) {
    if (kept) {
      std::lock_guard<std::mutex> lock(pool_->mutex);
      --pool_->open;
    }
    return handle.error();
  }
  return ClientLease(pool_, std::move(key), std::move(handle).value(), kept, false);
}

void ClientCache::CloseIdle() {
  std::vector<std::unique_ptr<KafkaHandle>> closing;
  std::lock_guard<std::mutex> lock(pool_->mutex);
  closing = pool_->TakeExpired();
}

size_t ClientCache::open() const {
  std::lock_guard<std::mutex> lock(pool_->mutex);
  return pool_->open;
}

size_t ClientCache::idle() const {
  std::lock_guard<std::mutex> lock(pool_->mutex);
  return pool_->idle.size();
}

namespace {

// Never destroyed: leases may still be returned by tasks ending at exit.
ClientCache*& SharedSlot() {
  static ClientCache* cache = new ClientCache(ClientCache::Limits{});
  return cache;
}

}  // namespace

ClientCache& SharedClients() { return *SharedSlot(); }

void SetSharedClientLimits(ClientCache::Limits limits) {
  delete SharedSlot();
  SharedSlot() = new ClientCache(limits);
}

}  // namespace kafkaproducer
