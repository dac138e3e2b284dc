#pragma once
// Who made a request, as usage accounting names it.
#include <string>

#include "zento/http/request.h"

namespace zento {

// Setting naming the reverse proxies (comma-separated addresses) whose
// forwarding headers are believed. Without it a client could charge its use
// to any address, or any file name, it likes.
inline constexpr const char* kTrustedProxiesKey = "TRUSTEDPROXIES";

// The client address: from a trusted proxy the header "X-Real-Ip" when not
// empty, else "X-Forwarded-For" when not empty; otherwise the connection's
// remote address with its port ("1.2.3.4:5678", "[::1]:5678").
std::string ReadUserIP(const http::Request& r);

// The client's address alone, as the shares of the service's budgets name a
// client without a verified token: from a trusted proxy "X-Real-Ip", else the
// first address of "X-Forwarded-For"; otherwise the connection's remote
// address, without its port (every connection of one host is one client).
std::string ClientAddress(const http::Request& r);

}  // namespace zento
