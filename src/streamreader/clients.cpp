/*
 * Opens the Kafka clients of partition reads and rations how many are held at once. OpenReadClient
 * uses the opener set for the process, if there is one, and otherwise LeaseReadClient, which
 * leases from the cache and waits for the cluster when the client is new. ClientSlots admits reads
 * in ascending order, so every read has to call Take or Pass, or those behind it wait forever.
 */
#include "streamreader/clients.h"

#include <algorithm>
#include <mutex>

#include "kafkaconsumer/consumer.h"
#include "kafkaproducer/clientbudget.h"
#include "kafkaproducer/clientcache.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/clientconfig.h"

namespace streamreader {

namespace {
constexpr std::chrono::seconds kReachTimeout{10};
std::mutex g_mutex;
ReadClientOpener g_opener;
}  // namespace

void SetReadClientOpener(ReadClientOpener opener) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_opener = std::move(opener);
}

algoutils::Result<ReadClient> OpenReadClient(const std::string& kafkacluster, int enabletls) {
  // The opener is copied under the lock and called outside it, so a slow connection does not block
  // other reads or SetReadClientOpener.
  ReadClientOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    opener = g_opener;
  }
  if (opener) return opener(kafkacluster, enabletls);
  return LeaseReadClient(kafkacluster, enabletls);
}

algoutils::Result<ReadClient> LeaseReadClient(const std::string& kafkacluster, int enabletls) {
  auto lease = kafkaconsumer::LeasePartitionClient(kafkaproducer::SplitBrokers(kafkacluster),
                                                   *kafkaproducer::ConfigFor(enabletls));
  if (!lease.ok()) return lease.error();
  auto held = std::make_shared<kafkaproducer::ClientLease>(std::move(lease).value());
  // A new client on a cluster that cannot be reached fails here at once
  // instead of in every partition's offset query.
  if (!held->reused()) {
    algoutils::Status up = held->handle().WaitForCluster(kReachTimeout);
    if (!up.ok()) {
      held->Discard();
      return up.error();
    }
  }
  // The read holds the lease until its last user lets the client go.
  return ReadClient(held, &held->handle());
}

size_t ReadClientsAtOnce(const std::string& kafkacluster) {
  // With 20 threads a client, 256 / 20 gives 12 clients; with 300 the division gives 0, which the
  // clamp raises to 1.
  const size_t each = kafkaproducer::ClientThreads(std::max<size_t>(kafkaproducer::SplitBrokers(kafkacluster).size(), 1));
  return std::clamp<size_t>(kReadClientThreads / each, 1, kMostReadClients);
}

ClientSlots::ClientSlots(size_t slots, size_t reads) : free_(slots), done_(reads, false) {}

// next_ moves only over an unbroken run: with reads 0 and 2 marked it stays at 1, and marking 1
// takes it to 3.
void ClientSlots::Mark(size_t read) {
  if (read < done_.size()) done_[read] = true;
  while (next_ < done_.size() && done_[next_]) ++next_;
  changed_.notify_all();
}

void ClientSlots::Take(size_t read) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return next_ >= read && free_ > 0; });
  --free_;
  Mark(read);
}

void ClientSlots::Pass(size_t read) {
  std::lock_guard<std::mutex> lock(mutex_);
  Mark(read);
}

bool ClientSlots::TryTakeMore() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_ == 0) return false;
  --free_;
  return true;
}

void ClientSlots::Give(size_t slots) {
  if (slots == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  free_ += slots;
  // Waiters wait for different turns, so waking just one could pick a read that still cannot go.
  changed_.notify_all();
}

}  // namespace streamreader
