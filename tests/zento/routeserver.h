#pragma once
// The handlers a test names, served over a real loopback socket at their
// paths of the route table, as start-up binds them.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "support/http.h"
#include "zento/counterstore.h"
#include "zento/http/server.h"
#include "zento/routetable.h"

namespace zentotest {

using Handler = void (zento::CounterStore::*)(zento::http::ResponseWriter&, const zento::http::Request&);
using HandlerMap = std::map<std::string_view, Handler>;

class RouteServer {
 public:
  // Serves every route whose handler name the map holds; returns once a GET
  // of `ready_path` is answered.
  RouteServer(const HandlerMap& handlers, const std::string& ready_path) {
    for (const zento::RouteInfo& route : zento::AllRoutes()) {
      auto handler = handlers.find(route.name);
      if (handler == handlers.end()) continue;
      server_.Route(std::string(route.path), [this, method = handler->second](zento::http::ResponseWriter& w,
                                                                              const zento::http::Request& r) {
        (store_.*method)(w, r);
      });
    }
    auto port = server_.Bind(zento::http::ServerOptions{"127.0.0.1", 0});
    EXPECT_TRUE(port.ok()) << (port.ok() ? "" : port.error().text);
    if (!port.ok()) return;
    thread_ = std::thread([this] { (void)server_.Run(); });
    port_ = *port;
    client_ = std::make_unique<testsupport::HttpClient>("127.0.0.1", *port);
    client_->set_timeout(std::chrono::seconds(90));
    for (int i = 0; i < 200 && !client_->Get(ready_path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~RouteServer() {
    server_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  testsupport::HttpClient& client() { return *client_; }
  int port() const { return port_; }

  // The body of a GET whose query is sent as written; `status` gets the
  // answer's status.
  std::string Get(const std::string& path, int& status) {
    auto res = client_->Get(path);
    EXPECT_TRUE(res) << path;
    if (!res) return "<no answer>";
    status = res->status;
    return res->body;
  }

 private:
  zento::CounterStore store_;
  zento::http::Server server_;
  std::thread thread_;
  std::unique_ptr<testsupport::HttpClient> client_;
  int port_ = 0;
};

}  // namespace zentotest
