#pragma once
// What a handler writes its answer into. Writes may come from several tasks of
// one request (fan-out workers), so they are serialised. The body is written
// exactly as given, never read as a format.
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zento::http {

class ResponseWriter {
 public:
  void SetHeader(const std::string& name, const std::string& value);
  void SetStatus(int status);
  void Write(std::string_view text);

  int status() const;
  std::string body() const;
  std::map<std::string, std::string> headers() const;

 private:
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::map<std::string, std::string> headers_;
};

}  // namespace zento::http
