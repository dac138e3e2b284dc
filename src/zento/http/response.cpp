#include "zento/http/response.h"

namespace zento::http {

void ResponseWriter::SetHeader(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  headers_[name] = value;
}

void ResponseWriter::SetStatus(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = status;
}

void ResponseWriter::Write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  body_.append(text);
}

int ResponseWriter::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

std::string ResponseWriter::body() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return body_;
}

std::map<std::string, std::string> ResponseWriter::headers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return headers_;
}

}  // namespace zento::http
