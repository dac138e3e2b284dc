#pragma once
// The QUILD algorithm servers known to the service: a list read once at
// start-up from the configuration and only read afterwards.
#include <chrono>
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

std::chrono::seconds QuildTimeout();

}  // namespace quild
