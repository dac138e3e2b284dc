// The service as a process under broker faults: "/producetotopic" under a
// steady load while its broker is stopped for 20 s and started again (shorter
// than the send time-out: sends wait and go through), and while it is frozen
// for longer than the send time-out (sends fail with the time-out answer);
// then the service itself ended with SIGTERM under load. Every answer comes
// within the send time-out; the service recovers by itself; every message
// answered as sent is in the topic exactly once, and none answered as refused
// is there. A send answered with the time-out text ("may not be written") or,
// when the service stopped before it ended, as of unknown outcome, may or may
// not have been written, but never twice.
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/random.h"
#include "algoutils/urltext.h"
#include "kafkaproducer/kafkatest.h"
#include "servicefixture.h"
#include "support/http.h"
#include "support/kafkatopics.h"
#include "support/ownbroker.h"
#include "support/services.h"
#include "zentodb/registeredtopic.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The send time-out of the service's producer (message.timeout.ms), and what
// an answer may take on top of it on a loaded machine.
constexpr auto kSendTimeout = 30s;
constexpr auto kAnswerSlack = 15s;

enum class Outcome { kSent, kMaybe, kRefused };

struct Answered {
  Outcome outcome;
  Clock::time_point sent_at;
  std::chrono::milliseconds took;
  std::string body;
  // When the answer came (wall clock, as the service's log lines show it)
  // and its head, for a failure to tell whose answer it was.
  std::chrono::system_clock::time_point answered_at;
  std::string head;
};

