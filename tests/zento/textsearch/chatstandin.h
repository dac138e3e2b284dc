#pragma once
// A stand-in of the chat-completion service that records what it is asked.
#include <atomic>
#include <string>

#include "support/http.h"

namespace textsearchtest {

// Answers every request with a chat completion and counts them.
class ChatStandIn {
 public:
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/v1"; }
  int requests() const { return requests_; }

 private:
  std::atomic<int> requests_{0};
  testsupport::StandInServer server_{[this](const testsupport::StandInRequest&,
                                            testsupport::StandInAnswer& res) {
    ++requests_;
    res.content_type = "application/json";
    res.body = R"({"choices":[{"message":{"role":"assistant","content":"low"}}]})";
  }};
};

}  // namespace textsearchtest
