#include "streamreader/clients.h"

#include <mutex>

#include "kafkaconsumer/consumer.h"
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
  auto client = kafkaconsumer::OpenPartitionClient(kafkaproducer::SplitBrokers(kafkacluster),
                                                   kafkaproducer::ConfigFor(enabletls));
  if (!client.ok()) return client.error();
  // A cluster that cannot be reached fails here at once instead of in every
  // partition's offset query.
  algoutils::Status up = client.value()->WaitForCluster(kReachTimeout);
  if (!up.ok()) return up.error();
  return ReadClient(std::move(client.value()));
}

}  // namespace streamreader
