/*
 * Runs the steps the request handlers share and keeps what they find out: Start fills the form
 * that Binder reads, and CheckToken fills the role and the client scope, which then lasts as long
 * as the Endpoint. The binding, topic and TLS checks keep nothing; they pass or write a refusal.
 * Two pieces of state reach beyond one request: the BUSY flag, shared by the whole process, and a
 * per-thread pointer that makes ChecksPassed stop a route before its work.
 */
#include "zento/endpoint.h"

#include "algoutils/errors.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/settings.h"
#include "algoutils/topicname.h"
#include "gentoken/gentoken.h"
#include "zento/clientaddress.h"
#include "zento/parameterbounds.h"

namespace zento {

namespace log = algoutils::log;

std::atomic<int> BUSY{0};

namespace {
// Null while the thread does real work. It is kept per thread so that a check on one thread leaves
// routes on the others running.
thread_local ChecksOnly* g_checks_only = nullptr;
}  // namespace

// Scopes nest: each keeps the one it replaces and the destructor puts it back, so they must end in
// reverse order on the thread that made them.
ChecksOnly::ChecksOnly() : outer_(g_checks_only) { g_checks_only = this; }
ChecksOnly::~ChecksOnly() { g_checks_only = outer_; }

bool Endpoint::ChecksPassed() {
  if (g_checks_only == nullptr) return true;
  g_checks_only->passed_ = true;
  return false;
}

std::string AdminOnlyAnswer(std::string_view action) {
  return ErrorObject("Only ZENTO administrators can " + std::string(action) +
                     ".  Contact your QUILD-ZENTO administrator to get a valid token.");
}

std::string TlsGuardAnswer() { return "{\"ERROR\": " + algoutils::JsonQuote(kTlsGuardText) + "}"; }

std::string ErrorObject(std::string_view text) {
  algoutils::OJson o;
  o["ERROR"] = std::string(text);
  return algoutils::DumpJson(o);
}

algoutils::ClientId ClientOfRequest(const http::Request& r) {
  // A token with no role counts as the address, so made-up tokens do not each become a client. The
  // prefixes `t:` and `a:` keep a digest and an address from being the same key.
  if (std::optional<std::string> token = r.FirstFormValue("zentotoken"); token && !token->empty()) {
    if (!gentoken::ZentotokenRole(*token).empty()) return {"t:" + gentoken::TokenDigest(*token), true};
  }
  return {"a:" + ClientAddress(r), false};
}

void setCors(http::ResponseWriter& w) {
  w.SetHeader("Access-Control-Allow-Origin", "*");
  w.SetHeader("Access-Control-Allow-Credentials", "true");
  w.SetHeader("Access-Control-Allow-Methods", "GET,HEAD,OPTIONS,POST,PUT");
  w.SetHeader("Access-Control-Allow-Headers",
              "Access-Control-Allow-Headers, Access-Control-Allow-Origin,Accept, X-Requested-With, "
              "Content-Type, Access-Control-Request-Method, Access-Control-Request-Headers");
}

namespace {

void LogRefusal(const RefusalLog& line) {
  switch (line.as) {
    case LogAs::kNothing: return;
    case LogAs::kError: log::Error(line.text); return;
    case LogAs::kErrorAndStream: algoutils::ReportError(line.text); return;
    case LogAs::kWarn: log::Warn(line.text); return;
    case LogAs::kInfo: log::Info(line.text); return;
  }
}

}  // namespace

// Request and writer are kept by reference and must outlive the Endpoint; the route is copied.
Endpoint::Endpoint(const RouteInfo& route, const http::Request& req, http::ResponseWriter& w)
    : route_(route), op_(route.name), req_(req), w_(w) {}

Endpoint::Endpoint(std::string op, const http::Request& req, http::ResponseWriter& w)
    : route_{"", "", TokenKind::kNone, false, "", {}, {}}, op_(std::move(op)), req_(req), w_(w) {}

bool Endpoint::Start() {
  log::Info(op_);
  // Set before the first possible refusal, so refusals carry the headers too.
  setCors(w_);
  auto form = req_.ParseForm();
  if (!form.ok()) {
    if (form.error().code == algoutils::BadRequestErrc::kOverLimit) {
      Refuse(form.error());
      return false;
    }
    w_.SetStatus(400);
    w_.Write(form.error().text + "\n");
    return false;
  }
  form_ = std::move(form).value();
  // Every value within its parameter's bound before any handler reads one.
  const algoutils::Status bounded = CheckParameters(form_);
  if (!bounded.ok()) {
    Refuse(bounded.error());
    return false;
  }
  return true;
}

void Endpoint::Refuse(const algoutils::Error& error) {
  w_.SetStatus(error.code == algoutils::BadRequestErrc::kOverLimit ? 413 : 400);
  Fail(error.text, error.text);
}

bool Endpoint::Bound(const ParamBinder& binder) {
  return Bound(binder.ok() ? algoutils::Status() : algoutils::Status(*binder.error()));
}

// Unlike Refuse, this answers in plain text, not as an ERROR object.
bool Endpoint::Bound(const algoutils::Status& bound) {
  if (bound.ok()) return true;
  w_.SetStatus(400);
  w_.Write(bound.error().text + "\n");
  algoutils::ReportError(op_ + " " + bound.error().text);
  return false;
}

bool Endpoint::TlsGuard(int64_t enabletls) {
  const auto& s = algoutils::settings();
  // Only the value 1 asks for TLS; 0 or 2 passes. The settings are tested for being empty, and the
  // files they name are not opened.
  if (enabletls != 1 ||
      (!s.SSL_CLIENT_CERT_FILE.empty() && !s.SSL_CLIENT_KEY_FILE.empty() &&
       !s.SSL_SERVER_CERT_FILE.empty())) {
    return true;
  }
  w_.Write(TlsGuardAnswer());
  algoutils::ReportError(op_ + " - " + std::string(kTlsGuardText) + ".");
  return false;
}

bool Endpoint::CheckToken(std::string_view token) {
  // On such a route the token is not looked at, role_ stays empty and client_ unset.
  if (route_.token == TokenKind::kNone) return true;
  role_ = gentoken::Checkzentotoken(token);
  if (role_.empty()) {
    w_.Write(kWrongTokenAnswer);
    LogRefusal(route_.wrong_token);
    return false;
  }
  // What is done from here on is done for the token's holder.
  client_.emplace(algoutils::ClientId{"t:" + gentoken::TokenDigest(token), true});
  // A valid token of another role has already set role_ and client_ when it is refused here.
  if (route_.token == TokenKind::kAdministrator && role_ != "admin") {
    w_.Write(AdminOnlyAnswer(route_.admin_action));
    LogRefusal(route_.user_token);
    return false;
  }
  return true;
}

bool Endpoint::CheckTopics(std::initializer_list<TopicParam> params) {
  for (const TopicParam& p : params) {
    if (p.value.empty()) continue;
    const algoutils::Status named =
        p.list ? algoutils::CheckTopicList(p.name, p.value, p.empty_items) : algoutils::CheckTopicName(p.name, p.value);
    if (!named.ok()) {
      Fail(named.error().text, named.error().text);
      return false;
    }
  }
  return true;
}

void Endpoint::SetBusy() {
  if (route_.busy) BUSY.store(1);
}

// The operation's name goes to the log only. No status is set here, so a caller that wants one
// sets it first, as Refuse does.
void Endpoint::Fail(std::string_view log_text, std::string_view answer_text) {
  algoutils::ReportError(op_ + " " + std::string(log_text));
  AnswerError(answer_text);
}

std::string Endpoint::client() const { return ReadUserIP(req_); }

}  // namespace zento
