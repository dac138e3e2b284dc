/*
 * Collects an answer from possibly several threads and hands it on in parts or as one remainder.
 * Writes append to a buffer, a flush swaps the buffer out and sends it, and finishing takes what
 * is left. Where both mutexes are needed, send_mutex_ is taken before mutex_; keep that order to
 * avoid deadlock.
 */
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
  if (gone_) return;  // nobody will read it: a long stream must not pile it up
  body_.append(text);
}

bool ResponseWriter::Flush() {
  // Held across Send so that parts leave in order; mutex_ is let go before it, so other tasks can
  // write while a slow client is waited for.
  std::lock_guard<std::mutex> send(send_mutex_);
  int status;
  std::map<std::string, std::string> headers;
  std::string part;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stream_) return true;
    if (finished_ || gone_) return false;
    part.swap(body_);
    status = status_;
    if (!streamed_) headers = headers_;
    streamed_ = true;
  }
  bool sent = stream_->Send(status, headers, std::move(part));
  if (!sent) {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
    body_.clear();
    body_.shrink_to_fit();
  }
  return sent;
}

bool ResponseWriter::ClientGone() const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_) return true;
  }
  return stream_ != nullptr && stream_->Departed();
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

bool ResponseWriter::streamed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streamed_;
}

std::string ResponseWriter::Finish() {
  // Waits for a part in flight, so the remainder cannot overtake it.
  std::lock_guard<std::mutex> send(send_mutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  std::string rest;
  rest.swap(body_);
  return rest;
}

}  // namespace zento::http
