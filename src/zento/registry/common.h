#pragma once
// What the registry handlers share: one registry call on "zento.db", the
// cluster address of a request and its administrator.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"
#include "kafkaproducer/admin.h"
#include "zentodb/opendb.h"
#include "zento/clusteraddress.h"
#include "zento/endpoint.h"

namespace zento::registry {

// The registry's answer to one operation on "zento.db". The error is the
// store's own failure (it could not be opened, a transaction failed); the
// registry then changed nothing that the answer could report.
algoutils::Result<zentodb::Answer> RegistryCall(const std::string& bkname, zentodb::Op operation,
                                                const std::string& request = "");

// {"ERROR":"Cannot open the registry - <reason>"}
std::string RegistryFailure(std::string_view reason);

// A registry error reply ("ERROR: Does not exist") as an ERROR object.
std::string ReplyAsError(std::string_view reply);

// The administrator of the cluster at the address ("host:port,..."), with the
// TLS client configuration for enabletls 1, else the plain one; an empty
// address or a cluster silent for 15 seconds is an error.
algoutils::Result<std::unique_ptr<kafkaproducer::ClusterAdmin>> OpenCluster(
    const std::string& address, int64_t enabletls);

using zento::ClusterAddress;
using zento::HostPortOrBootstrap;

}  // namespace zento::registry
