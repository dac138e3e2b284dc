#include "zento/http/server.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "algoutils/errors.h"
#include "zento/http/taskqueue.h"

namespace zento::http {
namespace {

Request CopyRequest(const httplib::Request& in) {
  Request r;
  r.method = in.method;
  r.path = in.path;
  size_t q = in.target.find('?');
  if (q != std::string::npos) r.raw_query = in.target.substr(q + 1);
  r.body = in.body;
  for (const auto& [k, v] : in.headers) r.headers.emplace(k, v);
  r.remote_addr = in.remote_addr;
  r.remote_port = in.remote_port;
  return r;
}

}  // namespace

Server::Server() = default;
Server::~Server() { Stop(); }

void Server::Route(const std::string& path, Handler handler) { routes_[path] = std::move(handler); }
void Server::Fallback(Handler handler) { fallback_ = std::move(handler); }

void Server::Dispatch(const void* raw_request, void* raw_response) const {
  const auto& in = *static_cast<const httplib::Request*>(raw_request);
  auto& out = *static_cast<httplib::Response*>(raw_response);
  Request req = CopyRequest(in);
  ResponseWriter w;
  auto it = routes_.find(req.path);
  const Handler& h = it != routes_.end() ? it->second : fallback_;
  if (h) h(w, req);
  out.status = w.status();
  for (const auto& [k, v] : w.headers()) out.set_header(k, v);
  out.set_header("X-Content-Type-Options", "nosniff");
  out.set_content(w.body(), "text/plain; charset=utf-8");
}

algoutils::Result<int> Server::Bind(const ServerOptions& options) {
  if (options.https) {
    auto ssl = std::make_unique<httplib::SSLServer>(options.cert_file.c_str(),
                                                     options.key_file.c_str());
    if (!ssl->is_valid()) {
      return algoutils::Error{std::make_error_code(std::errc::invalid_argument),
                              "cannot load the certificate " + options.cert_file + " and key " +
                              options.key_file};
    }
    SSL_CTX_set_min_proto_version(ssl->ssl_context(), TLS1_3_VERSION);
    ssl->set_read_timeout(600, 0);
    ssl->set_write_timeout(600, 0);
    server_ = std::move(ssl);
  } else {
    server_ = std::make_unique<httplib::Server>();
    server_->set_keep_alive_max_count(1);
    // No time-outs on plain HTTP; a day stands for "none" in the library.
    server_->set_read_timeout(86400, 0);
    server_->set_write_timeout(86400, 0);
  }
  server_->new_task_queue = [] { return new GrowingTaskQueue(); };
  server_->set_socket_options([this](int fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd_ = fd;
  });
  httplib::Server::Handler handler = [this](const httplib::Request& req, httplib::Response& res) {
    Dispatch(&req, &res);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  // Payloads the router cannot see (bad request lines) still get a plain answer.
  server_->set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                    std::exception_ptr) {
    res.status = 500;
    res.set_content("internal error\n", "text/plain; charset=utf-8");
  });
  std::string host = options.host.empty() ? "0.0.0.0" : options.host;
  int port = options.port;
  if (port < 0 || port > 65535) return algoutils::Error{std::make_error_code(std::errc::invalid_argument), "listen tcp: invalid port " + std::to_string(port)};
  if (port == 0) {
    port = server_->bind_to_any_port(host);
    if (port < 0) return algoutils::SystemError("listen tcp " + host);
  } else if (!server_->bind_to_port(host, port)) {
    return algoutils::SystemError("listen tcp " + host + ":" + std::to_string(port));
  }
  // The library listens with a small compiled-in backlog; many short
  // connections at once overflow it, so listen again with a larger one.
  if (listen_fd_ >= 0) ::listen(listen_fd_, options.listen_backlog);
  return port;
}

algoutils::Status Server::Run() {
  if (!server_) return algoutils::Error{std::make_error_code(std::errc::not_connected), "server not bound"};
  if (!server_->listen_after_bind()) {
    return algoutils::Error{std::make_error_code(std::errc::connection_aborted), "the HTTP server stopped"};
  }
  return {};
}

void Server::Stop() {
  if (server_ && server_->is_running()) server_->stop();
}

}  // namespace zento::http
