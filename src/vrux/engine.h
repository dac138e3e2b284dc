#pragma once
// The one transport to the VRUX engine: a GET on vruxhost:vruxport + path with
// the parameters form-encoded in the query (keys in byte order), a time-out
// capped by VRUXTIMEOUTSECONDS, a fresh libcurl handle per call, no redirects,
// http and https only. Nothing here logs a query value.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "algoutils/result.h"

namespace vrux {

// Seconds one engine call may take at most; also the time-out of a request
// that asks for none (0 or less).
inline constexpr const char* kTimeoutKey = "VRUXTIMEOUTSECONDS";
inline constexpr std::chrono::seconds kDefaultTimeoutCap{3600};

struct EngineCall {
  std::string host;   // vruxhost, with its scheme ("http://10.0.0.5")
  int64_t port = -1;  // vruxport
  std::string path;   // the engine operation, "/zentotraining"
  // A std::map keeps the keys in byte order, as the query writes them.
  std::map<std::string, std::string> params;
  int64_t timeout_seconds = 0;  // the request's `timeout`
};

// The answer of a call: the whole body of a 2xx answer. Errors:
// BadRequestErrc::kInvalidValue (a scheme, host or port that cannot make the
// address), and PeerErrc kNoAnswer (not sent, or no answer headers within the
// time-out), kBadStatus (not 2xx), kUnreadable (the body did not arrive whole
// within the time-out, or it is not the JSON object the caller asked for).
using EngineAnswer = algoutils::Result<std::string>;

// The time-out of one call: the requested seconds, or the cap when 0 or less
// or above it. The cap is VRUXTIMEOUTSECONDS (default 3600), read at each call.
std::chrono::seconds EngineTimeout(int64_t requested_seconds);

// The full address with its query, as the call sends it.
algoutils::Result<std::string> EngineAddress(const EngineCall& call);

// Sends the call. With `want_object` a body that is not a JSON object fails.
// Logs the two INFO lines about closing the call's connections.
EngineAnswer CallEngine(const EngineCall& call, bool want_object);

}  // namespace vrux
