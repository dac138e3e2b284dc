#pragma once
// HTTP for tests: a client (plain or TLS, certificates not checked) and a
// stand-in server for the sibling services the service calls (plain or TLS,
// one thread per connection, one request per connection).
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct HttpAnswer {
  int status = 0;
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case
  // The first value of the header (any case), "" when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

class HttpClient {
 public:
  HttpClient(std::string host, int port, bool tls = false);
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // The target is sent exactly as written. No answer (refused, timed out,
  // closed without an answer): none.
  std::optional<HttpAnswer> Send(const std::string& method, const std::string& target,
                                 const std::string& body = "",
                                 const std::map<std::string, std::string>& headers = {});
  std::optional<HttpAnswer> Get(const std::string& target) { return Send("GET", target); }
  std::optional<HttpAnswer> Post(const std::string& target, const std::string& body,
                                 const std::string& content_type) {
    return Send("POST", target, body, {{"Content-Type", content_type}});
  }

 private:
  std::string host_;
  int port_;
  bool tls_;
  std::chrono::milliseconds timeout_{std::chrono::seconds(30)};
};

// One plain TCP connection driven byte by byte, for what a well-behaved
// client would never send.
class RawConnection {
 public:
  // Connects to 127.0.0.1; ok() is false when that failed. A receive buffer
  // of `receive_buffer` bytes (0: the system's) makes a client that does not
  // read fill it, and stall the server's writes, after a few kilobytes.
  explicit RawConnection(int port, int receive_buffer = 0);
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool ok() const { return fd_ >= 0; }
  int LocalPort() const;  // 0 when not connected

  bool Send(const std::string& bytes);
  void ShutdownWrite();
  // What arrives until the peer closes or `timeout` passes.
  std::string ReadAll(std::chrono::milliseconds timeout);
  // What arrives until `text` has been seen (or the peer closes, or time runs out).
  std::string ReadUntil(const std::string& text, std::chrono::milliseconds timeout);
  // True when the peer closed (or reset) the connection within `timeout`;
  // what arrives meanwhile is read and dropped.
  bool Closed(std::chrono::milliseconds timeout);
  void Close();

 private:
  int fd_ = -1;
};

// The status code of a raw answer ("HTTP/1.1 413 ..."), 0 when there is none.
int StatusOf(const std::string& raw_answer);
// The body of a raw chunked answer, its chunks joined; "<cut>" follows when
// the last chunk is missing, "<no head>" stands for an answer without a head.
std::string Dechunk(const std::string& raw_answer);

struct StandInRequest {
  std::string method;
  std::string target;  // as sent
  std::string path;
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case
  // Query and form-encoded body values.
  std::multimap<std::string, std::string> params;
  std::string Header(const std::string& name) const;
  bool HasParam(const std::string& name) const { return params.count(name) > 0; }
};

struct StandInAnswer {
  int status = 200;
  std::string content_type = "text/plain";
  std::string body;
  std::map<std::string, std::string> headers;
  // Announced instead of the body's size: a body cut short.
  std::optional<size_t> announced_length;
  // Runs once the answer is written, before the connection closes: a stall.
  std::function<void()> after_write;
};

class StandInServer {
 public:
  using Handler = std::function<void(const StandInRequest&, StandInAnswer&)>;
  // On 127.0.0.1 and a free port; with a certificate and key it speaks TLS.
  explicit StandInServer(Handler handler, const std::string& cert_file = "",
                         const std::string& key_file = "");
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
