#include "mainemail/curlhandle.h"

#include <mutex>

namespace mainemail {
namespace {
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

CurlEasy::CurlEasy() {
  GlobalInit();
  handle_.reset(curl_easy_init());
  error_buffer_ = std::make_unique<char[]>(CURL_ERROR_SIZE);
  error_buffer_[0] = '\0';
  if (handle_) {
    curl_easy_setopt(handle_.get(), CURLOPT_ERRORBUFFER, error_buffer_.get());
    curl_easy_setopt(handle_.get(), CURLOPT_NOSIGNAL, 1L);
  }
}

std::string CurlEasy::ErrorText(CURLcode code) const {
  std::string text = curl_easy_strerror(code);
  if (error_buffer_ && error_buffer_[0] != '\0') {
    text += ": ";
    text += error_buffer_.get();
  }
  return text;
}

namespace {
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  size_t n = size * count;
  if (sink->body.size() + n > sink->limit) {
    sink->too_large = true;
    return 0;  // curl stops with a write error
  }
  // No exception may cross curl's C code (no memory for the body): the
  // short count makes curl stop with a write error instead.
  try {
    sink->body.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}
}  // namespace

void CollectBody(CURL* handle, BodySink& sink) {
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
}

bool AppendAll(CurlSlist& list, const std::vector<std::string>& items) {
  for (const auto& item : items) {
    curl_slist* next = curl_slist_append(list.get(), item.c_str());
    if (next == nullptr) return false;
    list.release();
    list.reset(next);
  }
  return true;
}

}  // namespace mainemail
