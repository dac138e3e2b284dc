#pragma once
// A stand-in QUILD algorithm server on loopback: answers the listalgoinfo,
// hyperpredict and getoptimal queries, records every raw request target, and
// can refuse (not listening), hang, fail with a status or answer non-JSON.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http.h"

namespace quildtest {

class QuildStandIn {
 public:
  enum class Mode { kAnswer, kGarbage, kHang, kStatus500 };

  QuildStandIn()
      : server_([this](const testsupport::StandInRequest& req, testsupport::StandInAnswer& res) {
          Answer(req, res);
        }) {}
  ~QuildStandIn() { stopping_ = true; }

  void set_mode(Mode m) { mode_ = m; }
  void set_name(std::string name) { name_ = std::move(name); }
  void set_algolist(std::string list) { algolist_ = std::move(list); }
  int port() const { return server_.port(); }
  std::string address() const { return "http://127.0.0.1"; }
  std::vector<std::string> targets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
  }

 private:
  void Answer(const testsupport::StandInRequest& req, testsupport::StandInAnswer& res) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      targets_.push_back(req.target);
    }
    res.content_type = "application/json";
    switch (mode_.load()) {
      case Mode::kHang:
        for (int i = 0; i < 100 && !stopping_; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        res.body = "{}";
        return;
      case Mode::kGarbage:
        res.content_type = "text/html";
        res.body = "<html>not json";
        return;
      case Mode::kStatus500:
        res.status = 500;
        res.body = R"({"error":"broken"})";
        return;
      case Mode::kAnswer:
        break;
    }
    const std::string& t = req.target;
    if (t.find("listalgoinfo=") != std::string::npos) {
      res.body = algolist_;
    } else if (t.find("getoptimal=") != std::string::npos || t.find("hyperoptimize=") != std::string::npos) {
      // An optimum answer ends with a nine-character status member.
      res.body = R"({"Server":")" + name_ + R"(","Optimal":[1.5,2],"end":1})";
    } else {
      res.body = R"({"Server":")" + name_ + R"(","Prediction":42})";
    }
  }

  std::atomic<Mode> mode_{Mode::kAnswer};
  std::atomic<bool> stopping_{false};
  std::string name_ = "quild";
  std::string algolist_ = "[]";
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  // Last: it stops (joining its threads) before the members it calls on.
  testsupport::StandInServer server_;
};

// A loopback port with nothing listening on it.
inline int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);  // bound, never listening: connections to it are refused
  return port;
}

}  // namespace quildtest
