#include "streamreader/clients.h"

#include <mutex>

#include "kafkaconsumer/consumer.h"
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

}  // namespace streamreader
