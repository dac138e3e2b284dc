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

}  // namespace zento