// Clients sending one message at a time each, with a pause between sends,
// until stopped. Each message is {"id":"<client>-<n>"}.
class ProduceLoad {
 public:
  ProduceLoad(int port, std::string topic, std::string producerid, int clients)
      : port_(port), topic_(std::move(topic)), producerid_(std::move(producerid)) {
    for (int c = 0; c < clients; ++c) threads_.emplace_back([this, c] { Run(c); });
  }
  ~ProduceLoad() { Stop(); }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  // True once each client's last `n` answers were "sent".
  bool Recovered(size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [client, outcomes] : recent_) {
      if (outcomes.size() < n) return false;
      if (!std::all_of(outcomes.end() - static_cast<long>(n), outcomes.end(),
                       [](Outcome o) { return o == Outcome::kSent; })) {
        return false;
      }
    }
    return !recent_.empty();
  }
  const std::map<std::string, Answered>& answers() const { return answers_; }

 private:
  void Run(int client) {
    testsupport::HttpClient http("127.0.0.1", port_);
    http.set_timeout(kSendTimeout + kAnswerSlack + 30s);
    for (int n = 0; !stop_; ++n) {
      const std::string id = std::to_string(client) + "-" + std::to_string(n);
      const std::string message = "{\"id\":\"" + id + "\"}";
      const auto start = Clock::now();
      auto res = http.Get(std::string("/producetotopic?zentotoken=") + servicetest::kAdminToken +
                          "&topic=" + topic_ + "&producerid=" + producerid_ +
                          "&externalprediction=" + algoutils::EscapeQueryComponent(message));
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      Outcome outcome = Outcome::kRefused;
      std::string body = res ? res->body : "(no answer)";
      if (res && res->status == 200 && body.empty()) {
        outcome = Outcome::kSent;
      } else if (res && (body.find("may not be written") != std::string::npos ||
                         body.find("outcome is unknown") != std::string::npos)) {
        outcome = Outcome::kMaybe;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string head;
        if (res) {
          head = std::to_string(res->status);
          for (const auto& [name, value] : res->headers) head += "; " + name + ": " + value;
        }
        answers_[id] = Answered{outcome, start, took, body, std::chrono::system_clock::now(), head};
        recent_[client].push_back(outcome);
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  int port_;
  std::string topic_, producerid_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, Answered> answers_;
  std::map<int, std::vector<Outcome>> recent_;
  std::vector<std::thread> threads_;
};

// What the service's log and the broker's log say about a message answered
// as sent but missing from the topic, and what the topic holds where the
// service said it was written (the service runs with INFO lines on, so each
// send names its partition and offset).
std::string WhyMissing(const std::string& id, const std::string& service_log, const std::string& broker_log,
                       const std::map<int64_t, std::string>& at) {
  std::string out;
  const std::string quoted = "\"" + id + "\"";
  std::istringstream lines(service_log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(quoted) == std::string::npos) continue;
    out += "\n  service: " + line.substr(0, 400);
    const size_t o = line.find("Offset=");
    if (o != std::string::npos) {
      const int64_t offset = std::atoll(line.c_str() + o + 7);
      auto held = at.find(offset);
      out += "\n  the topic holds at offset " + std::to_string(offset) + ": " +
             (held == at.end() ? std::string("nothing") : held->second);
    }
  }
  if (out.empty()) {
    size_t successes = 0, at_pos = 0;
    while ((at_pos = service_log.find("Successful Attempt", at_pos)) != std::string::npos) {
      ++successes;
      ++at_pos;
    }
    const size_t dropped = service_log.find("line(s) dropped");
    out = "\n  the service's log does not name it (" + std::to_string(successes) + " sends logged" +
          (dropped == std::string::npos ? ", no lines dropped"
                                        : ": " + service_log.substr(dropped, 200)) +
          "); its end:\n" + service_log.substr(service_log.size() > 3000 ? service_log.size() - 3000 : 0);
  }
  // The broker's last warnings and errors.
  std::vector<std::string> warned;
  std::istringstream broker(broker_log);
  for (std::string line; std::getline(broker, line);) {
    if (line.find("] WARN ") != std::string::npos || line.find("] ERROR ") != std::string::npos) {
      warned.push_back(line.substr(0, 400));
    }
  }
  for (size_t i = warned.size() > 30 ? warned.size() - 30 : 0; i < warned.size(); ++i) {
    out += "\n  broker: " + warned[i];
  }
  return out;
}

struct Tally {
  size_t sent = 0, maybe = 0, refused = 0, found = 0, maybe_found = 0;
};

// Reads the topic back and checks every answer against it.
Tally CheckTopic(const std::string& broker, const std::string& topic,
                 const std::map<std::string, Answered>& answers, const std::string& service_log,
                 const std::string& broker_log) {
  std::map<std::string, int> copies;
  std::map<int64_t, std::string> at;
  Tally t;
  EXPECT_TRUE(testsupport::WaitUntilReadable(broker, topic, 120s)) << topic << " cannot be read back";
  for (const auto& m : testsupport::ReadTopic(broker, topic)) {
    at[m.offset] = m.value;
    auto doc = algoutils::ParseJson(m.value);
    if (!doc.ok() || !doc->contains("id")) {
      ADD_FAILURE() << "a message nobody sent: " << m.value;
      continue;
    }
    const std::string id = (*doc)["id"].get<std::string>();
    if (id.rfind("probe-", 0) == 0) continue;  // the test's own, straight to the broker
    ++copies[id];
    ++t.found;
  }
  for (const auto& [id, a] : answers) {
    const int n = copies.count(id) ? copies[id] : 0;
    switch (a.outcome) {
      case Outcome::kSent:
        ++t.sent;
        EXPECT_EQ(n, 1) << id << " was answered as sent at " << algoutils::log::FormatTime(a.answered_at)
                        << " (" << a.took.count() << " ms after it was asked), head " << a.head
                        << (n == 0 ? WhyMissing(id, service_log, broker_log, at) : "");
        break;
      case Outcome::kMaybe:
        ++t.maybe;
        t.maybe_found += static_cast<size_t>(n);
        EXPECT_LE(n, 1) << id << " was answered as maybe not written";
        break;
      case Outcome::kRefused:
        ++t.refused;
        EXPECT_EQ(n, 0) << id << " was refused: " << a.body;
        break;
    }
    copies.erase(id);
  }
  EXPECT_TRUE(copies.empty()) << copies.size() << " ids in the topic were never answered";
  return t;
}

// The leader of the topic's partition 0 as a new client learns it (-1: none;
// -2: no answer), to tell a broker that has not elected one from a service
// that did not learn it.
int32_t LeaderSeen(const std::string& broker, const std::string& topic) {
  char err[256];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", broker.c_str(), err, sizeof err);
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
  if (rk == nullptr) return -2;
  int32_t leader = -2;
  rd_kafka_topic_t* rkt = rd_kafka_topic_new(rk, topic.c_str(), nullptr);
  const rd_kafka_metadata_t* md = nullptr;
  if (rkt != nullptr && rd_kafka_metadata(rk, 0, rkt, &md, 10000) == RD_KAFKA_RESP_ERR_NO_ERROR) {
    if (md->topic_cnt == 1 && md->topics[0].partition_cnt > 0) leader = md->topics[0].partitions[0].leader;
    rd_kafka_metadata_destroy(md);
  }
  if (rkt != nullptr) rd_kafka_topic_destroy(rkt);
  rd_kafka_destroy(rk);
  return leader;
}

// How many times the text occurs in the output.
size_t Count(const std::string& output, const std::string& text) {
  size_t n = 0;
  for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++n;
  return n;
}

class BrokerFaultsTest : public servicetest::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ZENTO_NEED_SERVICE(shared_broker_, "ZENTO_TEST_KAFKA");
    broker_ = std::make_unique<testsupport::OwnBroker>(ZENTO_SOURCE_DIR);
    ASSERT_TRUE(broker_->Start()) << broker_->error();
  }

  // A topic on the broker, registered for a producer; answers the producer id.
  std::string RegisteredTopic(const std::string& topic) {
    kafkatest::CreateTopic(broker_->address(), topic, 1);
    return zentodbtest::RegisterTopic(topic);
  }

  // Loads the service while `outage` runs between `before` and `after`
  // (until the clients see sends again), then checks every answer.
  void ProduceThrough(const char* name, const std::function<void()>& outage) {
    const std::string topic = "faults-" + algoutils::RandomIdentifier(8);
    const std::string producerid = RegisteredTopic(topic);
    ASSERT_FALSE(producerid.empty());
    ProduceLoad load(port_, topic, producerid, 4);
    // The outage begins under a load that works: every client's last 20
    // sends went through.
    for (auto until = Clock::now() + 60s; !load.Recovered(20) && Clock::now() < until;) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(load.Recovered(20)) << "sends did not go through before the " << name;
    const auto down = Clock::now();
    outage();
    const auto up = Clock::now();
    // When the broker itself takes writes again, as a new client of the
    // service's own kind sees it: the service is judged from then, not from
    // the end of the outage, since a broker on a loaded machine may take a
    // while to lead its partitions again.
    const auto writable = WritableAgain(topic);
    ASSERT_TRUE(writable) << "the broker itself took no write for 180 s after the " << name;
    // Recovered: every client's last 20 sends went through.
    auto deadline = std::max(up, *writable) + kSendTimeout + 60s;
    while (!load.Recovered(20) && Clock::now() < deadline) std::this_thread::sleep_for(200ms);
    const auto recovered = Clock::now();
    const bool recovered_in_time = load.Recovered(20);
    load.Stop();
    EXPECT_TRUE(recovered_in_time) << "the service did not recover after the " << name
                                   << " though a new client wrote to the broker "
                                   << std::chrono::duration<double>(*writable - up).count()
                                   << " s after it; what it answered since:" << AnswersSince(load, *writable);
    EXPECT_TRUE(service_.Running());

    std::chrono::milliseconds slowest{0};
    for (const auto& [id, a] : load.answers()) slowest = std::max(slowest, a.took);
    EXPECT_LE(slowest, kSendTimeout + kAnswerSlack);
    const Tally t = CheckTopic(broker_->address(), topic, load.answers(), service_.Output(), BrokerLog());
    auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::printf(
        "%s: outage %.1f s, a new client wrote %.1f s after it, the service recovered %.1f s after it; %zu requests: %zu sent, %zu maybe "
        "(%zu of them written), %zu refused; %zu messages in the topic; slowest answer %.1f s\n",
        name, secs(up - down), secs(*writable - up), secs(recovered - up), load.answers().size(), t.sent, t.maybe,
        t.maybe_found, t.refused, t.found, secs(slowest));
    // What a send that may not be written was told (a time-out in the
    // library's queue, an unknown topic, ...), for a failure to say why.
    for (const auto& [id, a] : load.answers()) {
      if (a.outcome != Outcome::kSent) {
        std::printf("%s: an answer other than sent (%s): %.600s; partition 0's leader as a new client "
                    "sees it now: %d\n",
                    name, id.c_str(), a.body.c_str(), LeaderSeen(broker_->address(), topic));
        break;
      }
    }
    EXPECT_GT(t.sent, 0u);
    if (up - down > kSendTimeout + 5s) {
      EXPECT_GT(t.maybe, 0u) << "no send timed out";
    }
  }

  // The first moment after an outage at which a new idempotent producer
  // (acks=all, as the service sends a request's messages) has a message
  // confirmed on the topic; none within 180 s. The probe messages are
  // {"id":"probe-<n>"}, which CheckTopic leaves out.
  std::optional<Clock::time_point> WritableAgain(const std::string& topic) {
    const auto until = Clock::now() + 180s;
    for (int n = 0; Clock::now() < until; ++n) {
      auto producer = kafkaproducer::OpenGatheringProducer({broker_->address()}, testsupport::PlainConfig(),
                                                           std::chrono::milliseconds(2));
      if (producer.ok() &&
          (*producer)
              ->Send(kafkaproducer::ProducerMessage{topic, "{\"id\":\"probe-" + std::to_string(n) + "\"}",
                                                    std::nullopt, std::nullopt, std::nullopt})
              .ok()) {
        return Clock::now();
      }
      std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
  }

  // The distinct answers other than "sent" given at or after `since`, with
  // how many times each came.
  static std::string AnswersSince(const ProduceLoad& load, Clock::time_point since) {
    std::map<std::string, int> seen;
    for (const auto& [id, a] : load.answers()) {
      if (a.outcome != Outcome::kSent && a.sent_at + a.took >= since) ++seen[a.body.substr(0, 600)];
    }
    std::string out;
    for (const auto& [body, n] : seen) out += "\n  " + std::to_string(n) + " x " + body;
    return out.empty() ? " only sent answers" : out;
  }

  std::string BrokerLog() const { return testsupport::ReadFile(broker_->folder() + "/kafka/broker.log"); }

  std::string shared_broker_;
  std::unique_ptr<testsupport::OwnBroker> broker_;
};

