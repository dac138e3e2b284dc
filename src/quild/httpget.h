#pragma once
// One plain HTTP(S) GET without a body, with a time-out for the whole call.
// HTTPS peers are verified against the system's certificate store; redirects
// are not followed.
#include <chrono>
#include <string>

namespace quild {

struct GetOutcome {
  enum class Kind {
    kAnswered,    // a 2xx answer, body read whole
    kNoAnswer,    // could not connect, or no answer arrived in time
    kUnreadable,  // an answer came but its body could not be read, or its status was not 2xx
  };
  Kind kind = Kind::kNoAnswer;
  long status = 0;
  std::string body;
  std::string error;  // what went wrong, for the log
};

GetOutcome HttpGet(const std::string& url, std::chrono::seconds timeout);

}  // namespace quild
