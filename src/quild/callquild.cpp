/*
 * Sends prediction and listing requests to QUILD servers over HTTP and turns the answers into
 * messages. callquild builds the query and hands it to AskQuildServers, which tries the configured
 * servers in turn until one gives an answer that the caller's message function accepts; for
 * callquild that function is QuildResultMessage. Failures are gathered in the reply in the order
 * they happen, and FailureAnswers turns them into text. callquildlist stands apart: it asks one
 * given address and has no backup.
 */
#include "quild/callquild.h"

#include "algoutils/errors.h"
#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/urltext.h"
#include "mainemail/httpget.h"
#include "quild/servers.h"
#include "usage/usagefiles.h"

namespace quild {
namespace {

namespace log = algoutils::log;
using algoutils::Error;
using algoutils::EscapeQueryComponent;
using algoutils::PeerErrc;

// Logged alike for a silent server and an unreadable answer; the debug line that follows a
// server's failure tells which it was.
constexpr const char* kReadLine = "Cannot read response from QUILD server.  Check the QUILD server.";

// "/segment/" for a microservice path (its slashes kept), "/" without one.
std::string PathPart(const std::string& microservice) {
  // Segments are escaped one by one so that the slashes between them survive: "a b/c" becomes
  // "/a%20b/c/".
  if (microservice.empty()) return "/";
  std::string out = "/";
  size_t start = 0;
  while (true) {
    size_t slash = microservice.find('/', start);
    out += EscapeQueryComponent(microservice.substr(start, slash - start));
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  // A blank escaped as "+" means a plus sign in a path.
  for (size_t p = out.find('+'); p != std::string::npos; p = out.find('+', p)) {
    out.replace(p, 1, "%20");
  }
  return out + "/";
}

bool IsJson(const std::string& text) { return algoutils::ParseJson(text).ok(); }

bool IsJsonObject(const std::string& text) {
  auto parsed = algoutils::ParseJson(text);
  return parsed.ok() && parsed->is_object();
}

}  // namespace

// Works on the answer's text instead of rebuilding it from the parsed object, so the server's own
// key order and number forms stay as sent. The end is cut off, the members are added and the
// object is closed again: {"a":1} with a member b of 2 becomes {"a":1,"b":2} when getoptimal is
// not 1.
algoutils::Result<std::string> QuildResultMessage(const std::string& answer, int getoptimal,
                                                  const algoutils::OJson& members) {
  if (!IsJsonObject(answer)) return Error{PeerErrc::kUnreadable, "the answer is not a JSON object"};
  // Trailing blanks must go first, because the cut below counts characters from the closing brace.
  std::string text = answer;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  const size_t cut = getoptimal == 1 ? 9 : 1;
  if (text.size() <= cut) return Error{PeerErrc::kUnreadable, "the answer is too short"};
  text.resize(text.size() - cut);
  size_t last = text.find_last_not_of(" \t\r\n");
  // After cutting {} just "{" is left, and a comma before the first member would break the JSON.
  bool first = last != std::string::npos && text[last] == '{';
  for (const auto& [key, value] : members.items()) {
    if (!first) text += ',';
    first = false;
    text += algoutils::JsonQuote(key) + ":" + algoutils::DumpJson(value);
  }
  text += '}';
  // The cut goes by length, not by structure, so an answer with a different ending can leave
  // broken JSON; this check turns that into an error instead of a bad message.
  if (!IsJsonObject(text)) return Error{PeerErrc::kUnreadable, "the answer does not end as a QUILD answer should"};
  return text;
}

algoutils::Result<std::string> QuildResultMessage(const std::string& answer, int getoptimal,
                                                  const std::string& producerid,
                                                  const std::string& vkey) {
  algoutils::OJson members = algoutils::OJson::object();
  members["ProducerId"] = producerid;
  members["kafkakey"] = vkey;
  return QuildResultMessage(answer, getoptimal, members);
}

std::string_view FailureAnswer(QuildFailure failure) {
  switch (failure) {
    case QuildFailure::kNoAnswer: return kTryingBackup;
    case QuildFailure::kUnreadable: return kCannotRead;
    case QuildFailure::kNoneReachable: return kCannotReachAll;
  }
  // Reached by a value outside the enumerators; it reads as an unreadable answer.
  return kCannotRead;
}

// Joined in order without a separator. A silent server followed by an unreadable one gives
// kTryingBackup, kCannotRead and kCannotReachAll; no failures give "".
std::string QuildReply::FailureAnswers() const {
  std::string out;
  for (QuildFailure f : failures) out += FailureAnswer(f);
  return out;
}

std::string_view ListFailureAnswer(const algoutils::Error& error) {
  return error.code == PeerErrc::kNoAnswer ? kCannotConnectUrl : kCannotRead;
}

QuildReply AskQuildServers(const std::string& op, const std::string& url_prefix,
                           const std::string& query, const std::string& quildtoken,
                           const QuildMessageOf& message_of) {
  QuildReply reply;
  const std::vector<QuildServer> servers = ConfiguredServers();
  // Returns with neither message nor failure, so a caller that wants to report missing servers has
  // to check for them itself, as callquild does.
  if (servers.empty()) return reply;
  for (const QuildServer& s : servers) {
    // Everything but the token, which never reaches a log line.
    const std::string shown =
        s.host + ":" + std::to_string(s.port) + PathPart(s.microservice) + "?" + query;
    log::Info(op + url_prefix + algoutils::Excerpt(shown));
    // The token goes straight after the query, so `query` must already end with whatever separates
    // the two.
    auto got = mainemail::HttpGet({shown + EscapeQueryComponent(quildtoken), QuildTimeout()});
    if (!got.ok() && got.error().code == PeerErrc::kNoAnswer) {
      log::Error(op + " " + kReadLine);
      log::Debug(op + " " + got.error().text);
      reply.failures.push_back(QuildFailure::kNoAnswer);
      continue;
    }
    // Transport errors other than kNoAnswer join the errors of message_of here and are both
    // reported as kUnreadable.
    algoutils::Result<std::string> message =
        got.ok() ? message_of(*got) : algoutils::Result<std::string>(got.error());
    if (!message.ok()) {
      reply.failures.push_back(QuildFailure::kUnreadable);
      log::Error(op + " " + kReadLine);
      log::Debug(op + " " + message.error().text);
      continue;
    }
    reply.message = std::move(message).value();
    // Failures of servers tried earlier stay in the reply, so success shows in a non-empty
    // message, not in an empty failure list.
    reply.server = s;
    return reply;
  }
  log::Error(op + " " + kReadLine);
  // Comes after the entries of the single servers and marks that the whole list was used up.
  reply.failures.push_back(QuildFailure::kNoneReachable);
  return reply;
}

QuildReply callquild(const std::string& inputdata, const std::string& quildtoken,
                     const std::string& topic, int getoptimal, const std::string& producerid,
                     const std::string& algokey, const std::string& client,
                     const std::string& vkey) {
  log::Info("callquild");
  if (ConfiguredServers().empty()) {
    log::Error("callquild There are no QUILD servers listed in zento.env");
    // No server could answer: a failure the caller reports, like servers
    // that all failed.
    QuildReply none;
    none.failures.push_back(QuildFailure::kNoneReachable);
    return none;
  }
  // The trailing comma separates the token that AskQuildServers appends. Key k with data d gives
  // "hyperpredict=k,d,"; without data it is "hyperpredict=k,".
  std::string query = std::string(getoptimal == 1 ? "getoptimal" : "hyperpredict") + "=" +
                      EscapeQueryComponent(algokey) + ",";
  if (!inputdata.empty()) query += EscapeQueryComponent(inputdata) + ",";
  QuildReply reply = AskQuildServers(
      "callquild", " QUILDURL - ", query, quildtoken, [&](const std::string& answer) {
        return QuildResultMessage(answer, getoptimal, producerid, vkey);
      });
  // Usage is recorded for a successful call alone, under the server that answered and with the
  // size of the finished message, added members included.
  if (!reply.message.empty()) {
    const QuildServer& s = reply.server;
    usage::StartWriteAccounting(topic, s.host, s.port,
                                s.microservice.empty() ? "na" : s.microservice,
                                static_cast<int64_t>(reply.message.size()), client);
  }
  return reply;
}

algoutils::Result<std::string> callquildlist(const std::string& hostport,
                                             const std::string& microservice,
                                             const std::string& quildtoken) {
  log::Info("callquildlist");
  if (hostport.empty()) return Error{PeerErrc::kNotConfigured, "no QUILD server address"};
  const std::string shown = hostport + PathPart(microservice) + "?listalgoinfo=";
  log::Info("callquildlist QUILDURL - " + algoutils::Excerpt(shown));
  auto got = mainemail::HttpGet({shown + EscapeQueryComponent(quildtoken), QuildTimeout()});
  const std::string warn = "callquildlist Cannot read response from QUILD server.  Check the QUILD server";
  if (!got.ok()) {
    log::Warn(warn);
    log::Debug("callquildlist " + got.error().text);
    // kNoAnswer is passed on unchanged because ListFailureAnswer picks a different text for it;
    // other codes become kUnreadable.
    if (got.error().code == PeerErrc::kNoAnswer) return got.error();
    return Error{PeerErrc::kUnreadable, got.error().text};
  }
  // Any JSON value will do here, not just an object, and the text is returned as received.
  if (!IsJson(*got)) {
    log::Warn(warn);
    log::Debug("callquildlist the answer is not JSON");
    return Error{PeerErrc::kUnreadable, "the answer is not JSON"};
  }
  return std::move(got).value();
}

}  // namespace quild