TEST_F(BrokerFaultsTest, ProduceThroughAStoppedAndAFrozenBroker) {
  ASSERT_TRUE(StartService(broker_->address(), "ZENTODEBUG=1\n"));
  ProduceThrough("broker stop", [&] {
    ASSERT_TRUE(broker_->Halt()) << broker_->error();
    std::this_thread::sleep_for(20s);
    ASSERT_TRUE(broker_->Resume()) << broker_->error();
  });
  ProduceThrough("broker freeze", [&] {
    broker_->Freeze();
    std::this_thread::sleep_for(kSendTimeout + 10s);
    broker_->Thaw();
  });
}

// Preprocessed messages of topic id 7 (pump 9, fan 40), as a stream query reads them.
const std::vector<std::string> kPreprocessed = {
    R"({"hyperprediction":"9.000","Topic":"topicid7_pump_preprocessed_Max","Unixtime":1709546400000000000})",
    R"({"hyperprediction":"40.000","Topic":"topicid7_fan_preprocessed_Min","Unixtime":1709546460000000000})"};

// Waits up to a minute for the topic to hold messages; fails the test for
// any that is not whole JSON.
std::vector<testsupport::Message> Published(const std::string& broker, const std::string& topic) {
  std::vector<testsupport::Message> published;
  for (int i = 0; i < 60 && published.empty(); ++i) {
    published = testsupport::ReadTopic(broker, topic);
    if (published.empty()) std::this_thread::sleep_for(1s);
  }
  for (const auto& m : published) {
    EXPECT_TRUE(algoutils::ParseJson(m.value).ok()) << "a half-made message: " << m.value;
  }
  return published;
}

