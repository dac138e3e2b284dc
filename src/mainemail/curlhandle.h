#pragma once
// Small owners of libcurl handles shared by the SMTP transport and the
// ServiceNow client.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

namespace mainemail {

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// One easy handle with an error buffer; signals off, as calls run on many threads.
class CurlEasy {
 public:
  CurlEasy();
  bool valid() const { return handle_ != nullptr; }
  CURL* get() const { return handle_.get(); }
  // "curl text: detail" for a failed call.
  std::string ErrorText(CURLcode code) const;

 private:
  std::unique_ptr<CURL, CurlEasyDeleter> handle_;
  std::unique_ptr<char[]> error_buffer_;
};

// An answer body collected by a transfer, refused past `limit` bytes (the
// transfer then stops with a write error and `too_large` is set).
struct BodySink {
  explicit BodySink(size_t max_bytes) : limit(max_bytes) {}
  std::string body;
  size_t limit;
  bool too_large = false;
};
// Makes the handle's transfer write its body into the sink.
void CollectBody(CURL* handle, BodySink& sink);

// Appends each text; returns false when curl cannot allocate.
bool AppendAll(CurlSlist& list, const std::vector<std::string>& items);

}  // namespace mainemail
