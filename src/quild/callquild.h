#pragma once
// The three QUILD requests: prediction ("hyperpredict") and optimum
// ("getoptimal") over the configured servers with fail-over, and the
// algorithm list ("listalgoinfo") of one named server.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/result.h"
#include "quild/servers.h"

namespace quild {

inline constexpr const char* kCannotConnectUrl =
    R"({"ERROR":"Cannot connect to QUILD server.  Check your URL."})";
inline constexpr const char* kTryingBackup =
    R"({"ERROR":"Cannot connect to QUILD server.  ZENTO trying backup server."})";
inline constexpr const char* kCannotRead =
    R"({"ERROR":"Cannot read response from QUILD server.  Check the QUILD server."})";
inline constexpr const char* kCannotReachAll =
    R"({"ERROR":"Cannot reach QUILD servers.  Check addresses of Algorithm servers in your ZENTO.ENV file."})";

// What went wrong with the servers of one QUILD call, in the order they were
// tried. Each has its own ERROR object for the client (FailureAnswer).
enum class QuildFailure {
  kNoAnswer,       // a server did not answer: the next one is tried
  kUnreadable,     // a server's answer is not a QUILD answer
  kNoneReachable,  // every configured server failed (after their own failures), or none is configured
};
std::string_view FailureAnswer(QuildFailure failure);

struct QuildReply {
  std::vector<QuildFailure> failures;
  std::string message;  // the QUILD result message; "" when no server answered
  QuildServer server;   // the server that answered
  // The ERROR objects of the failures, joined, as the client is answered them.
  std::string FailureAnswers() const;
};

// The message a QUILD call makes of a server's answer; an error counts the
// answer as unreadable and the walk goes on.
using QuildMessageOf = std::function<algoutils::Result<std::string>(const std::string& answer)>;

// The walk every QUILD call over the configured servers shares: each server
// in list order, once, is sent GET host:port/[microservice/]?<query><token>
// (`query` already escaped, ending with the name the token goes under, which
// is escaped here) until an answer makes a message. Logs `op` + `url_prefix`
// + the address without the token. No configured server: no failures, no
// message. Accounts nothing.
QuildReply AskQuildServers(const std::string& op, const std::string& url_prefix,
                           const std::string& query, const std::string& quildtoken,
                           const QuildMessageOf& message_of);

// Asks the configured servers in list order, each once, for a prediction
// (getoptimal 0) or an optimum (getoptimal 1). The message is the answer less
// its last character (9 for an optimum) with "ProducerId" and "kafkakey"
// appended. An answer that is not a JSON object, or that does not make one,
// counts as unreadable. When accounting is on, the message's length is
// accounted as written to `topic` by `client`. No configured server: no
// message and the failure kNoneReachable.
QuildReply callquild(const std::string& inputdata, const std::string& quildtoken,
                     const std::string& topic, int getoptimal, const std::string& producerid,
                     const std::string& algokey, const std::string& client,
                     const std::string& vkey);

// The algorithm list of the server at `hostport` (scheme, host and port), as
// received. Errors (algoutils::PeerErrc): kNotConfigured for an empty address,
// kNoAnswer, or kUnreadable for an answer that is not JSON or not 2xx.
algoutils::Result<std::string> callquildlist(const std::string& hostport,
                                             const std::string& microservice,
                                             const std::string& quildtoken);
// The ERROR object for a failed list call: kCannotConnectUrl when the server
// did not answer, kCannotRead otherwise.
std::string_view ListFailureAnswer(const algoutils::Error& error);

// The QUILD result message of an answer: the answer less its last character
// (9 for an optimum) with `members` appended in their order. An answer that is
// not a JSON object, or that does not make one, is unreadable.
algoutils::Result<std::string> QuildResultMessage(const std::string& answer, int getoptimal,
                                                  const algoutils::OJson& members);
// With the members "ProducerId" and "kafkakey".
algoutils::Result<std::string> QuildResultMessage(const std::string& answer, int getoptimal,
                                                  const std::string& producerid,
                                                  const std::string& vkey);

}  // namespace quild
