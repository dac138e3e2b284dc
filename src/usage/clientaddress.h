#pragma once
// Who made a request, as usage accounting names it, and the file-name parts
// built from request values.
#include <string>
#include <string_view>

#include "zento/http/request.h"

namespace usage {

// Setting naming the reverse proxies (comma-separated addresses) whose
// forwarding headers are believed. Without it a client could charge its use
// to any address, or any file name, it likes.
inline constexpr const char* kTrustedProxiesKey = "TRUSTEDPROXIES";

// The client address: from a trusted proxy the header "X-Real-Ip" when not
// empty, else "X-Forwarded-For" when not empty; otherwise the connection's
// remote address with its port ("1.2.3.4:5678", "[::1]:5678").
std::string ReadUserIP(const zento::http::Request& r);

// The client part of a usage file name: the address up to its first ":" (the
// inside of the brackets for a bracketed IPv6 address), every character
// outside [A-Za-z0-9._-] replaced by "_", so the file stays in "zentologs".
std::string ClientPart(std::string_view address);

// A Kafka topic name: 1 to 249 characters of [A-Za-z0-9._-], not "." or "..".
bool IsTopicName(std::string_view name);

}  // namespace usage
