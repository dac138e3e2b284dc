#include "quild/httpget.h"

#include "mainemail/curlhandle.h"

namespace quild {
namespace {

// Larger answers are refused rather than held in memory.
constexpr size_t kMaxBody = 64u << 20;

struct Sink {
  std::string body;
  bool too_large = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body.size() + n > kMaxBody) {
    sink->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body.append(data, n);
  return n;
}

}  // namespace

GetOutcome HttpGet(const std::string& url, std::chrono::seconds timeout) {
  GetOutcome out;
  mainemail::CurlEasy easy;
  if (!easy.valid()) {
    out.error = "cannot make an HTTP client";
    return out;
  }
  CURL* h = easy.get();
  Sink sink;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  if (code != CURLE_OK) {
    out.kind = out.status == 0 ? GetOutcome::Kind::kNoAnswer : GetOutcome::Kind::kUnreadable;
    out.error = sink.too_large ? "answer too large" : easy.ErrorText(code);
    return out;
  }
  if (out.status < 200 || out.status > 299) {
    out.kind = GetOutcome::Kind::kUnreadable;
    out.error = "HTTP status " + std::to_string(out.status);
    return out;
  }
  out.kind = GetOutcome::Kind::kAnswered;
  out.body = std::move(sink.body);
  return out;
}

}  // namespace quild
