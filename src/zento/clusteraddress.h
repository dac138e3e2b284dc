#pragma once
// The Kafka cluster a request names.
#include <cstdint>
#include <string>
#include <utility>

namespace zento {

// The brokers of `brokerhost` (one address or a list), each with its own port
// or else `brokerport` (9092 when that is 0 or below); without a host the
// bootstrap servers.
std::string ClusterAddress(const std::string& brokerhost, int64_t brokerport);

// The request's broker host and port, or, without a host, the bootstrap host
// and port of KAFKA_CONNECT_BOOTSTRAP_SERVERS (as registry records store them).
std::pair<std::string, int64_t> HostPortOrBootstrap(const std::string& brokerhost,
                                                    int64_t brokerport);

}  // namespace zento
