#include "vrux/engine.h"

#include <algorithm>
#include <memory>

#include "algoutils/envfile.h"
#include "algoutils/errors.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/urltext.h"
#include "mainemail/curlhandle.h"

namespace vrux {
namespace {

namespace log = algoutils::log;
using algoutils::PeerErrc;
using mainemail::CurlEasy;
using mainemail::CurlSlist;
using mainemail::CurlUrl;

// Larger answers are refused rather than held in memory.
constexpr size_t kMaxBody = size_t{64} << 20;

struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

std::string UrlPart(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return {};
  CurlText owned(raw);
  return raw == nullptr ? std::string() : std::string(raw);
}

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
  if (auto n = algoutils::ReadInt(algoutils::EnvFileVariableQuiet(kTimeoutKey)); n && *n > 0) {
    cap = std::chrono::seconds(*n);
  }
  if (requested_seconds <= 0) return cap;
  return std::min(std::chrono::seconds(requested_seconds), cap);
}

algoutils::Result<std::string> EngineAddress(const EngineCall& call) {
  CurlUrl url(curl_url());
  if (!url) return CannotBuild("cannot make an address");
  // The host must be exactly a scheme and a host: anything more would end up
  // in front of the port.
  if (curl_url_set(url.get(), CURLUPART_URL, call.host.c_str(), 0) != CURLUE_OK) {
    return CannotBuild("vruxhost \"" + call.host + "\" is not an http or https address");
  }
  const std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    return CannotBuild("vruxhost \"" + call.host + "\" must start with http:// or https://");
  }
  const std::string path = UrlPart(url.get(), CURLUPART_PATH);
  if (!UrlPart(url.get(), CURLUPART_PORT).empty() || !UrlPart(url.get(), CURLUPART_USER).empty() ||
      !UrlPart(url.get(), CURLUPART_QUERY).empty() ||
      !UrlPart(url.get(), CURLUPART_FRAGMENT).empty() || (!path.empty() && path != "/")) {
    return CannotBuild("vruxhost \"" + call.host + "\" must hold only a scheme and a host");
  }
  if (call.port < 1 || call.port > 65535) {
    return CannotBuild("vruxport " + std::to_string(call.port) + " is not a port");
  }
  if (call.path.empty() || call.path.front() != '/') {
    return CannotBuild("the engine path \"" + call.path + "\" must start with /");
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
  CurlEasy easy;
  CurlSlist headers;
  if (!easy.valid() ||
      !mainemail::AppendAll(headers, {"Content-Type: application/json", "Connection: close"})) {
    return algoutils::Error{PeerErrc::kNoAnswer, "cannot make an HTTP client"};
  }
  const long timeout_ms = static_cast<long>(EngineTimeout(call.timeout_seconds).count() * 1000);
  CURL* h = easy.get();
  mainemail::BodySink sink(kMaxBody);
  curl_easy_setopt(h, CURLOPT_URL, address->c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  // Training can run for an hour on one connection; probes keep it open
  // through middleboxes.
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  mainemail::CollectBody(h, sink);
  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  log::Info("CloseHttpDefaultIdleConnections Closing Default Idle connections");
  log::Info("CloseHttpClient Closing Idle connections");
  if (code != CURLE_OK) {
    std::string error = sink.too_large ? "answer larger than 64 MiB" : easy.ErrorText(code);
    // Without a status no answer headers arrived.
    return algoutils::Error{status == 0 ? PeerErrc::kNoAnswer : PeerErrc::kUnreadable, error};
  }
  if (status < 200 || status > 299) {
    return algoutils::Error{PeerErrc::kBadStatus,
                            "the VRUX engine answered HTTP status " + std::to_string(status)};
  }
  if (want_object) {
    auto parsed = algoutils::ParseJson(sink.body);
    if (!parsed.ok() || !parsed->is_object()) {
      return algoutils::Error{PeerErrc::kUnreadable, "the VRUX engine's answer is not a JSON object"};
    }
  }
  return std::move(sink.body);
}

}  // namespace vrux
