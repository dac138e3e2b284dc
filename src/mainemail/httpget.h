#pragma once
// The one plain HTTP(S) GET of the service's peer clients: no body, a fresh
// handle per call, a time-out for the whole call, http and https only,
// redirects not followed, HTTPS peers verified against the system's store.
#include <chrono>
#include <string>
#include <vector>

#include "algoutils/result.h"

namespace mainemail {

struct GetRequest {
  std::string url;
  std::chrono::milliseconds timeout{30000};
  std::vector<std::string> headers;  // "Name: value"
  // For calls that may run for an hour: TCP probes keep the connection open
  // through middleboxes, and the connection is not kept for another call.
  bool long_call = false;
};

// Larger answers are refused rather than held in memory.
inline constexpr size_t kMaxAnswerBytes = size_t{64} << 20;

// The body of a 2xx answer, read whole. Errors (algoutils::PeerErrc):
// kNoAnswer (could not connect, or no answer headers in time), kBadStatus
// ("HTTP status N" for a status other than 2xx), kUnreadable (a body that
// could not be read whole, or larger than kMaxAnswerBytes).
algoutils::Result<std::string> HttpGet(const GetRequest& request);

}  // namespace mainemail
