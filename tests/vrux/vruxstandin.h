#pragma once
// A stand-in VRUX engine on loopback. It records every request (method, path,
// raw query, Content-Type) and, for each file the query names
// ("trainingdatafilepath", "maintrainingfile", "fullpathtotestdata"), the
// file's content at the time of the call. "/zentotraining" answers a model
// record; "/hyperpredict" a prediction object spread over lines, with
// "Hyperprediction" the value set for the request's "algokey" or else the sum
// of its "inputdata"; "/vruxoptimize" an optimum; the two anomaly operations a
// text; other paths, or these when a body is set for them, answer that body.
// Modes make it fail: status 500, a body that is not a JSON object, a slow
// answer, a body cut short, a body that stops half-way, or no answer; one
// algorithm key can be made to fail alone with status 500.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http.h"

namespace vruxtest {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string raw_query;
  std::string content_type;
  std::map<std::string, std::string> params;  // decoded; first value of each key
  std::string dataset_file;                   // content of trainingdatafilepath, if readable
  bool dataset_file_read = false;
  std::map<std::string, std::string> files;   // content of each named file that could be read
};

class VruxStandIn {
 public:
  enum class Mode {
    kAnswer,
    kStatus500,
    kNotJsonObject,
    kSlow,       // answers after `delay`
    kTruncated,  // announces more bytes than it sends, then closes
    kStalled,    // sends the headers and half the body, then nothing
    kSilent,     // accepts the connection and never answers
    kRedirect,   // 302 to "/elsewhere"
  };

  VruxStandIn()
      : server_([this](const testsupport::StandInRequest& req, testsupport::StandInAnswer& res) {
          Record(req);
          Answer(req, res);
        }) {}
  ~VruxStandIn() { stopping_ = true; }

