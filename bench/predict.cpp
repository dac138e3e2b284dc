// One "/zentovruxpredict" call over a window of 1,000 input rows (two
// sub-streams of topic id 5, MAXPREDICTIONROWS raised) with a stand-in engine
// that answers at once, from the request to the last prediction published,
// beside the same work done plainly in the same run: the window read alone,
// 1,000 engine calls with libcurl (a fresh handle each, as the service makes)
// and 1,000 synchronous sends with librdkafka.
// Target: the call at most 1.3 x that plain work. The window read must hold
// both sub-streams' rows, each once as written, in order; each call must ask
// the engine once per row, for that row's values, and publish one prediction
// per row, each the engine's answer with the model's fields; the plain work
// must get every engine answer and every delivery report, and its sends,
// like those of the service's own engine client and send helper timed at
// the end, must reach the topic.
// Usage: bench_predict [BROKER] (default: $ZENTO_TEST_KAFKA). Run by hand
// against scripts/kafka.sh's broker; it fills fresh topics first.
#include <curl/curl.h>
#include <librdkafka/rdkafka.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "kafkaconsumer/rangereader.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"
#include "streamreader/reader.h"
#include "zento/counterstore.h"
#include "zento/http/server.h"
#include "topiccount.h"
#include "verdict.h"
#include "vrux/engine.h"
#include "windowcheck.h"

