/*
 * Turns an engine call into a full address and sends it as a GET through mainemail::HttpGet.
 * EngineAddress lets libcurl parse the host, accepts nothing beyond an http or https scheme and a
 * host name, and then joins the parts by hand. CallEngine sends nothing when that fails; otherwise
 * it picks the time-out, makes the request and sorts the outcome into an error or the body text.
 */
#include "vrux/engine.h"

#include <algorithm>
#include <memory>

#include "algoutils/envfile.h"
#include "algoutils/errors.h"
#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/urltext.h"
#include "mainemail/curlhandle.h"
#include "mainemail/httpget.h"

namespace vrux {
namespace {

namespace log = algoutils::log;
using algoutils::PeerErrc;
using mainemail::CurlUrl;

struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

// libcurl allocates the text, so CurlText frees it with curl_free once it has been copied. An
// absent part and a failed lookup both give empty text, which lets EngineAddress test for "not
// given" with empty().
std::string UrlPart(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return {};
  CurlText owned(raw);
  return raw == nullptr ? std::string() : std::string(raw);
}

// Keys and values are both escaped so that a '&' or '=' inside them cannot split the query: a=1
// and b="x&y" become "a=1&b=x%26y".
std::string QueryText(const std::map<std::string, std::string>& params) {
  std::string query;
  for (const auto& [key, value] : params) {
    if (!query.empty()) query += '&';
    query += algoutils::EscapeQueryComponent(key);
    query += '=';
    query += algoutils::EscapeQueryComponent(value);
  }
  return query;
}

algoutils::Error CannotBuild(std::string text) {
  return algoutils::Error{algoutils::BadRequestErrc::kInvalidValue, std::move(text)};
}

}  // namespace

std::chrono::seconds EngineTimeout(int64_t requested_seconds) {
  std::chrono::seconds cap = kDefaultTimeoutCap;
  // A value that does not parse, or is 0 or less, leaves the default cap in force.
  if (auto n = algoutils::ReadInt(algoutils::EnvFileVariableQuiet(kTimeoutKey)); n && *n > 0) {
    cap = std::chrono::seconds(*n);
  }
  if (requested_seconds <= 0) return cap;
  // With a cap of 3600, a request for 30 gives 30 and one for 7200 gives 3600.
  return std::min(std::chrono::seconds(requested_seconds), cap);
}

algoutils::Result<std::string> EngineAddress(const EngineCall& call) {
  CurlUrl url(curl_url());
  if (!url) return CannotBuild("cannot make an address");
  // The host must be exactly a scheme and a host: anything more would end up
  // in front of the port.
  if (curl_url_set(url.get(), CURLUPART_URL, call.host.c_str(), 0) != CURLUE_OK) {
    return CannotBuild("vruxhost \"" + algoutils::Excerpt(call.host) + "\" is not an http or https address");
  }
  const std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    return CannotBuild("vruxhost \"" + algoutils::Excerpt(call.host) + "\" must start with http:// or https://");
  }
  const std::string path = UrlPart(url.get(), CURLUPART_PATH);
  // libcurl reports the path "/" for an address without one, so that is accepted. It reports no
  // port unless the address names one, so a port found here would compete with call.port.
  if (!UrlPart(url.get(), CURLUPART_PORT).empty() || !UrlPart(url.get(), CURLUPART_USER).empty() ||
      !UrlPart(url.get(), CURLUPART_QUERY).empty() ||
      !UrlPart(url.get(), CURLUPART_FRAGMENT).empty() || (!path.empty() && path != "/")) {
    return CannotBuild("vruxhost \"" + algoutils::Excerpt(call.host) + "\" must hold only a scheme and a host");
  }
  // This also catches the -1 of a call whose port was never set.
  if (call.port < 1 || call.port > 65535) {
    return CannotBuild("vruxport " + std::to_string(call.port) + " is not a port");
  }
  // Without the slash the path would run into the port: 80 and "5x" would give ":805x".
  if (call.path.empty() || call.path.front() != '/') {
    return CannotBuild("the engine path \"" + algoutils::Excerpt(call.path) + "\" must start with /");
  }
  // Written out rather than set through the URL API, which would rewrite the
  // escapes of the query in lower case.
  std::string full = scheme + "://" + UrlPart(url.get(), CURLUPART_HOST) + ":" +
                     std::to_string(call.port) + call.path;
  if (!call.params.empty()) full += "?" + QueryText(call.params);
  return full;
}

EngineAnswer CallEngine(const EngineCall& call, bool want_object) {
  auto address = EngineAddress(call);
  if (!address.ok()) return address.error();
  mainemail::GetRequest request{*address, EngineTimeout(call.timeout_seconds),
                                {"Content-Type: application/json", "Connection: close"}, true};
  auto got = mainemail::HttpGet(request);
  log::Info("CloseHttpDefaultIdleConnections Closing Default Idle connections");
  log::Info("CloseHttpClient Closing Idle connections");
  if (!got.ok()) {
    // Only a bad status gets the engine's name in front of its text; other errors pass through
    // unchanged.
    if (got.error().code == PeerErrc::kBadStatus) {
      return algoutils::Error{PeerErrc::kBadStatus, "the VRUX engine answered " + got.error().text};
    }
    return got.error();
  }
  // Parsing is only a test: the caller gets the body as it arrived, not a form written out again.
  if (want_object) {
    auto parsed = algoutils::ParseJson(*got);
    if (!parsed.ok() || !parsed->is_object()) {
      return algoutils::Error{PeerErrc::kUnreadable, "the VRUX engine's answer is not a JSON object"};
    }
  }
  return got;
}

}  // namespace vrux
