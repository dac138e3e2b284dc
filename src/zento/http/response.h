#pragma once
// What a handler writes its answer into.
//
// A plain answer: status, headers and body are kept and sent when the handler
// returns. The body is written exactly as given, never read as a format.
//
// A streamed answer: Flush() sends what has been written so far as one part of
// a chunked answer, with the status and headers set by then (later changes to
// them are not sent); what is written after the last Flush goes when the
// handler returns. Flush waits until the connection has taken the part, so a
// slow client slows its writer down instead of filling memory.
//
// Several tasks of one request (fan-out workers, the batch scheduler's runs)
// may write and flush at once: each Write lands whole, and parts leave in the
// order of their Flush calls.
//
// The client having gone (it closed or reset the connection, stopped reading
// past the write time-out, or the service stopped serving it) is learnt when
// a part is sent: Flush returns false and ClientGone() is true from then on,
// so a loop that flushes after each run learns it at its next Flush. What is
// written after that is dropped, so a loop that goes on holds nothing.
//
// A writer without a connection (tests, a batch run's copy) keeps everything;
// its Flush only returns true.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zento::http {

// The connection's side of a streamed answer; the server implements it.
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;
  // Sends the head (on the first call) and the part; waits until the
  // connection has taken them. False when the client is gone.
  virtual bool Send(int status, const std::map<std::string, std::string>& headers,
                    std::string part) = 0;
  // Whether the client has closed or reset the connection, learnt without
  // sending anything.
  virtual bool Departed() { return false; }
};

class ResponseWriter {
 public:
  ResponseWriter() = default;
  explicit ResponseWriter(std::shared_ptr<ResponseStream> stream) : stream_(std::move(stream)) {}
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  void SetHeader(const std::string& name, const std::string& value);
  void SetStatus(int status);
  void Write(std::string_view text);

  bool Flush();
  // True once a part could not be sent, or once the connection shows that
  // the client closed it (a handler that sends nothing until it ends may ask
  // between steps of its work). A client that closes its side of the
  // connection while it waits for the answer counts as gone too.
  bool ClientGone() const;

  int status() const;
  std::string body() const;
  std::map<std::string, std::string> headers() const;
  // True once a part has been sent: the answer is chunked.
  bool streamed() const;

  // The server's side, when the handler has returned: the part not yet sent;
  // later Flush calls send nothing and return false.
  std::string Finish();

 private:
  std::shared_ptr<ResponseStream> stream_;
  std::mutex send_mutex_;  // one part in flight at a time, in Flush order
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::map<std::string, std::string> headers_;
  bool streamed_ = false;
  bool finished_ = false;
  bool gone_ = false;
};

}  // namespace zento::http
