/*
 * Resolves a request's broker host and port, falling back to the configured bootstrap servers when
 * the host is empty. In that case the request's port is ignored too, even when it is set.
 */
#include "zento/clusteraddress.h"

#include "algoutils/brokerlist.h"
#include "algoutils/settings.h"
#include "zentodb/records.h"

namespace zento {

std::string ClusterAddress(const std::string& brokerhost, int64_t brokerport) {
  if (brokerhost.empty()) return algoutils::settings().KAFKA_CONNECT_BOOTSTRAP_SERVERS;
  return algoutils::BrokerListWithPorts(brokerhost, brokerport);
}

std::pair<std::string, int64_t> HostPortOrBootstrap(const std::string& brokerhost,
                                                    int64_t brokerport) {
  if (!brokerhost.empty()) return {brokerhost, brokerport};
  return zentodb::BootstrapHostPort(algoutils::settings().KAFKA_CONNECT_BOOTSTRAP_SERVERS);
}

}  // namespace zento
