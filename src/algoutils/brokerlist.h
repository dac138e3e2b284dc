#pragma once
// A list of Kafka broker addresses from outside (a request, a setting), bounded
// before a client library sees it: the Kafka library copies the whole list
// onto a thread's stack and starts a thread for every address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace algoutils {

inline constexpr size_t kMaxBrokerAddresses = 64;
inline constexpr size_t kMaxBrokerListBytes = 4096;

// One address: an optional "scheme://", a host (a name of letters, digits,
// '.', '_' and '-', at most 253 characters, or an IPv6 address in brackets)
// and an optional ":port" of 1 to 65535. Blanks around it are allowed.
bool IsBrokerAddress(std::string_view address);

// An address that names one broker exactly: no scheme, and a port.
bool IsBrokerHostPort(std::string_view address);

inline constexpr int64_t kDefaultBrokerPort = 9092;

// The ","-separated list with a port on every address, as a Kafka client
// takes it: an address that has its own port keeps it; one without takes
// `port`, or kDefaultBrokerPort when `port` is 0 or below (none given).
// Blanks around the addresses are dropped, empty items left out.
std::string BrokerListWithPorts(std::string_view list, int64_t port);

// The addresses of a ","-separated list: at most kMaxBrokerListBytes bytes
// (BadRequestErrc::kOverLimit, checked before anything else is looked at),
// at most kMaxBrokerAddresses addresses (kOverLimit), each one an address
// (kInvalidValue, quoting an excerpt of it). Each refusal names `param` and
// the limit.
Status CheckBrokerList(std::string_view param, std::string_view list);

}  // namespace algoutils
