/*
 * Opens a ticket with two HTTPS posts to one URL, first a login form and then the form of the
 * alert row. Servicenowpost checks the settings and encodes the ticket body before it creates a
 * TicketClient, then uses that one client for both posts so the session carries over. Each post
 * gives back an HTTP status, which is judged by a looser rule for the login than for the ticket.
 * The time-outs are process-wide and are read when a client opens.
 */
#include "mainemail/servicenow.h"

#include <atomic>
#include <cctype>

#include "algoutils/envfile.h"
#include "algoutils/errors.h"
#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "mainemail/curlhandle.h"
#include "mainemail/mailerror.h"
#include "mainemail/mailsettings.h"

namespace mainemail {
namespace {

using algoutils::Error;
namespace log = algoutils::log;

// Atomic so that SetTicketTimeouts may run while another thread opens a client. The two values are
// loaded one after the other, so a client opened during a change can get one old and one new
// value; a client already open keeps what it has.
std::atomic<long> g_connect_timeout_ms{10'000};
std::atomic<long> g_exchange_timeout_ms{60'000};

// The most of a ticket answer kept: it is quoted in a log line and returned
// to the alert check, never needed whole.
constexpr size_t kMaxTicketAnswerBytes = size_t{1} << 20;

// One client for the login and the post: its cookie engine keeps the session
// cookie of the login for the post.
class TicketClient {
 public:
  // Must return true before Post is called. The options set here stay on the handle and so hold
  // for both posts; Post sets only what differs between them.
  bool Open(const std::string& ca_file) {
    if (!curl_.valid()) return false;
    CURL* h = curl_.get();
    // Setting this option is what switches libcurl's cookie engine on. Without it the cookie of
    // the login answer would be dropped and the second post would arrive without a session.
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    // Holds the handle itself to https, on top of the IsHttpsUrl check made by Servicenowpost.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are never followed: a 307 would carry the login form, and
    // with it the password, to whatever host the answer names.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, g_connect_timeout_ms.load());
    // This limit covers one whole transfer, connecting included. Login and ticket each get their
    // own, so with the default of 60 seconds both together can take up to two minutes.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, g_exchange_timeout_ms.load());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    CollectBody(h, sink_);
    return true;
  }

  // Posts the body; the value is the HTTP status, the error the transport's.
  algoutils::Result<long> Post(const std::string& url, const std::string& body,
                               const std::string& content_type) {
    CURL* h = curl_.get();
    CurlSlist headers;
    // "Expect:" without a value removes the header libcurl may add to larger posts, which would
    // make it wait for a "100 Continue" before sending the body.
    if (!AppendAll(headers, {"Content-Type: " + content_type, "Expect:"})) {
      return Error{std::make_error_code(std::errc::not_enough_memory), "out of memory"};
    }
    // The sink is shared by both posts. Without this reset the ticket's answer would be appended
    // to the login's, and an old too_large mark could explain a later failure wrongly.
    sink_.body.clear();
    sink_.too_large = false;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // The explicit size makes libcurl send the body by length, not up to a first zero byte.
    // POSTFIELDS is not copied, so body has to stay alive until the transfer is done.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    CURLcode code = curl_easy_perform(h);
    // The header list is freed when this method returns, while the handle lives on for the next
    // post, so the handle must let go of it first.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    // Tested before the general failure, since an answer over the limit also ends the transfer
    // with a curl error and would otherwise be reported as no answer.
    if (code != CURLE_OK && sink_.too_large) {
      return Error{algoutils::PeerErrc::kUnreadable,
                   "the answer is longer than " + std::to_string(kMaxTicketAnswerBytes) + " bytes"};
    }
    if (code != CURLE_OK) return Error{algoutils::PeerErrc::kNoAnswer, curl_.ErrorText(code)};
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  const std::string& body() const { return sink_.body; }

 private:
  CurlEasy curl_;
  BodySink sink_{kMaxTicketAnswerBytes};
};

// The rule for the ticket post. A 302 fails here though IsLoginAccepted takes it: redirects are
// not followed, so such an answer does not show that the ticket was taken.
bool IsSuccess(long status) { return status >= 200 && status < 300; }
// A form login often answers with a redirect to the start page; the session
// cookie comes with that answer.
bool IsLoginAccepted(long status) { return status >= 200 && status < 400; }

// Splits a failure in two: the log gets the detailed line, the caller the shorter result. A
// refused login is logged with its HTTP status but returned as "Cannot authenticate login".
Error Fail(std::error_code code, const std::string& line, const std::string& result) {
  log::Error("servicenowpost " + line);
  return Error{code, result};
}

}  // namespace

void SetTicketTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds exchange) {
  // The values are stored unchecked. libcurl takes a total time-out of 0 as no limit at all.
  g_connect_timeout_ms.store(static_cast<long>(connect.count()));
  g_exchange_timeout_ms.store(static_cast<long>(exchange.count()));
}

bool IsHttpsUrl(const std::string& url) {
  CurlUrl parsed(curl_url());
  // Parsed without a default scheme, so text such as "host/path" fails here and does not count as
  // https.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  std::string text(scheme);
  // The string from curl_url_get belongs to the caller. It is copied into text first because it is
  // gone after this call.
  curl_free(scheme);
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text == "https";
}

algoutils::Result<std::string> Servicenowpost(const std::string& snurl, const std::string& msg,
                                              const std::string& types,
                                              const std::string& /*dashurl*/) {
  // Everything that can be checked without the server first, so a bad
  // setting never leaves a login without its ticket.
  if (!IsHttpsUrl(snurl)) {
    const std::string text = "the ServiceNow URL must be an https URL";
    return Fail(MailErrc::kNotConfigured, "- " + text, text);
  }
  const MailCredentials credentials = Credentials();
  if (credentials.SERVICE_USERNAME.empty() || credentials.SERVICE_PASSWORD.empty()) {
    return Fail(MailErrc::kNotConfigured, "Cannot authenticate login - SERVICE_USERNAME and SERVICE_PASSWORD are not set",
                "Cannot authenticate login");
  }
  auto form = BuildTicketForm(msg, types, algoutils::EnvFileVariable("SERVICE_FORM_FIELDS"),
                              algoutils::EnvFileVariable("SERVICE_ASSIGNEE"));
  if (!form.ok()) return Fail(form.error().code, "- " + form.error().text, form.error().text);
  std::string content_type = algoutils::EnvFileVariable("SERVICE_CONTENTTYPE");
  // The same text later picks the encoding and becomes the Content-Type header of the ticket post,
  // so the default must be filled in before both.
  if (content_type.empty()) content_type = "application/json";
  auto body = EncodeTicketBody(*form, content_type);
  if (!body.ok()) return Fail(body.error().code, "- " + body.error().text, body.error().text);

  TicketClient client;
  if (!client.Open(algoutils::EnvFileVariable(kServiceCaFileKey))) {
    return Fail(MailErrc::kDeliveryFailed, "Cannot authenticate login - cannot create an HTTP client",
                "Cannot authenticate login");
  }
  const std::string login = EncodeForm(TicketForm{{"password", credentials.SERVICE_PASSWORD},
                                                  {"username", credentials.SERVICE_USERNAME}});
  auto login_status = client.Post(snurl, login, "application/x-www-form-urlencoded");
  if (!login_status.ok()) {
    return Fail(login_status.error().code, "Cannot authenticate login - " + login_status.error().text,
                "Cannot authenticate login");
  }
  if (!IsLoginAccepted(*login_status)) {
    return Fail(algoutils::PeerErrc::kBadStatus, "Cannot authenticate login - HTTP status " + std::to_string(*login_status),
                "Cannot authenticate login");
  }

  auto post_status = client.Post(snurl, *body, content_type);
  if (!post_status.ok()) {
    return Fail(post_status.error().code, "Cannot post form - " + post_status.error().text,
                "Cannot post form");
  }
  if (!IsSuccess(*post_status)) {
    const std::string text = "Cannot post form - HTTP status " + std::to_string(*post_status);
    // Logged directly and not through Fail, because this line also quotes the server's answer,
    // which the returned text leaves out.
    log::Error("servicenowpost " + text + " " + algoutils::Excerpt(client.body()));
    return Error{algoutils::PeerErrc::kBadStatus, text};
  }
  log::InfoAlways("servicenowpost Success posting form server response - " +
                  algoutils::Excerpt(client.body()));
  // body() is a reference into the local client; the returned value is a copy made before the
  // client is destroyed.
  return client.body();
}

}  // namespace mainemail
