/*
 * Shared steps for request handlers: CORS headers, form parsing, parameter errors, TLS and token
 * checks, and JSON error answers. Start comes first, since it fills the form that later steps
 * read. Start, Bound, TlsGuard and CheckToken return false once they have written the answer
 * themselves, so the caller must then stop and write nothing more.
 */
#include "zento/http/endpoint.h"

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/settings.h"
#include "gentoken/gentoken.h"

namespace zento::http {

std::atomic<int> BUSY{0};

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

void setCors(ResponseWriter& w) {
  w.SetHeader("Access-Control-Allow-Origin", "*");
  w.SetHeader("Access-Control-Allow-Credentials", "true");
  w.SetHeader("Access-Control-Allow-Methods", "GET,HEAD,OPTIONS,POST,PUT");
  w.SetHeader("Access-Control-Allow-Headers",
              "Access-Control-Allow-Headers, Access-Control-Allow-Origin,Accept, X-Requested-With, "
              "Content-Type, Access-Control-Request-Method, Access-Control-Request-Headers");
}

Endpoint::Endpoint(std::string op, const Request& req, ResponseWriter& w)
    : op_(std::move(op)), req_(req), w_(w) {}

// CORS headers go on before parsing, so the 400 for a malformed form carries them too.
bool Endpoint::Start() {
  algoutils::log::Info(op_);
  setCors(w_);
  auto form = req_.ParseForm();
  if (!form.ok()) {
    w_.SetStatus(400);
    w_.Write(form.error() + "\n");
    return false;
  }
  form_ = std::move(form).value();
  return true;
}

bool Endpoint::Bound(const ParamBinder& binder) {
  if (binder.ok()) return true;
  w_.SetStatus(400);
  w_.Write(*binder.error() + "\n");
  algoutils::ReportError(op_ + " " + *binder.error());
  return false;
}

bool Endpoint::TlsGuard(int64_t enabletls) {
  const auto& s = algoutils::settings();
  // Only enabletls == 1 demands the three settings; 0 or 2 passes even when they are empty. The
  // test is for non-empty values, not for files that exist.
  if (enabletls != 1 ||
      (!s.SSL_CLIENT_CERT_FILE.empty() && !s.SSL_CLIENT_KEY_FILE.empty() &&
       !s.SSL_SERVER_CERT_FILE.empty())) {
    return true;
  }
  w_.Write(TlsGuardAnswer());
  algoutils::ReportError(op_ + " - " + std::string(kTlsGuardText) + ".");
  return false;
}

bool Endpoint::CheckToken(std::string_view token, TokenKind kind, std::string_view admin_action) {
  // These kinds skip the lookup, so role_ stays as it was.
  if (kind == TokenKind::kNone || kind == TokenKind::kThrough) return true;
  role_ = gentoken::Checkzentotoken(token);
  if (role_.empty()) {
    // Unlike Start and Bound, a refusal here sets no status; the client learns of it from the
    // body.
    w_.Write(kWrongTokenAnswer);
    algoutils::ReportError(op_ + " Token Error");
    return false;
  }
  if (kind == TokenKind::kAdministrator && role_ != "admin") {
    w_.Write(AdminOnlyAnswer(admin_action));
    algoutils::ReportError(op_ + " Only ZENTO administrators can " + std::string(admin_action));
    return false;
  }
  return true;
}

void Endpoint::SetBusy() { BUSY.store(1); }

// The two texts are separate so that the log can hold detail the client does not get.
void Endpoint::Fail(std::string_view log_text, std::string_view answer_text) {
  algoutils::ReportError(op_ + " " + std::string(log_text));
  AnswerError(answer_text);
}

}  // namespace zento::http
