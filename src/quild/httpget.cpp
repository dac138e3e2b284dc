/*
 * Fetches one URL through its own libcurl handle and turns the outcome into either a body or a
 * peer error. The body collects in a bounded sink, and the result of the transfer is judged before
 * the HTTP status.
 */
#include "quild/httpget.h"

#include "algoutils/errors.h"
#include "mainemail/curlhandle.h"

namespace quild {
namespace {

// Larger answers are refused rather than held in memory.
constexpr size_t kMaxBody = 64u << 20;

}  // namespace

algoutils::Result<std::string> HttpGet(const std::string& url, std::chrono::seconds timeout) {
  using algoutils::Error;
  using algoutils::PeerErrc;
  mainemail::CurlEasy easy;
  if (!easy.valid()) return Error{PeerErrc::kNoAnswer, "cannot make an HTTP client"};
  CURL* h = easy.get();
  mainemail::BodySink sink(kMaxBody);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  mainemail::CollectBody(h, sink);
  CURLcode code = curl_easy_perform(h);
  // Stays 0 when no response arrived, which is what separates kNoAnswer from kUnreadable below.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Tested before the status, so a 500 answer whose body breaks off is kUnreadable rather than
  // kBadStatus.
  if (code != CURLE_OK) {
    return Error{status == 0 ? PeerErrc::kNoAnswer : PeerErrc::kUnreadable,
                 sink.too_large ? "answer too large" : easy.ErrorText(code)};
  }
  if (status < 200 || status > 299) {
    return Error{PeerErrc::kBadStatus, "HTTP status " + std::to_string(status)};
  }
  return std::move(sink.body);
}

}  // namespace quild
