/*
 * Names the client behind a request in two forms, one for accounting with the port and one for
 * budget shares without it. Both believe forwarding headers only when the connection's own address
 * is on the trusted list, and otherwise fall back to that address.
 */
#include "zento/clientaddress.h"

#include "algoutils/envfile.h"
#include "algoutils/textsplit.h"

namespace zento {
namespace {

bool TrustedProxy(const std::string& remote) {
  const std::string list = algoutils::EnvFileVariableQuiet(kTrustedProxiesKey);
  for (std::string_view item : algoutils::SplitText(list, ',')) {
    item = algoutils::TrimBlanks(item);
    if (!item.empty() && item == remote) return true;
  }
  return false;
}

}  // namespace

std::string ReadUserIP(const http::Request& r) {
  if (!r.remote_addr.empty() && TrustedProxy(r.remote_addr)) {
    std::string real = r.Header("X-Real-Ip");
    if (!real.empty()) return real;
    std::string forwarded = r.Header("X-Forwarded-For");
    if (!forwarded.empty()) return forwarded;
  }
  const std::string port = std::to_string(r.remote_port);
  // A colon marks an IPv6 address, which needs brackets to keep its port apart.
  if (r.remote_addr.find(':') != std::string::npos) return "[" + r.remote_addr + "]:" + port;
  return r.remote_addr + ":" + port;
}

std::string ClientAddress(const http::Request& r) {
  if (!r.remote_addr.empty() && TrustedProxy(r.remote_addr)) {
    const std::string real = r.Header("X-Real-Ip");
    if (std::string_view trimmed = algoutils::TrimBlanks(real); !trimmed.empty()) return std::string(trimmed);
    const std::string forwarded = r.Header("X-Forwarded-For");
    std::string_view first = algoutils::TrimBlanks(std::string_view(forwarded).substr(0, forwarded.find(',')));
    if (!first.empty()) return std::string(first);
  }
  return r.remote_addr;
}

}  // namespace zento
