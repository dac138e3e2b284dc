#pragma once
// A stand-in ServiceNow instance: an HTTPS server on loopback with a
// certificate of its own, that sets a session cookie on the login post and
// records every post. Its answers, a redirect of the login and a delay before
// answering can be set.
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace servicenowtest {

struct RecordedPost {
  std::string content_type;
  std::string cookie;
  std::string body;
  std::multimap<std::string, std::string> params;
};

// A self-signed certificate for 127.0.0.1 in the folder; false when openssl failed.
inline bool MakeCertificate(const std::filesystem::path& folder) {
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " + (folder / "key.pem").string() +
      " -out " + (folder / "cert.pem").string() + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class ServiceNowStandIn {
 public:
  explicit ServiceNowStandIn(const std::filesystem::path& cert_folder)
      : server_((cert_folder / "cert.pem").c_str(), (cert_folder / "key.pem").c_str()) {
    server_.Post("/ticket", [this](const httplib::Request& req, httplib::Response& res) {
      std::chrono::milliseconds delay;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        posts_.push_back({req.get_header_value("Content-Type"), req.get_header_value("Cookie"),
                          req.body, req.params});
        delay = delay_;
        if (req.has_param("username")) {
          res.status = login_status_;
          res.set_header("Set-Cookie", "JSESSIONID=s3ss10n; Path=/; Secure; HttpOnly");
          if (!login_location_.empty()) res.set_header("Location", login_location_);
          res.set_content("welcome", "text/html");
        } else {
          res.status = post_status_;
          res.set_content(post_answer_, "application/json");
        }
      }
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~ServiceNowStandIn() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/ticket"; }
  std::vector<RecordedPost> Posts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
  }
  // The forms of the ticket posts (the login posts left out).
  std::vector<std::multimap<std::string, std::string>> Tickets() {
    std::vector<std::multimap<std::string, std::string>> tickets;
    for (const auto& post : Posts()) {
      if (post.params.find("username") == post.params.end()) tickets.push_back(post.params);
    }
    return tickets;
  }
  void Answer(int login_status, int post_status, std::string post_answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    login_status_ = login_status;
    post_status_ = post_status;
    post_answer_ = std::move(post_answer);
  }
  // The login answers with this Location header.
  void RedirectLogin(int status, std::string location) {
    std::lock_guard<std::mutex> lock(mutex_);
    login_status_ = status;
    login_location_ = std::move(location);
  }
  // Every answer waits this long first.
  void Delay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<RecordedPost> posts_;
  int login_status_ = 200;
  std::string login_location_;
  int post_status_ = 201;
  std::string post_answer_ = R"({"result":"INC0010001"})";
  std::chrono::milliseconds delay_{0};
};

}  // namespace servicenowtest
