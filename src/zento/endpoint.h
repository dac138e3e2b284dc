#pragma once
// The shape every handler follows: log the operation, parse the form, set the
// CORS headers, bind the parameters, check the TLS guard and the token, set
// the busy flag, answer. Each step that refuses the request answers it itself
// and returns false, so a handler reads as a list of early returns. What a
// route's token and busy flag are comes from the route table.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "algoutils/clientshare.h"
#include "algoutils/result.h"
#include "zento/binder.h"
#include "zento/http/request.h"
#include "zento/http/response.h"
#include "zento/routetable.h"

namespace zento {

// BUSY: 0 at start, set to 1 by the routes marked busy and never cleared.
extern std::atomic<int> BUSY;

inline constexpr std::string_view kWrongTokenAnswer =
    R"({"ERROR":"Looks like you have the wrong token. Contact your QUILD-ZENTO administrator to get a valid token."})";
inline constexpr std::string_view kTlsGuardText =
    "You have enabled TLS (enabletls=1) yet some or all of the security configurations: "
    "SSL_CLIENT_CERT_FILE, SSL_CLIENT_KEY_FILE, SSL_SERVER_CERT_FILE in ZENTO.ENV are empty.  "
    "If using TLS then these keys must be filled in with proper certificates/key store files";

// {"ERROR":"Only ZENTO administrators can <action>.  Contact your QUILD-ZENTO
// administrator to get a valid token."}
std::string AdminOnlyAnswer(std::string_view action);
// {"ERROR": "...TLS..."} with the blank after the colon.
std::string TlsGuardAnswer();
// {"ERROR":text}, built by the JSON writer.
std::string ErrorObject(std::string_view text);

// A parameter that names Kafka topics: one name, or a comma-separated list
// of them (whose empty items pass when `empty_items`).
struct TopicParam {
  std::string_view name;
  std::string_view value;
  bool list = false;
  bool empty_items = false;
};

// The client of a request, for the shares of the service's budgets and the
// work done for it (algoutils::CurrentClient): its verified "zentotoken"
// (the body's before the query's, as handlers read it), else its address
// (ClientAddress).
algoutils::ClientId ClientOfRequest(const http::Request& r);

// The four CORS headers every endpoint sends.
void setCors(http::ResponseWriter& w);

// While one lives, the routes its thread calls only check their request: a
// route stops where it calls Endpoint::ChecksPassed(), and passed() tells
// whether it got there. A batch route checks this way, before its loop
// starts, what each of its runs will be given, so that a run that could only
// be refused is refused once instead of every pass.
class ChecksOnly {
 public:
  ChecksOnly();
  ~ChecksOnly();
  ChecksOnly(const ChecksOnly&) = delete;
  ChecksOnly& operator=(const ChecksOnly&) = delete;
  bool passed() const { return passed_; }

 private:
  friend class Endpoint;
  ChecksOnly* outer_;
  bool passed_ = false;
};

class Endpoint {
 public:
  Endpoint(const RouteInfo& route, const http::Request& req, http::ResponseWriter& w);
  // A route outside the table (tests): no token, no busy flag.
  Endpoint(std::string op, const http::Request& req, http::ResponseWriter& w);

  // Prints the operation's INFO line, parses the form, checks every value
  // against its parameter's bound (parameterbounds.h) and sets the CORS
  // headers. False when the form could not be parsed (answered 400) or holds
  // more than kMaxFormValues values, or a value is past its bound (answered
  // 413, or 400 for a broker address that does not parse, with an
  // {"ERROR":...} object that names the limit).
  bool Start();
  const http::FormValues& form() const { return form_; }
  ParamBinder Binder() const { return ParamBinder(form_); }
  // False when a value did not convert (answered 400 with the error).
  bool Bound(const ParamBinder& binder);
  bool Bound(const algoutils::Status& bound);
  // False when TLS was asked for while a certificate setting is empty.
  bool TlsGuard(int64_t enabletls);
  // False when the token does not give the role the route needs; the refusal
  // is answered and logged as the route table says.
  bool CheckToken(std::string_view token);
  const std::string& role() const { return role_; }
  // False when a value breaks Kafka's topic rule (algoutils/topicname.h),
  // checked before any Kafka call: the refusal, naming the rule, is answered
  // as an {"ERROR":...} object and logged. An empty value passes: each route
  // says what an empty one means.
  bool CheckTopics(std::initializer_list<TopicParam> params);
  // Sets BUSY when the route table marks the route busy.
  void SetBusy();
  // Called by a route once its checks have passed, before its work: false
  // while the calling thread only checks requests (ChecksOnly), and the route
  // then returns without doing anything.
  bool ChecksPassed();

  void Answer(std::string_view text) { w_.Write(text); }
  void AnswerError(std::string_view text) { w_.Write(ErrorObject(text)); }
  // ERROR line (and log-stream record) plus the {"ERROR":...} answer.
  void Fail(std::string_view log_text, std::string_view answer_text);

  const RouteInfo& route() const { return route_; }
  const std::string& op() const { return op_; }
  const http::Request& request() const { return req_; }
  http::ResponseWriter& writer() { return w_; }
  // The client address for usage accounting (ReadUserIP).
  std::string client() const;

 private:
  // Answers an input past its bound 413, one that does not parse 400, with
  // the error as the route's failure.
  void Refuse(const algoutils::Error& error);
  RouteInfo route_;
  std::string op_;
  const http::Request& req_;
  http::ResponseWriter& w_;
  http::FormValues form_;
  std::string role_;
  // The token's holder, once CheckToken verified it.
  std::optional<algoutils::ClientScope> client_;
};

}  // namespace zento