  void set_mode(Mode m) { mode_ = m; }
  void set_delay(std::chrono::milliseconds d) { delay_ = d; }
  void set_model(std::string record) {
    std::lock_guard<std::mutex> lock(mutex_);
    model_ = std::move(record);
  }
  // The body answered on a path other than "/zentotraining".
  void set_answer(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[path] = std::move(body);
  }
  // "Hyperprediction" for the algorithm key.
  void set_prediction(const std::string& algokey, double value) {
    std::lock_guard<std::mutex> lock(mutex_);
    predictions_[algokey] = value;
  }
  // Requests with this algorithm key answer 500.
  void fail_algokey(const std::string& algokey) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_.insert(algokey);
  }
  int port() const { return server_.port(); }
  std::string host() const { return "http://127.0.0.1"; }
  std::vector<SeenRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  static constexpr const char* kDefaultModel =
      R"({"DependentVariable":"topicid3_power","Fieldnames":"topicid3_temp,topicid3_load",)"
      R"("Algokey":"StreamConsumer_topicid3_json","Algo":"Linear_regression","Deployed":1,)"
      R"("Accuracy":0.91})";
  static constexpr const char* kDefaultOptimum =
      "{\n  \"Optimal\": {\"topicid3_temp\": 21.5, \"topicid3_load\": 4},\n"
      "  \"Objective\": 17.25,\n  \"Note\": \"bounds \\\"stretched\\\"\"\n}";
  // The anomaly operations answer plain text.
  static constexpr const char* kPeerGroups = "peer groups: [a b] [c]";
  static constexpr const char* kAnomalies = "anomalies: none, score 0.12";

 private:
  void Record(const testsupport::StandInRequest& req) {
    SeenRequest seen;
    seen.method = req.method;
    seen.path = req.path;
    size_t q = req.target.find('?');
    if (q != std::string::npos) seen.raw_query = req.target.substr(q + 1);
    seen.content_type = req.Header("Content-Type");
    for (const auto& [key, value] : req.params) seen.params.emplace(key, value);
    for (const char* key : {"trainingdatafilepath", "maintrainingfile", "fullpathtotestdata"}) {
      auto file = seen.params.find(key);
      if (file == seen.params.end() || file->second.empty()) continue;
      std::ifstream in(file->second, std::ios::binary);
      if (!in) continue;
      std::ostringstream text;
      text << in.rdbuf();
      seen.files[key] = text.str();
    }
    if (auto it = seen.files.find("trainingdatafilepath"); it != seen.files.end()) {
      seen.dataset_file = it->second;
      seen.dataset_file_read = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(std::move(seen));
  }

  static std::string Param(const testsupport::StandInRequest& req, const std::string& key) {
    for (const auto& [k, v] : req.params) {
      if (k == key) return v;
    }
    return "";
  }

  // The prediction of "/hyperpredict", over several lines.
  std::string Prediction(const testsupport::StandInRequest& req) const {
    const std::string algokey = Param(req, "algokey");
    const std::string input = Param(req, "inputdata");
    double value = 0;
    auto set = predictions_.find(algokey);
    if (set != predictions_.end()) {
      value = set->second;
    } else {
      std::stringstream in(input);
      for (std::string piece; std::getline(in, piece, ',');) value += std::strtod(piece.c_str(), nullptr);
    }
    return "{\n  \"Hyperprediction\": " + nlohmann::json(value).dump() + ",\n  \"Algokey\": " +
           nlohmann::json(algokey).dump() + ",\n  \"Inputdata\": " + nlohmann::json(input).dump() +
           ",\n  \"Model\": \"fit \\\"v2\\\"\"\n}";
  }

  std::string Body(const testsupport::StandInRequest& req) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (req.path == "/zentotraining") return model_;
    auto it = answers_.find(req.path);
    if (it != answers_.end()) return it->second;
    if (req.path == "/hyperpredict") return Prediction(req);
    if (req.path == "/vruxoptimize") return kDefaultOptimum;
    if (req.path == "/zentoanomalytrainvrux") return kPeerGroups;
    if (req.path == "/zentoanomalypredictvrux") return kAnomalies;
    return "{}";
  }
  bool Failing(const testsupport::StandInRequest& req) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failing_.contains(Param(req, "algokey"));
  }

  // Waits until the stand-in stops or the time is up.
  void Wait(std::chrono::milliseconds d) const {
    auto end = std::chrono::steady_clock::now() + d;
    while (!stopping_ && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void Answer(const testsupport::StandInRequest& req, testsupport::StandInAnswer& res) {
    const std::string body = Body(req);
    res.content_type = "application/json";
    switch (Failing(req) ? Mode::kStatus500 : mode_.load()) {
      case Mode::kAnswer:
        break;
      case Mode::kStatus500:
        res.status = 500;
        res.body = R"({"error":"training failed"})";
        return;
      case Mode::kNotJsonObject:
        res.content_type = "text/html";
        res.body = "<html>busy</html>";
        return;
      case Mode::kSlow:
        Wait(delay_.load());
        break;
      case Mode::kRedirect:
        res.status = 302;
        res.headers["Location"] = "/elsewhere";
        return;
      case Mode::kSilent:
        Wait(std::chrono::hours(1));
        res.status = 503;
        return;
      case Mode::kTruncated:
        // Announces more than it sends, then drops the connection.
        res.announced_length = body.size() + 100;
        res.body = body.substr(0, body.size() / 2);
        return;
      case Mode::kStalled:
        res.announced_length = body.size();
        res.body = body.substr(0, body.size() / 2);
        res.after_write = [this] { Wait(std::chrono::hours(1)); };
        return;
    }
    res.body = body;
  }

  std::atomic<Mode> mode_{Mode::kAnswer};
  std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::string model_ = kDefaultModel;
  std::map<std::string, std::string> answers_;
  std::map<std::string, double> predictions_;
  std::set<std::string> failing_;
  std::vector<SeenRequest> seen_;
  // Last: it stops (joining its threads) before the members it calls on.
  testsupport::StandInServer server_;
};

}  // namespace vruxtest