// Reads, a preprocessing pass, a stream query and a custom-JSON pass with the
// broker stopped answer within their time-outs, publish nothing, and work
// again once it is back. Only the preprocessing pass runs in the background
// and answers at once; the others answer an error.
TEST_F(BrokerFaultsTest, ReadsAndAnalysisDuringAnOutage) {
  ASSERT_TRUE(StartService(broker_->address(), ""));
  const std::string topic = "reads-" + algoutils::RandomIdentifier(8);
  const std::string out = "reads-out-" + algoutils::RandomIdentifier(8);
  const std::string preprocessed = "reads-pp-" + algoutils::RandomIdentifier(8);
  const std::string query_out = "reads-query-" + algoutils::RandomIdentifier(8);
  const std::string devices = "reads-dev-" + algoutils::RandomIdentifier(8);
  const std::string devices_out = "reads-devout-" + algoutils::RandomIdentifier(8);
  const std::string producerid = RegisteredTopic(topic);
  for (const std::string& t : {out, preprocessed, query_out, devices, devices_out}) {
    kafkatest::CreateTopic(broker_->address(), t, 1);
  }
  servicetest::ProduceDirect(broker_->address(), preprocessed, kPreprocessed);
  servicetest::ProduceDirect(broker_->address(), devices,
                             {servicetest::DeviceReading("d1", 5, 0), servicetest::DeviceReading("d1", 6, 1)});
  testsupport::HttpClient http("127.0.0.1", port_);
  http.set_timeout(kSendTimeout + kAnswerSlack + 30s);
  const std::string token = std::string("zentotoken=") + servicetest::kAdminToken;
  for (const char* value : {"4", "8", "15"}) {
    auto res = http.Get("/producetotopic?" + token + "&topic=" + topic + "&producerid=" + producerid +
                        "&externalprediction=" + value + "&topicid=1");
    ASSERT_TRUE(res && res->status == 200 && res->body.empty()) << (res ? res->body : "");
  }
  auto sub = http.Get("/subscribeconsumer?" + token +
                      "&companyname=Acme&contactname=Ann&location=here&description=d&topic=" + topic +
                      "&contactemail=reader@x.test");
  ASSERT_TRUE(sub);
  auto consumerid = algoutils::ParseJson(sub->body);
  ASSERT_TRUE(consumerid.ok() && consumerid->contains("Consumerid")) << sub->body;
  const std::string consume = "/consumefromtopic?" + token + "&topic=" + topic + "&companyname=Acme&consumerid=" +
                              (*consumerid)["Consumerid"].get<std::string>() + "&offset=0";
  const std::string preprocess = "/preprocessproducetotopicstream?" + token + "&topicname=" + topic +
                                 "&preprocesslogic=avg&preprocesstopic=" + out;
  const std::string query = "/streamquery?" + token + "&topicname=" + preprocessed +
                            "&topicid=7&streamstojoin=pump_preprocessed_Max,fan_preprocessed_Min"
                            "&wherecondition=n/a,n/a&rawdataoutput=1&preprocesstopic=" + query_out +
                            "&preprocessconditions=" +
                            algoutils::EscapeQueryComponent("pump_preprocessed_max > 8;fan_preprocessed_min < 10");
  const std::string custom = "/preprocesscustomjson?" + token + "&topicname=" + devices +
                             "&preprocesslogic=avg&preprocesstopic=" + devices_out +
                             "&jsoncriteria=" + algoutils::EscapeQueryComponent(servicetest::kDeviceCriteria);

  ASSERT_TRUE(broker_->Halt()) << broker_->error();
  for (const std::string& target : {consume, preprocess, query, custom}) {
    const auto start = Clock::now();
    auto res = http.Get(target);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(res) << target;
    std::printf("broker down: %s answered %d in %.1f s: %.300s\n", target.substr(0, target.find('?')).c_str(),
                res->status, std::chrono::duration<double>(took).count(), res->body.c_str());
    EXPECT_LE(took, kSendTimeout + kAnswerSlack);
    EXPECT_EQ(res->body.find("\"hyperprediction\""), std::string::npos) << "no message while the broker is down";
    if (target != preprocess) {
      EXPECT_NE(res->body.find("\"ERROR\""), std::string::npos) << target << ": " << res->body;
    }
  }
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(broker_->Resume()) << broker_->error();
  EXPECT_TRUE(service_.Running());
  // Nothing reached the output topics while the broker was down.
  for (const std::string& t : {query_out, devices_out}) {
    ASSERT_TRUE(testsupport::WaitUntilReadable(broker_->address(), t, 120s)) << t << " cannot be read back";
    EXPECT_TRUE(testsupport::ReadTopic(broker_->address(), t).empty()) << t;
  }

  // Back: the reads see the messages, the preprocessing publishes its one result.
  auto deadline = Clock::now() + 60s;
  std::string body;
  while (Clock::now() < deadline) {
    auto res = http.Get(consume);
    body = res ? res->body : "";
    if (body.find("\"hyperprediction\"") != std::string::npos) break;
    std::this_thread::sleep_for(1s);
  }
  EXPECT_NE(body.find("\"hyperprediction\""), std::string::npos) << body;
  // A restarted broker takes its topics' leadership back one by one: a read
  // of a topic not yet led is refused, and asked again.
  for (const std::string& target : {preprocess, query, custom}) {
    std::string answer;
    for (auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(1s)) {
      auto res = http.Get(target);
      answer = res ? std::to_string(res->status) + " " + res->body : "(no answer)";
      if (res && res->status == 200 && res->body.empty()) break;
    }
    ASSERT_EQ(answer, "200 ") << target;
  }
  const size_t preprocessed_count = Published(broker_->address(), out).size();
  EXPECT_GE(preprocessed_count, 1u);
  EXPECT_EQ(Published(broker_->address(), query_out).size(), 2u) << "one result per condition";
  EXPECT_EQ(Published(broker_->address(), devices_out).size(), 1u) << "one average of d1's temp";
  std::printf("after the outage: %zu preprocessed message(s) published\n", preprocessed_count);
}

