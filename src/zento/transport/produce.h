#pragma once
// Texts the produce routes share.
#include <cstddef>
#include <string>
#include <vector>

#include "algoutils/logstream.h"

namespace zento::transport {

// Answered for a send that failed or was not confirmed.
inline constexpr const char* kSendTimeoutText =
    "ZENTO timed out because Kafka did not respond in a timely manner.  Your message may not be "
    "written.  You may want to increade the DELAY parameter to ensure you give Kafka enough time "
    "to process message.";

// The answer text of a failed send to the topic: the text above and the
// cause the client library gave (an unknown topic, a refused login, a message
// too large, a time-out), which the text alone does not say.
std::string SendFailureText(const std::string& topic, const algoutils::SendOutcome& sent);

// Sender tasks of one request that run at once.
inline constexpr size_t kSendWorkers = 16;

// The refusal of a topic by the rights check.
std::string RefusalText(const std::string& topic, const std::string& producerid);

// The items of a request's list as its log lines show them, "[a b c] 3": an
// excerpt of the items and their count.
std::string ListedForLog(const std::vector<std::string>& items);

}  // namespace zento::transport
