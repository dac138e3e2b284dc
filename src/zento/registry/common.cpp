/*
 * Thin helpers that pass requests to the registry store, turn failures into error objects and open
 * a Kafka administrator for a request.
 */
#include "zento/registry/common.h"

#include "zentodb/opendb.h"
#include "zentodb/records.h"

namespace zento::registry {

algoutils::Result<zentodb::Answer> RegistryCall(const std::string& bkname, zentodb::Op operation,
                                                const std::string& request) {
  // The store file is fixed here; callers choose only the name, the operation and the request.
  return zentodb::Opendb(zentodb::kStoreFile, bkname, operation, request);
}

std::string RegistryFailure(std::string_view reason) {
  return ErrorObject("Cannot open the registry - " + std::string(reason));
}

std::string ReplyAsError(std::string_view reply) {
  constexpr std::string_view kPrefix = "ERROR: ";
  // Removed because the text is wrapped as an error again: "ERROR: Does not exist" becomes "Does
  // not exist". A bare prefix leaves nothing and gets the stock sentence.
  if (reply.starts_with(kPrefix)) reply.remove_prefix(kPrefix.size());
  return ErrorObject(reply.empty() ? std::string_view("The registry gave no answer") : reply);
}

algoutils::Result<std::unique_ptr<kafkaproducer::ClusterAdmin>> OpenCluster(
    const std::string& address, int64_t enabletls) {
  std::vector<std::string> brokers = kafkaproducer::SplitBrokers(address);
  if (brokers.empty()) return algoutils::Error{kafkaproducer::KafkaErrc::kNoBrokers, "no cluster address"};
  return kafkaproducer::ClusterAdmin::Open(brokers, *kafkaproducer::ConfigFor(enabletls == 1 ? 1 : 0),
                                           std::chrono::seconds(15));
}

}  // namespace zento::registry