// SIGTERM under load: what was answered as sent is in the topic; requests
// begun before the signal are answered.
TEST_F(BrokerFaultsTest, TerminatedUnderLoadLosesNoAcknowledgedMessage) {
  ASSERT_TRUE(StartService(broker_->address(), "SHUTDOWNGRACESECONDS=20\nZENTODEBUG=1\n"));
  const std::string topic = "term-" + algoutils::RandomIdentifier(8);
  const std::string producerid = RegisteredTopic(topic);
  ProduceLoad load(port_, topic, producerid, 8);
  std::this_thread::sleep_for(3s);
  service_.Signal(SIGTERM);
  EXPECT_EQ(service_.Wait(60s), 0);
  load.Stop();
  const Tally t = CheckTopic(broker_->address(), topic, load.answers(), service_.Output(), BrokerLog());
  std::printf("SIGTERM: %zu requests: %zu sent, %zu maybe, %zu refused; %zu messages in the topic\n",
              load.answers().size(), t.sent, t.maybe, t.refused, t.found);
  EXPECT_GT(t.sent, 0u);
}


// SIGTERM while a "/producetotopic" waits on a frozen broker, past the
// grace: the client is told that the outcome is unknown (not to send again),
// and the topic holds the message at most once, whether the broker thaws
// while the service is still ending or after it has ended.
TEST_F(BrokerFaultsTest, StoppedWhileASendWaitsOnAFrozenBrokerAnswersOutcomeUnknown) {
  for (const bool thaw_before_end : {true, false}) {
    SCOPED_TRACE(thaw_before_end ? "thawed while the service ends" : "thawed after it ended");
    ASSERT_TRUE(StartService(broker_->address(), "SHUTDOWNGRACESECONDS=1\nZENTODEBUG=1\n"));
    const std::string topic = "stopped-" + algoutils::RandomIdentifier(8);
    const std::string producerid = RegisteredTopic(topic);
    ASSERT_FALSE(producerid.empty());
    testsupport::HttpClient http("127.0.0.1", port_);
    http.set_timeout(60s);
    auto produce = [&](const std::string& id) {
      return http.Get(std::string("/producetotopic?zentotoken=") + servicetest::kAdminToken +
                      "&topic=" + topic + "&producerid=" + producerid + "&externalprediction=" +
                      algoutils::EscapeQueryComponent("{\"id\":\"" + id + "\"}"));
    };
    // The producer knows the broker and the topic before it hangs.
    auto first = produce("before");
    ASSERT_TRUE(first && first->status == 200 && first->body.empty())
        << (first ? first->body : "(no answer)");

    broker_->Freeze();
    auto waiting = std::async(std::launch::async, [&] { return produce("waiting"); });
    // The service has begun the request (its handler logged it) before it
    // is told to stop.
    const auto until = Clock::now() + 10s;
    while (Count(service_.Output(), "INFO [producetotopic]") < 2 &&
           Clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(Count(service_.Output(), "INFO [producetotopic]"), 2u);
    service_.Signal(SIGTERM);
    auto answer = waiting.get();
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_EQ(answer->status, 504) << answer->body;
    EXPECT_EQ(answer->body.rfind(R"({"ERROR":"The service stopped before this request finished: )"
                                 R"(its outcome is unknown)",
                                 0),
              0u)
        << answer->body;
    EXPECT_EQ(answer->body.find("try again"), std::string::npos) << answer->body;
    if (thaw_before_end) {
      EXPECT_TRUE(service_.Running()) << "the service ended before the broker thawed";
      broker_->Thaw();
      EXPECT_EQ(service_.Wait(30s), 0);
    } else {
      EXPECT_EQ(service_.Wait(30s), 0);
      broker_->Thaw();
    }
    // A message sent after the thaw, then everything the topic holds.
    servicetest::ProduceDirect(broker_->address(), topic, {R"({"id":"after"})"});
    std::map<std::string, int> held;
    for (const auto& m : testsupport::ReadTopic(broker_->address(), topic)) {
      auto doc = algoutils::ParseJson(m.value);
      ASSERT_TRUE(doc.ok() && doc->contains("id")) << m.value;
      ++held[(*doc)["id"].get<std::string>()];
    }
    EXPECT_EQ(held["before"], 1);
    EXPECT_EQ(held["after"], 1);
    EXPECT_LE(held["waiting"], 1);
    std::printf("%s: the waiting message is in the topic %d time(s)\n",
                thaw_before_end ? "thawed while the service ends" : "thawed after it ended",
                held["waiting"]);
  }
}

}  // namespace