namespace {

constexpr int kRows = 1000;
constexpr int kRounds = 3;  // best of (the machine may be shared)
constexpr const char* kAnswer = R"({"Hyperprediction":42.5,"Model":"bench"})";

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string NewTopic(kafkaproducer::ClusterAdmin& admin, const char* prefix) {
  std::string topic = prefix + algoutils::RandomAlphabetText(8);
  topic.erase(std::remove(topic.begin(), topic.end(), '-'), topic.end());
  return admin.CreateTopic(topic, 1, 1).ok() ? topic : "";
}

// Input row i of sub-stream `name` ("a" or "b").
std::string Row(const char* name, int i) {
  algoutils::OJson record;
  record["Topic"] = std::string("topicid5_") + name;
  record["hyperprediction"] = std::to_string(40 + i % 21);
  record["Identifier"] = "device-7";
  record["Unixtime"] = 1700000000000000000LL + i * 1000000000LL + (name[0] == 'b');
  return algoutils::DumpJson(record);
}

// Each sub-stream's rows in the order written, as its window must give them.
std::vector<std::pair<std::string, std::vector<std::string>>> Rows() {
  std::vector<std::pair<std::string, std::vector<std::string>>> rows = {{"topicid5_a", {}}, {"topicid5_b", {}}};
  for (int i = 0; i < kRows; ++i) {
    rows[0].second.push_back(Row("a", i));
    rows[1].second.push_back(Row("b", i));
  }
  return rows;
}

bool Fill(const std::string& broker, const std::string& models, const std::string& main) {
  auto producer = kafkaproducer::Producer::Open({broker}, kafkaproducer::getkafkasaslconfig(0),
                                                kafkaproducer::Producer::Mode::kAsync, true);
  if (!producer.ok()) return false;
  const std::string model =
      R"({"Algokey":"StreamConsumer_topicid5_json_k","Algo":"lr","Topicid":5,)"
      R"("Fieldnames":"topicid5_y,topicid5_a,topicid5_b","DependentVariable":"topicid5_y",)"
      R"("Fullpathtomodels":"","Islogistic":"0","Identifier":"bench","HasConstantTerm":1})";
  if (!producer.value()->Enqueue({models, model, {}, 0, {}}).ok()) return false;
  for (int i = 0; i < kRows; ++i) {
    for (const char* name : {"a", "b"}) {
      if (!producer.value()->Enqueue({main, Row(name, i), {}, 0, {}}).ok()) return false;
    }
  }
  return producer.value()->Flush(std::chrono::seconds(300)).ok() && producer.value()->failed() == 0;
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

// The call's messages, offsets [from, to) of the topic's one partition: each
// the engine's prediction with the model's fields.
void ExpectPredictions(const std::string& broker, const std::string& topic, int64_t from, int64_t to,
                       const std::string& models) {
  auto client = kafkaconsumer::OpenPartitionClient({broker}, kafkaproducer::getkafkasaslconfig(0));
  if (!client.ok()) verdict::Wrong("no client to read " + topic);
  int64_t read = 0, wrong = 0;
  std::string example;
  auto status = kafkaconsumer::ReadPartitionRange(
      *client.value(), topic, 0, from, to, "", std::chrono::seconds(30), [&](const kafkaconsumer::RangeMessage& m) {
        ++read;
        auto p = algoutils::ParseJson<nlohmann::json>(m.value);
        if (!p.ok() || !p->is_object() || p->value("Hyperprediction", 0.0) != 42.5 || p->value("Model", "") != "bench" ||
            p->value("Consumefrom", "") != models || p->value("DependentVariable", "") != "topicid5_y") {
          if (wrong++ == 0) example = std::string(m.value.substr(0, 200));
        }
        return true;
      });
  verdict::Check(status.ok() && read == to - from && wrong == 0,
                 "the call's predictions: " + std::to_string(read) + " read of " + std::to_string(to - from) + ", " +
                     std::to_string(wrong) + " not the engine's answer (" + example + ")");
}

// The delivery report of the one message in flight.
void Delivered(rd_kafka_t*, const rd_kafka_message_t* m, void* opaque) {
  *static_cast<int*>(opaque) = m->err == RD_KAFKA_RESP_ERR_NO_ERROR ? 1 : -1;
}

double g_curl = 1e9, g_kafka = 1e9;  // the best times of the plain parts

// What the call does, done plainly: n engine calls and n synchronous sends.
bool PlainCallsAndSends(const std::string& engine, const std::string& broker, const std::string& out) {
  double curl_seconds = 0, kafka_seconds = 0;
  char err[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", broker.c_str(), err, sizeof err);
  // A synchronous send: nothing waits to be batched.
  rd_kafka_conf_set(conf, "linger.ms", "0", err, sizeof err);
  int report = 0;
  rd_kafka_conf_set_dr_msg_cb(conf, Delivered);
  rd_kafka_conf_set_opaque(conf, &report);
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
  if (rk == nullptr) return false;
  rd_kafka_topic_t* topic = rd_kafka_topic_new(rk, out.c_str(), nullptr);
  bool ok = topic != nullptr;
  for (int i = 0; i < kRows && ok; ++i) {
    auto t0 = Clock::now();
    CURL* curl = curl_easy_init();
    const std::string url = engine + "/hyperpredict?algokey=k&inputdata=40%2C41&topicid=5";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Connection: close");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    ok = curl_easy_perform(curl) == CURLE_OK;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    curl_seconds += Seconds(t0);
    auto t1 = Clock::now();
    const std::string value = std::string(kAnswer).substr(0, std::string(kAnswer).size() - 1) +
                              R"(,"kafkakey":"KJW-bench"})";
    // Partition -1: the partitioner's choice (the header's macros cast in C).
    ok = ok && rd_kafka_produce(topic, -1, RD_KAFKA_MSG_F_COPY, const_cast<char*>(value.data()),
                                value.size(), nullptr, 0, nullptr) == 0;
    // Synchronous: wait for this message's delivery report.
    report = 0;
    for (int waits = 0; ok && report == 0 && waits < 100; ++waits) rd_kafka_poll(rk, 100);
    ok = ok && report == 1;
    kafka_seconds += Seconds(t1);
  }
  g_curl = std::min(g_curl, curl_seconds);
  g_kafka = std::min(g_kafka, kafka_seconds);
  if (topic != nullptr) rd_kafka_topic_destroy(topic);
  rd_kafka_destroy(rk);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string broker = argc > 1 ? argv[1] : "";
  if (broker.empty() && std::getenv("ZENTO_TEST_KAFKA") != nullptr) broker = std::getenv("ZENTO_TEST_KAFKA");
  if (broker.empty()) {
    std::fprintf(stderr, "usage: %s [BROKER] (or set ZENTO_TEST_KAFKA)\n", argv[0]);
    return 1;
  }
  algoutils::log::SetSink([](std::string_view) {});
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.ONPREM = "1";
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = broker;
    s.MAXPREDICTIONROWS = std::to_string(kRows);
  });
  kafkaproducer::BuildStartupConfigurations();
  if (!kafkaproducer::OpenStartupProducers(false)) {
    std::fprintf(stderr, "no producer on %s\n", broker.c_str());
    return 1;
  }
  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *kafkaproducer::ConfigFor(0));
  if (!admin.ok()) return 1;
  const std::string models = NewTopic(*admin.value(), "benchpredmodels");
  const std::string main_topic = NewTopic(*admin.value(), "benchpredmain");
  const std::string out = NewTopic(*admin.value(), "benchpredout");
  if (models.empty() || main_topic.empty() || out.empty() || !Fill(broker, models, main_topic)) {
    std::fprintf(stderr, "making the topics failed\n");
    return 1;
  }

  // The engine stand-in: answers every prediction at once.
  zento::http::Server engine;
  std::atomic<int> served{0};
  // The input rows the engine was asked for, as "<a>,<b>".
  std::mutex asked_mutex;
  std::vector<std::string> asked;
  engine.Route("/hyperpredict", [&](zento::http::ResponseWriter& w, const zento::http::Request& r) {
    ++served;
    auto form = r.ParseForm();
    const std::string* input = form.ok() ? form->First("inputdata") : nullptr;
    {
      std::lock_guard<std::mutex> lock(asked_mutex);
      asked.push_back(input != nullptr ? *input : "");
    }
    w.Write(kAnswer);
  });
  auto port = engine.Bind(zento::http::ServerOptions{"127.0.0.1", 0});
  if (!port.ok()) return 1;
  std::thread serving([&engine] { (void)engine.Run(); });
  const std::string engine_host = "http://127.0.0.1";

