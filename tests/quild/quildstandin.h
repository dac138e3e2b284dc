#pragma once
// A stand-in QUILD algorithm server on loopback: answers the listalgoinfo,
// hyperpredict and getoptimal queries, records every raw request target, and
// can refuse (not listening), hang, fail with a status or answer non-JSON.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quildtest {

class QuildStandIn {
 public:
  enum class Mode { kAnswer, kGarbage, kHang, kStatus500 };

  QuildStandIn() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        targets_.push_back(req.target);
      }
      switch (mode_.load()) {
        case Mode::kHang:
          for (int i = 0; i < 100 && !stopping_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          res.set_content("{}", "application/json");
          return;
        case Mode::kGarbage:
          res.set_content("<html>not json", "text/html");
          return;
        case Mode::kStatus500:
          res.status = 500;
          res.set_content(R"({"error":"broken"})", "application/json");
          return;
        case Mode::kAnswer:
          break;
      }
      const std::string& t = req.target;
      if (t.find("listalgoinfo=") != std::string::npos) {
        res.set_content(algolist_, "application/json");
      } else if (t.find("getoptimal=") != std::string::npos) {
        // An optimum answer ends with a nine-character status member.
        res.set_content(R"({"Server":")" + name_ + R"(","Optimal":[1.5,2],"end":1})",
                        "application/json");
      } else {
        res.set_content(R"({"Server":")" + name_ + R"(","Prediction":42})", "application/json");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~QuildStandIn() {
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  void set_mode(Mode m) { mode_ = m; }
  void set_name(std::string name) { name_ = std::move(name); }
  void set_algolist(std::string list) { algolist_ = std::move(list); }
  int port() const { return port_; }
  std::string address() const { return "http://127.0.0.1"; }
  std::vector<std::string> targets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<Mode> mode_{Mode::kAnswer};
  std::atomic<bool> stopping_{false};
  std::string name_ = "quild";
  std::string algolist_ = "[]";
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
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
