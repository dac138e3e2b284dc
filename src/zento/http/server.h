#pragma once
// The HTTP or HTTPS front: exact-path routes with a catch-all, every method,
// plain-text answers labelled by us (never sniffed), and a listen backlog
// large enough for many short connections.
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "algoutils/result.h"
#include "zento/http/request.h"
#include "zento/http/response.h"

namespace httplib {
class Server;
}

namespace zento::http {

using Handler = std::function<void(ResponseWriter&, const Request&)>;

struct ServerOptions {
  std::string host;  // "" or "0.0.0.0": every interface
  int port = 0;      // 0: any free port
  bool https = false;
  std::string cert_file;
  std::string key_file;
  // HTTP: one request per connection, no time-outs. HTTPS: 600 s each way.
  int listen_backlog = 4096;
};

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void Route(const std::string& path, Handler handler);
  void Fallback(Handler handler);

  // Binds the socket; returns the port bound (useful with port 0).
  algoutils::Result<int> Bind(const ServerOptions& options);
  // Serves until Stop() or a failure; returns the failure.
  algoutils::Status Run();
  void Stop();

 private:
  void Dispatch(const void* raw_request, void* raw_response) const;

  std::unique_ptr<httplib::Server> server_;
  std::unordered_map<std::string, Handler> routes_;
  Handler fallback_;
  int listen_fd_ = -1;
};

}  // namespace zento::http
