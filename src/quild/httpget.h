#pragma once
// One plain HTTP(S) GET without a body, with a time-out for the whole call.
// HTTPS peers are verified against the system's certificate store; redirects
// are not followed.
#include <chrono>
#include <string>

#include "algoutils/result.h"

namespace quild {

// The body of a 2xx answer, read whole. Errors (algoutils::PeerErrc):
// kNoAnswer (could not connect, or no answer in time), kBadStatus (a status
// other than 2xx), kUnreadable (an answer whose body could not be read).
algoutils::Result<std::string> HttpGet(const std::string& url, std::chrono::seconds timeout);

}  // namespace quild
