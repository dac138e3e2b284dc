#pragma once
// What the registry handlers share: one registry call on "zento.db" and the
// cluster address of a request.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algoutils/result.h"
#include "zento/endpoint.h"

namespace zento::registry {

// The registry's reply to one operation. The error is the store's own failure
// (it could not be opened, a transaction failed); the registry then changed
// nothing that the reply could report.
algoutils::Result<std::string> RegistryCall(const std::string& bkname, int operation,
                                            const std::string& request = "");

// {"ERROR":"Cannot open the registry - <reason>"}
std::string RegistryFailure(std::string_view reason);

// A registry error reply ("ERROR: Does not exist") as an ERROR object.
std::string ReplyAsError(std::string_view reply);

// brokerhost:brokerport when a host is given, else the bootstrap servers.
std::string ClusterAddress(const std::string& brokerhost, int64_t brokerport);

// The request's broker host and port, or, without a host, the bootstrap host
// and port of KAFKA_CONNECT_BOOTSTRAP_SERVERS.
std::pair<std::string, int64_t> HostPortOrBootstrap(const std::string& brokerhost,
                                                    int64_t brokerport);

// The items of a comma-separated list; empty items stay.
std::vector<std::string> SplitList(const std::string& text);

}  // namespace zento::registry
