#pragma once
// Texts the produce routes share.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/logstream.h"
#include "zento/http/response.h"
#include "zentodb/rights.h"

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

class Failures;

// Whether the producer id may write to the topic (the rights check, within
// the request's registrations of names the registry does not know); a
// refusal goes to `failures` with the ERROR line `op` + " Topic not active or
// deleted - " + topic (or, for a name not registered, why not). The
// registry's own lines of the check are counted into `quieted`, not written,
// when `quiet` (an item past the first few).
bool MayProduce(std::string_view op, const std::string& topic, const std::string& producerid,
                const std::string& cluster, int enabletls, zentodb::Registrations& registrations,
                Failures& failures, std::atomic<size_t>* quieted = nullptr, bool quiet = false);

// MayProduce for each topic of one request (producer id i for topic i,
// none past the list's end), the names the registry did not know then
// registered all at once, in one registry write, before anything is sent.
// Once the client has left (`w`) no further name is checked and nothing is
// registered: those names stay refused. True for each topic that may be
// written to.
std::vector<bool> MayProduceEach(std::string_view op, const std::vector<std::string>& topics,
                                 const std::vector<std::string>& producerids, const std::string& cluster,
                                 int enabletls, Failures& failures, const http::ResponseWriter& w);

// The items of a request's list as its log lines show them, "[a b c] 3": an
// excerpt of the items and their count.
std::string ListedForLog(const std::vector<std::string>& items);
std::string ListedForLog(const std::vector<std::string_view>& items);

}  // namespace zento::transport
