#include "mainemail/httpget.h"

#include "algoutils/errors.h"
#include "mainemail/curlhandle.h"

namespace mainemail {

algoutils::Result<std::string> HttpGet(const GetRequest& request) {
  using algoutils::Error;
  using algoutils::PeerErrc;
  CurlEasy easy;
  CurlSlist headers;
  if (!easy.valid() || !AppendAll(headers, request.headers)) {
    return Error{PeerErrc::kNoAnswer, "cannot make an HTTP client"};
  }
  const long timeout_ms = static_cast<long>(request.timeout.count());
  CURL* h = easy.get();
  BodySink sink(kMaxAnswerBytes);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.long_call) {
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
  }
  CollectBody(h, sink);
  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    // Without a status no answer headers arrived.
    return Error{status == 0 ? PeerErrc::kNoAnswer : PeerErrc::kUnreadable,
                 sink.too_large ? "answer larger than 64 MiB" : easy.ErrorText(code)};
  }
  if (status < 200 || status > 299) {
    return Error{PeerErrc::kBadStatus, "HTTP status " + std::to_string(status)};
  }
  return std::move(sink.body);
}

}  // namespace mainemail
