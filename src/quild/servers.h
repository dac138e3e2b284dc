#pragma once
// The QUILD algorithm servers known to the service: a list read once at
// start-up from the configuration and only read afterwards.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quild {

inline constexpr const char* kNoServers = "No QUILD servers found";
// Seconds one QUILD call may take (default 30, at most 600).
inline constexpr const char* kTimeoutKey = "QUILDTIMEOUTSECONDS";

// Reads QUILD_ALGORITHM_SERVER, _PORT, _MICROSERVICE, then the same keys with
// the numbers 1, 2, ... 10000 after "SERVER", stopping at the first missing
// host. Each entry is "host,port,microservice" ("na" for no microservice);
// with no first host the list is the single entry "No QUILD servers found".
// Also reads the call time-out. Cannot fail.
void getquildservers();

// A copy of the list (entries as read).
std::vector<std::string> quildservers();

// One entry of the list: the host with its scheme, the port (0 when not a
// number) and the microservice ("" for "na").
struct QuildServer {
  std::string host;
  int port = 0;
  std::string microservice;
};
QuildServer ParseServerEntry(const std::string& entry);

// The servers of the list in order; empty when only the placeholder is there.
std::vector<QuildServer> ConfiguredServers();

// The configured server at `host` (with its scheme) and `port`; with a
// microservice given, it must be that server's too. None when the list has no
// such server. A request that names a QUILD server is held to this list: the
// service sends its callers' QUILD tokens, and takes answers it acts on, only
// from servers its operator configured.
std::optional<QuildServer> ConfiguredServer(const std::string& host, int64_t port,
                                            const std::string& microservice);
// "QUILD server <host>:<port> is not one of the configured QUILD servers",
// the host as an excerpt.
std::string NotConfiguredText(const std::string& host, int64_t port);

std::chrono::seconds QuildTimeout();

}  // namespace quild
