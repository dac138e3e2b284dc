#pragma once
// What the benchmarks of a route against the test broker share: the broker
// from the command line, the service's producers opened on it, fresh topics,
// a scratch working folder holding the user token, the call timed beside
// the stream reader with both results checked, and what a call published
// set beside what the same work published before it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "kafkaconsumer/rangereader.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/send.h"
#include "streamreader/reader.h"
#include "topiccount.h"
#include "verdict.h"
#include "windowcheck.h"
#include "zento/http/response.h"

namespace routebench {

inline constexpr const char* kToken = "bench-user-token-0123456789";

// The broker of "bench_x [BROKER]" (default: $ZENTO_TEST_KAFKA); with none
// the usage line is printed and "" returned.
inline std::string Broker(int argc, char** argv) {
  std::string broker = argc > 1 ? argv[1] : "";
  if (broker.empty() && std::getenv("ZENTO_TEST_KAFKA") != nullptr) broker = std::getenv("ZENTO_TEST_KAFKA");
  if (broker.empty()) std::fprintf(stderr, "usage: %s [BROKER] (or set ZENTO_TEST_KAFKA)\n", argv[0]);
  return broker;
}

// Log lines off, the broker as the bootstrap servers, the shared producers
// opened on it; false (printed) when they cannot be.
inline bool ServeFrom(const std::string& broker) {
  algoutils::log::SetSink([](std::string_view) {});
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.ONPREM = "1";
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = broker;
  });
  kafkaproducer::BuildStartupConfigurations();
  if (kafkaproducer::OpenStartupProducers(false)) return true;
  std::fprintf(stderr, "no producer on %s\n", broker.c_str());
  return false;
}

// A fresh topic named from the prefix; "" when it cannot be made.
inline std::string NewTopic(kafkaproducer::ClusterAdmin& admin, const char* prefix, int partitions) {
  std::string topic = prefix + algoutils::RandomAlphabetText(8);
  topic.erase(std::remove(topic.begin(), topic.end(), '-'), topic.end());
  return admin.CreateTopic(topic, partitions, 1).ok() ? topic : "";
}

inline std::string Joined(const std::vector<std::string>& items, const std::string& separator = ",") {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

// A scratch working folder with the token file "user.tok" holding kToken;
// removed again when it goes.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string folder = (std::filesystem::temp_directory_path() / "bench-route-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr || ::chdir(folder.c_str()) != 0) return;
    path_ = folder;
    std::FILE* f = std::fopen("user.tok", "w");
    if (f == nullptr) return;
    ok_ = std::fputs(kToken, f) >= 0;
    ok_ = std::fclose(f) == 0 && ok_;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// The answer of a route that says nothing when all went well.
inline void ExpectAnsweredNothing(const zento::http::ResponseWriter& w) {
  verdict::Check(w.status() == 200 && w.body().empty(),
                 "the call answered " + std::to_string(w.status()) + " " + w.body());
}

// A published message as two runs of the same work both publish it: without
// the time and key of sending, and without an anomaly probability's value
// (drawn from random permutations).
inline std::string Comparable(std::string_view message) {
  auto value = algoutils::ParseJson<nlohmann::json>(message);
  if (!value.ok() || !value->is_object()) return std::string(message);
  for (const char* varies : {"TimeStamp", "Unixtime", "kafkakey", "Dataage_Current_Localtime"}) value->erase(varies);
  if (value->value("Preprocesstype", "") == "Anomprob") value->erase("hyperprediction");
  return value->dump();
}

// What a topic of one partition gains: each call of Gained() gives the
// messages added since the last (or since the start), each Comparable, in
// order of their text (the senders' threads finish in any order).
class TopicGrowth {
 public:
  TopicGrowth(std::string broker, std::string topic) : broker_(std::move(broker)), topic_(std::move(topic)) {
    held_ = Held();
  }
  std::vector<std::string> Gained() {
    const int64_t before = held_;
    held_ = Held();
    std::vector<std::string> gained;
    auto client = kafkaconsumer::OpenPartitionClient({broker_}, kafkaproducer::getkafkasaslconfig(0));
    if (!client.ok()) verdict::Wrong("no client to read " + topic_ + ": " + client.error().text);
    auto read = kafkaconsumer::ReadPartitionRange(*client.value(), topic_, 0, before, held_, "", std::chrono::seconds(30),
                                                  [&](const kafkaconsumer::RangeMessage& m) {
                                                    gained.push_back(Comparable(m.value));
                                                    return true;
                                                  });
    if (!read.ok() || gained.size() != static_cast<size_t>(held_ - before)) {
      verdict::Wrong("cannot read what " + topic_ + " gained");
    }
    std::sort(gained.begin(), gained.end());
    return gained;
  }

 private:
  int64_t Held() const {
    const int64_t held = verdict::MessagesIn(broker_, topic_);
    if (held < 0) verdict::Wrong("cannot count the messages of " + topic_);
    return held;
  }
  std::string broker_, topic_;
  int64_t held_ = 0;
};

// What a call published beside what the same work published before it
// (`expected`, from TopicGrowth::Gained): the same messages, each once.
inline void ExpectSamePublished(const std::vector<std::string>& got, const std::vector<std::string>& expected,
                                const std::string& what) {
  if (got == expected) return;
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  verdict::Wrong(what + ": " + std::to_string(got.size()) + " messages for " + std::to_string(expected.size()) + ", " +
                 std::to_string(missing.size()) + " missing, " + std::to_string(extra.size()) + " other" +
                 (extra.empty() ? "" : " (" + extra.front().substr(0, 300) + ")") +
                 (missing.empty() ? "" : " (instead of " + missing.front().substr(0, 300) + ")"));
}

// Best of `rounds` (the machine may be shared): the stream reader alone on
// `read`, whose envelope must hold each offset of `streams` once with the
// message `written` there, in order, and beside it one call of what is
// measured. `call` ends the run itself when its answer is wrong; `check`
// runs after it, outside the time, for what the call left behind.
struct BesideReader {
  double reader = 1e9;
  double call = 1e9;
  size_t envelope_bytes = 0;
};
inline BesideReader TimeBesideReader(const streamreader::StreamReadRequest& read, int rounds,
                                     const std::vector<verdict::WindowStream>& streams,
                                     const verdict::WindowCheck::Written& written, const std::function<void()>& call,
                                     const std::function<void()>& check) {
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  BesideReader out;
  for (int round = 0; round < rounds; ++round) {
    auto r0 = Clock::now();
    const std::string envelope = streamreader::consumetopicstream(read).envelope;
    out.reader = std::min(out.reader, since(r0));
    out.envelope_bytes = envelope.size();
    verdict::WindowCheck window(streams, written);
    window.Envelope(envelope);
    if (const std::string wrong = window.Verdict(); !wrong.empty()) {
      verdict::Wrong("the stream reader's read alone: " + wrong);
    }
    auto c0 = Clock::now();
    call();
    out.call = std::min(out.call, since(c0));
    check();
  }
  return out;
}

}  // namespace routebench
