#pragma once
// Clients kept open between requests. Every administration request and every
// partition read used to open a client of its own, with its own threads and
// its own TLS and SASL handshakes; the cache hands out a client that an
// earlier request of the same cluster left idle instead. Clients are keyed by
// everything that makes them differ: their kind, the brokers and the library
// settings (TLS files, credentials, ...). A lease gives one user a client at
// a time; a client whose library reported a fatal error is closed rather
// than kept; idle clients are closed after a while.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algoutils/result.h"
#include "kafkaproducer/clientconfig.h"

namespace kafkaproducer {

class ClientCache;
class KafkaHandle;

// What a client is for: administration and producing, or partition reads.
enum class ClientKind { kProducer, kConsumer };

// One client, lent out until the lease ends.
class ClientLease {
 public:
  ClientLease(ClientLease&&) noexcept;
  ClientLease& operator=(ClientLease&&) noexcept;
  ~ClientLease();

  KafkaHandle& handle() const { return *handle_; }
  KafkaHandle* operator->() const { return handle_.get(); }
  // True when the client was left idle by an earlier lease.
  bool reused() const { return reused_; }
  // The client is not to be lent again (it could not reach its cluster): it
  // closes when the lease ends.
  void Discard() { discard_ = true; }

 private:
  friend class ClientCache;
  struct Pool;
  ClientLease(std::shared_ptr<Pool> pool, std::string key, std::unique_ptr<KafkaHandle> handle,
              bool kept, bool reused);
  void Return();

  std::shared_ptr<Pool> pool_;
  std::string key_;
  std::unique_ptr<KafkaHandle> handle_;
  bool kept_ = false;  // counted in the cache; false: closed when the lease ends
  bool reused_ = false;
  bool discard_ = false;
};

class ClientCache {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  struct Limits {
    size_t capacity = 16;                   // clients kept open at most, idle or lent out
    std::chrono::seconds idle_time{300};    // an idle client is closed after this long
    std::chrono::seconds sweep_every{30};   // how often idle clients are looked at; 0: never
  };

  explicit ClientCache(Limits limits, Now now = std::chrono::steady_clock::now);
  ~ClientCache();
  ClientCache(const ClientCache&) = delete;
  ClientCache& operator=(const ClientCache&) = delete;

  // A client of the kind for the brokers and the configuration (with `extra`
  // over it): an idle one with the same key, else a new one. A new client
  // past the capacity is still given but not kept: it closes when its lease
  // ends.
  algoutils::Result<ClientLease> Acquire(ClientKind kind, const std::vector<std::string>& brokers,
                                         const ClientConfig& config,
                                         const std::map<std::string, std::string>& extra = {});

  // Closes the idle clients whose idle time has passed (the sweeper's work).
  void CloseIdle();
  // Clients kept open (idle or lent out), and of those the idle ones.
  size_t open() const;
  size_t idle() const;

 private:
  std::shared_ptr<ClientLease::Pool> pool_;
  struct Sweeper;
  std::unique_ptr<Sweeper> sweeper_;
};

// The process's cache of clients for the clusters requests name.
ClientCache& SharedClients();
// Replaces it by one with other limits (capacity 0 keeps no client: every
// lease opens and closes its own). For benchmarks and tests, while no request
// runs.
void SetSharedClientLimits(ClientCache::Limits limits);

}  // namespace kafkaproducer
