#pragma once
// A stand-in ServiceNow instance: an HTTPS server on loopback with a
// certificate of its own, that sets a session cookie on the login post and
// records every post. Its answers, a redirect of the login and a delay before
// answering can be set.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http.h"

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
      : server_(
            [this](const testsupport::StandInRequest& req, testsupport::StandInAnswer& res) {
              Answer(req, res);
            },
            (cert_folder / "cert.pem").string(), (cert_folder / "key.pem").string()) {}
  std::string Url() const {
    return "https://127.0.0.1:" + std::to_string(server_.port()) + "/ticket";
  }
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
  void Answer(const testsupport::StandInRequest& req, testsupport::StandInAnswer& res) {
    if (req.method != "POST" || req.path != "/ticket") {
      res.status = 404;
      return;
    }
    std::chrono::milliseconds delay;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posts_.push_back({req.Header("Content-Type"), req.Header("Cookie"), req.body, req.params});
      delay = delay_;
      if (req.HasParam("username")) {
        res.status = login_status_;
        res.headers["Set-Cookie"] = "JSESSIONID=s3ss10n; Path=/; Secure; HttpOnly";
        if (!login_location_.empty()) res.headers["Location"] = login_location_;
        res.content_type = "text/html";
        res.body = "welcome";
      } else {
        res.status = post_status_;
        res.content_type = "application/json";
        res.body = post_answer_;
      }
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }

  std::mutex mutex_;
  std::vector<RecordedPost> posts_;
  int login_status_ = 200;
  std::string login_location_;
  int post_status_ = 201;
  std::string post_answer_ = R"({"result":"INC0010001"})";
  std::chrono::milliseconds delay_{0};
  // Last: it stops (joining its threads) before the members it calls on.
  testsupport::StandInServer server_;
};

}  // namespace servicenowtest
