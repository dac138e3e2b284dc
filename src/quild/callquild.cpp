#include "quild/callquild.h"

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "quild/httpget.h"
#include "quild/servers.h"
#include "usage/usagefiles.h"

namespace quild {
namespace {

namespace log = algoutils::log;
using algoutils::Error;
using zento::http::EscapeQueryComponent;

constexpr const char* kReadLine = "Cannot read response from QUILD server.  Check the QUILD server.";

// "/segment/" for a microservice path (its slashes kept), "/" without one.
std::string PathPart(const std::string& microservice) {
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

algoutils::Result<std::string> QuildResultMessage(const std::string& answer, int getoptimal,
                                                  const std::string& producerid,
                                                  const std::string& vkey) {
  if (!IsJsonObject(answer)) return Error{"the answer is not a JSON object"};
  std::string text = answer;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  const size_t cut = getoptimal == 1 ? 9 : 1;
  if (text.size() <= cut) return Error{"the answer is too short"};
  text.resize(text.size() - cut);
  size_t last = text.find_last_not_of(" \t\r\n");
  if (last == std::string::npos || text[last] != '{') text += ',';
  text += "\"ProducerId\":" + algoutils::JsonQuote(producerid) +
          ",\"kafkakey\":" + algoutils::JsonQuote(vkey) + "}";
  if (!IsJsonObject(text)) return Error{"the answer does not end as a QUILD answer should"};
  return text;
}

std::string callquild(const std::string& inputdata, const std::string& quildtoken,
                      const std::string& topic, zento::http::ResponseWriter& w, int getoptimal,
                      const std::string& producerid, const std::string& algokey,
                      const zento::http::Request& r, const std::string& vkey) {
  log::Info("callquild");
  const std::vector<QuildServer> servers = ConfiguredServers();
  if (servers.empty()) {
    log::Error("callquild There are no QUILD servers listed in zento.env");
    return "";
  }
  const std::string op = getoptimal == 1 ? "getoptimal" : "hyperpredict";
  std::string params = EscapeQueryComponent(algokey) + ",";
  if (!inputdata.empty()) params += EscapeQueryComponent(inputdata) + ",";
  for (const QuildServer& s : servers) {
    // Everything but the token, which never reaches a log line.
    const std::string shown = s.host + ":" + std::to_string(s.port) + PathPart(s.microservice) +
                              "?" + op + "=" + params;
    log::Info("callquild QUILDURL - " + shown);
    GetOutcome got = HttpGet(shown + EscapeQueryComponent(quildtoken), QuildTimeout());
    if (got.kind == GetOutcome::Kind::kNoAnswer) {
      log::Error(std::string("callquild ") + kReadLine);
      log::Debug("callquild " + got.error);
      w.Write(kTryingBackup);
      continue;
    }
    algoutils::Result<std::string> message =
        got.kind == GetOutcome::Kind::kAnswered
            ? QuildResultMessage(got.body, getoptimal, producerid, vkey)
            : algoutils::Result<std::string>(Error{got.error});
    if (!message.ok()) {
      w.Write(kCannotRead);
      log::Error(std::string("callquild ") + kReadLine);
      log::Debug("callquild " + message.error());
      continue;
    }
    usage::StartWriteAccounting(topic, s.host, s.port,
                                s.microservice.empty() ? "na" : s.microservice,
                                static_cast<int64_t>(message->size()), r);
    return *message;
  }
  log::Error(std::string("callquild ") + kReadLine);
  w.Write(kCannotReachAll);
  return "";
}

std::string callquildlist(const std::string& hostport, const std::string& microservice,
                          const std::string& quildtoken, zento::http::ResponseWriter& w) {
  log::Info("callquildlist");
  if (hostport.empty()) return "";
  const std::string shown = hostport + PathPart(microservice) + "?listalgoinfo=";
  log::Info("callquildlist QUILDURL - " + shown);
  GetOutcome got = HttpGet(shown + EscapeQueryComponent(quildtoken), QuildTimeout());
  const std::string warn = "callquildlist Cannot read response from QUILD server.  Check the QUILD server";
  if (got.kind == GetOutcome::Kind::kNoAnswer) {
    log::Warn(warn);
    log::Debug("callquildlist " + got.error);
    w.Write(kCannotConnectUrl);
    return kCannotConnectUrl;
  }
  if (got.kind != GetOutcome::Kind::kAnswered || !IsJson(got.body)) {
    log::Warn(warn);
    log::Debug("callquildlist " + (got.error.empty() ? std::string("the answer is not JSON") : got.error));
    w.Write(kCannotRead);
    return kCannotConnectUrl;
  }
  return got.body;
}

}  // namespace quild