  std::string folder = (std::filesystem::temp_directory_path() / "bench-predict-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr || ::chdir(folder.c_str()) != 0) return 1;
  std::FILE* f = std::fopen("user.tok", "w");
  if (f == nullptr) return 1;
  std::fputs("bench-user-token-0123456789", f);
  std::fclose(f);
  zento::http::Request request;
  request.method = "GET";
  request.path = "/zentovruxpredict";
  request.raw_query = "zentotoken=bench-user-token-0123456789&consumefrom=" + models + "&produceto=" +
                      out + "&companyname=bench&vruxhost=" + engine_host + "&vruxport=" +
                      std::to_string(*port) + "&topicid=5&maintopic=" + main_topic +
                      "&streamstojoin=a,b&maxrows=" + std::to_string(2 * kRows);

  streamreader::StreamReadRequest read;
  read.offset = -1;
  read.mpval = {main_topic};
  read.kafkacluster = broker;
  read.maxrows = 2 * kRows;
  read.FROMPREDICTIONOPT = 5;
  read.topicid = 5;
  read.streamstojoin = {"a", "b"};

  zento::CounterStore store;
  double call = 1e9, plain = 1e9;
  size_t envelope_bytes = 0;
  auto held = [&] {
    const int64_t n = verdict::MessagesIn(broker, out);
    verdict::Check(n >= 0, "cannot count the messages of " + out);
    return n;
  };
  int64_t published = held();
  const auto rows = Rows();
  // Each input row as the engine must be asked for it: both sub-streams'
  // values at one time, in the model's order.
  std::vector<std::string> inputs;
  for (int i = 0; i < kRows; ++i) inputs.push_back(std::to_string(40 + i % 21) + "," + std::to_string(40 + i % 21));
  std::sort(inputs.begin(), inputs.end());
  for (int round = 0; round < kRounds; ++round) {
    auto p0 = Clock::now();
    const std::string envelope = streamreader::consumetopicstream(read).envelope;
    if (!PlainCallsAndSends(engine_host + ":" + std::to_string(*port), broker, out)) {
      verdict::AnchorFailed("the plain engine calls or sends failed");
    }
    plain = std::min(plain, Seconds(p0));
    envelope_bytes = envelope.size();
    if (const std::string wrong = verdict::SameMessages(envelope, rows); !wrong.empty()) {
      verdict::Wrong("the window read of the two sub-streams: " + wrong);
    }
    if (const int64_t now = held(); now - published != kRows) {
      verdict::AnchorFailed("the plain sends put " + std::to_string(now - published) + " messages in the topic");
    }
    published = held();

    zento::http::ResponseWriter w;
    const int before = served.load();
    {
      std::lock_guard<std::mutex> lock(asked_mutex);
      asked.clear();
    }
    auto c0 = Clock::now();
    store.zentovruxpredict(w, request);
    call = std::min(call, Seconds(c0));
    verdict::ExpectCount(served.load() - before, kRows, "engine calls of the call");
    verdict::Check(w.status() == 200 && w.body().empty(),
                   "the call answered " + std::to_string(w.status()) + " " + w.body());
    {
      std::lock_guard<std::mutex> lock(asked_mutex);
      std::sort(asked.begin(), asked.end());
      verdict::Check(asked == inputs, "the call asked the engine for other rows than the window's");
    }
    const int64_t now = held();
    verdict::ExpectCount(now - published, kRows, "predictions the call published");
    ExpectPredictions(broker, out, published, now, models);
    published = now;
  }
  // The service's own engine client and send helper, 1,000 times each.
  double service_calls = 0, service_sends = 0;
  {
    vrux::EngineCall one{engine_host, *port, "/hyperpredict", {{"algokey", "k"}, {"inputdata", "40,41"}}, 20};
    int answered = 0, sent = 0;
    auto e0 = Clock::now();
    for (int i = 0; i < kRows; ++i) answered += vrux::CallEngine(one, true).ok();
    service_calls = Seconds(e0);
    auto s0 = Clock::now();
    for (int i = 0; i < kRows; ++i) {
      sent += kafkaproducer::Startproducerfast(kafkaproducer::ProducerFor(0), out, kAnswer, "KJW-bench").ok();
    }
    service_sends = Seconds(s0);
    verdict::ExpectCount(answered, kRows, "answers to the service's engine client");
    verdict::ExpectCount(sent, kRows, "sends of the service's send helper");
    verdict::ExpectCount(held() - published, kRows, "messages the service's send helper put in the topic");
  }
  engine.Stop();
  serving.join();
  std::printf("%d input rows (%zu bytes of window), engine answering at once; best of %d\n", kRows,
              envelope_bytes, kRounds);
  std::printf("  window read + %d libcurl calls + %d librdkafka sends  %7.3f s\n", kRows, kRows, plain);
  std::printf("    of which engine calls %.3f s, sends %.3f s\n", g_curl, g_kafka);
  const double ratio = verdict::Ratio(call, plain, "the plain work");
  std::printf("  /zentovruxpredict call, published                     %7.3f s   ratio %.2f\n", call, ratio);
  std::printf("    the service's engine client %.3f s, its send helper %.3f s\n", service_calls,
              service_sends);
  std::remove("user.tok");
  std::remove(folder.c_str());
  verdict::Targets targets;
  targets.AtMost("prediction call over the plain work", ratio, 1.3, "x");
  return targets.Finish();
}
