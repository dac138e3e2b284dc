#pragma once
// What the registry handlers share: one registry call on "zento.db", the
// cluster address of a request, and the administrator-only token check with
// each route's own refusal text and log lines.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algoutils/result.h"
#include "zento/http/endpoint.h"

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

// How a route refuses a token that is not the administrator's. A log text
// left empty prints no line.
struct AdminRefusal {
  std::string_view action;  // "Only ZENTO administrators can <action>.  ..."
  std::string wrong_token_log;
  std::string user_log;
  bool log_stream = false;  // the ERROR lines also go to the log-stream topic
  bool as_info = false;     // the lines are INFO lines rather than ERROR lines
  bool user_as_warn = false;  // the user-role line is a WARN line
};

// True for the administrator token. Otherwise answers the wrong-token object
// (empty role) or the administrators-only object (any other role).
bool RequireAdmin(http::Endpoint& ep, std::string_view token, const AdminRefusal& refusal);

}  // namespace zento::registry
