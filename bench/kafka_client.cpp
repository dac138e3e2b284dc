// Kafka client figures, each beside a baseline measured in the same run on the
// same broker:
//   (a) synchronous sends through Startproducerfast from 16 threads, beside a
//       plain librdkafka program doing the same (bench_kafka_client_baseline);
//   (b) the asynchronous producer, beside kcat producing the same messages;
//   (c) Startconsumer reading the window, beside kcat consuming the same offsets;
//   (d) a new client of the service's settings to its first answer (one
//       topic's metadata, so that the broker's topic count does not weigh),
//       beside a cold `kcat -L -t` (a whole process: it does more, starting
//       up and printing) and the same in-process client with the library's
//       default connection settings.
// Targets: (a) at least 0.9 of the plain program, (b) at least 0.9 of kcat,
// (c) at least 0.8 of kcat, (d) the first answer within 5 ms. Exits 1 when a
// result is wrong or an anchor failed: a failed send, a topic holding other
// than the messages sent (ours, the plain program's or kcat's), a read that
// misses messages, kcat reading other than what was sent, a failed metadata
// request; 2 when a target is missed.
// Usage: bench_kafka_client [BROKER] (default: $ZENTO_TEST_KAFKA). Run by hand
// against scripts/kafka.sh's broker.
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/logline.h"
#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "kafkaconsumer/consumer.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientcache.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/send.h"
#include "topiccount.h"
#include "verdict.h"

namespace {

constexpr int kMessages = 100000;
constexpr int kSize = 200;
constexpr int kThreads = 16;
constexpr int kRounds = 3;  // best of
constexpr int kColdClients = 30;  // median of

using Clock = std::chrono::steady_clock;

using verdict::AnchorFailed;
using verdict::Wrong;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string NewTopic(const std::string& broker, const std::string& prefix) {
  std::string topic = prefix + "-" + algoutils::RandomIdentifier(8);
  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *kafkaproducer::ConfigFor(0));
  if (!admin.ok() || !admin.value()->CreateTopic(topic, 1, 1).ok()) Wrong("cannot create topic " + topic);
  return topic;
}

// A JSON message of exactly kSize bytes naming its topic.
std::string Message(const std::string& topic) {
  std::string head = R"({"Topic":")" + topic + R"(","Unixtime":1700000000000000000,"pad":")";
  return head + std::string(kSize - head.size() - 2, 'x') + "\"}";
}

kafkaproducer::ClientConfigPtr FreshPlainConfig() { return kafkaproducer::getkafkasaslconfig(0); }

// What reached the topic: every message sent, once. Short on an anchor's
// topic, the anchor failed.
enum class Sender { kOurs, kAnchor };
void ExpectHeld(const std::string& broker, const std::string& topic, int64_t sent, Sender sender) {
  const int64_t held = verdict::MessagesIn(broker, topic);
  if (held == sent) return;
  const std::string what = "the topic " + topic + " holds " + std::to_string(held) + " of " + std::to_string(sent) +
                           " messages sent";
  if (sender == Sender::kOurs) Wrong(what);
  AnchorFailed(what);
}

double OursSync(const std::string& broker) {
  std::string topic = NewTopic(broker, "bench-sync");
  auto producer = kafkaproducer::InitKafkaEventClient({broker}, FreshPlainConfig(), 0);
  if (!producer.ok()) Wrong(producer.error().text);
  const std::string value(kSize, 'x');
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  auto t0 = Clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kMessages / kThreads; ++i) {
        if (!kafkaproducer::Startproducerfast(producer.value(), topic, value, "key").ok()) {
          failures++;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  double secs = Seconds(t0);
  if (failures > 0) Wrong(std::to_string(failures.load()) + " synchronous sends failed");
  ExpectHeld(broker, topic, (kMessages / kThreads) * kThreads, Sender::kOurs);
  return (kMessages / kThreads) * kThreads / secs;
}

double BaselineSync(const std::string& broker, const std::string& self_dir) {
  std::string topic = NewTopic(broker, "bench-base");
  std::string cmd = self_dir + "/bench_kafka_client_baseline " + broker + " " + topic + " " +
                    std::to_string(kMessages) + " " + std::to_string(kSize) + " " +
                    std::to_string(kThreads);
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) AnchorFailed("cannot run " + cmd);
  double rate = 0;
  const bool read = std::fscanf(p, "messages/s %lf", &rate) == 1;
  if (pclose(p) != 0 || !read || !(rate > 0)) AnchorFailed(cmd + " failed");
  ExpectHeld(broker, topic, (kMessages / kThreads) * kThreads, Sender::kAnchor);
  return rate;
}

double OursAsync(const std::string& broker, std::string& topic_out) {
  std::string topic = NewTopic(broker, "bench-async");
  const std::string value = Message(topic);
  auto t0 = Clock::now();
  auto producer = kafkaproducer::InitKafkaEventClientAsync({broker}, FreshPlainConfig());
  if (!producer.ok()) Wrong(producer.error().text);
  for (int i = 0; i < kMessages; ++i) {
    if (!producer.value()->Enqueue(kafkaproducer::ProducerMessage{topic, value, {}, {}, {}}).ok()) {
      Wrong("asynchronous send " + std::to_string(i) + " refused");
    }
  }
  if (!producer.value()->Flush(std::chrono::seconds(120)).ok()) Wrong("asynchronous producer did not flush");
  double secs = Seconds(t0);
  if (producer.value()->delivered() != static_cast<uint64_t>(kMessages)) {
    Wrong("asynchronous producer delivered " + std::to_string(producer.value()->delivered()) + " of " +
          std::to_string(kMessages));
  }
  ExpectHeld(broker, topic, kMessages, Sender::kOurs);
  topic_out = topic;
  return kMessages / secs;
}

double KcatProduce(const std::string& broker) {
  std::string topic = NewTopic(broker, "bench-kcat");
  std::string file =
      (std::filesystem::temp_directory_path() / ("bench-kafka-client-" + std::to_string(getpid()) + ".txt")).string();
  {
    std::ofstream out(file);
    const std::string value = Message(topic);
    for (int i = 0; i < kMessages; ++i) out << value << '\n';
  }
  std::string cmd = "kcat -P -b " + broker + " -t " + topic + " -l " + file;
  auto t0 = Clock::now();
  int rc = std::system(cmd.c_str());
  double secs = Seconds(t0);
  std::filesystem::remove(file);
  if (rc != 0) AnchorFailed(cmd + ": " + verdict::ExitText(rc));
  ExpectHeld(broker, topic, kMessages, Sender::kAnchor);
  return kMessages / secs;
}

double OursConsume(const std::string& broker, const std::string& topic) {
  auto config = FreshPlainConfig();
  auto t0 = Clock::now();
  auto client = kafkaconsumer::OpenPartitionClient({broker}, config);
  if (!client.ok()) Wrong(client.error().text);
  kafkaconsumer::ConsumeRequest r;
  r.topic = topic;
  r.offset = 0;
  r.smainoffset = kMessages - 1;
  r.consumerid = "StreamConsumer";
  r.maxconsumemessages = std::to_string(kMessages);
  r.kafkacluster = broker;
  kafkaconsumer::ConsumeResult res = kafkaconsumer::Startconsumer(*client.value(), config, r);
  double secs = Seconds(t0);
  if (res.lastoffset != kMessages - 1 || res.messages != kMessages || res.records.size() < kMessages * size_t{kSize}) {
    Wrong("consumer read " + std::to_string(res.messages) + " messages up to offset " +
          std::to_string(res.lastoffset) + ", " + std::to_string(res.records.size()) + " bytes");
  }
  return kMessages / secs;
}

// kcat's output read here as it comes (as `| wc -l` would): each line must
// be the message sent.
double KcatConsume(const std::string& broker, const std::string& topic) {
  std::string cmd = "kcat -C -b " + broker + " -t " + topic + " -p 0 -o 0 -c " +
                    std::to_string(kMessages) + " -e -q";
  const std::string expected = Message(topic) + "\n";
  auto t0 = Clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) AnchorFailed("cannot run " + cmd);
  size_t lines = 0, right = 0;
  char line[1024];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    ++lines;
    right += expected == line;
  }
  int rc = pclose(p);
  double secs = Seconds(t0);
  if (rc != 0 || lines != kMessages || right != kMessages) {
    AnchorFailed(cmd + ": " + verdict::ExitText(rc) + " after " + std::to_string(lines) + " lines, " +
                 std::to_string(right) + " of them the message sent");
  }
  return kMessages / secs;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Milliseconds from a new client to its first answer describing the topic:
// the service's administration client (its own cache, so that each round
// opens a new one), or a plain library client with the library's defaults.
// `first` gets the time to the first answer (the cluster's brokers, which the
// opening waits for).
double ColdOurs(const std::string& broker, const std::string& topic, double* first) {
  kafkaproducer::ClientCache cache(kafkaproducer::ClientCache::Limits{});
  auto t0 = Clock::now();
  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *FreshPlainConfig(), std::chrono::seconds(30), cache);
  if (!admin.ok()) Wrong("cold client: " + admin.error().text);
  *first = Seconds(t0) * 1000;
  auto described = admin.value()->DescribeTopics({topic});
  double ms = Seconds(t0) * 1000;
  if (!described.ok() || described->size() != 1 || described->front().partitions != 1) {
    Wrong("cold client did not describe " + topic);
  }
  return ms;
}

double ColdLibraryDefaults(const std::string& broker, const std::string& topic) {
  kafkaproducer::ClientConfig plain;
  plain.Set("security.protocol", "plaintext");
  auto t0 = Clock::now();
  auto handle = kafkaproducer::KafkaHandle::Create(RD_KAFKA_PRODUCER, {broker}, plain);
  if (!handle.ok()) AnchorFailed("plain client: " + handle.error().text);
  const rd_kafka_metadata_t* md = nullptr;
  kafkaproducer::KafkaHandle& h = *handle.value();
  std::unique_ptr<rd_kafka_topic_t, void (*)(rd_kafka_topic_t*)> only(rd_kafka_topic_new(h.get(), topic.c_str(), nullptr),
                                                                     rd_kafka_topic_destroy);
  if (rd_kafka_metadata(h.get(), 0, only.get(), &md, 10000) != RD_KAFKA_RESP_ERR_NO_ERROR || md->topic_cnt != 1 ||
      md->topics[0].partition_cnt != 1) {
    AnchorFailed("plain client got no metadata of " + topic);
  }
  double ms = Seconds(t0) * 1000;
  rd_kafka_metadata_destroy(md);
  return ms;
}

double ColdKcat(const std::string& broker, const std::string& topic) {
  std::string cmd = "kcat -L -b " + broker + " -t " + topic + " 2>/dev/null";
  auto t0 = Clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) AnchorFailed("cannot run kcat");
  size_t listed = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    if (std::strstr(line, "  topic \"") == line) ++listed;
  }
  int rc = pclose(p);
  double ms = Seconds(t0) * 1000;
  if (rc != 0 || listed != 1) AnchorFailed("kcat -L listed " + std::to_string(listed) + " topics");
  return ms;
}

double Report(const char* name, const char* baseline, double ours, double base) {
  const double ratio = verdict::Ratio(ours, base, baseline);
  std::printf("%-34s %10.0f messages/s   %-12s %10.0f messages/s   ratio %.2f\n", name, ours, baseline, base,
              ratio);
  return ratio;
}

}  // namespace

int main(int argc, char** argv) {
  std::string broker = argc > 1 ? argv[1] : "";
  if (broker.empty() && std::getenv("ZENTO_TEST_KAFKA") != nullptr) {
    broker = std::getenv("ZENTO_TEST_KAFKA");
  }
  if (broker.empty()) {
    std::fprintf(stderr, "usage: %s BROKER (or set ZENTO_TEST_KAFKA)\n", argv[0]);
    return 1;
  }
  std::string self_dir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  algoutils::log::SetSink([](std::string_view) {});
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.ONPREM = "1";
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = broker;
  });
  kafkaproducer::BuildStartupConfigurations();

  std::vector<double> cold_first, cold_ours, cold_plain, cold_kcat;
  const std::string described = NewTopic(broker, "bench-cold");
  for (int i = 0; i < kColdClients; ++i) {
    double first = 0;
    cold_ours.push_back(ColdOurs(broker, described, &first));
    cold_first.push_back(first);
    cold_plain.push_back(ColdLibraryDefaults(broker, described));
    cold_kcat.push_back(ColdKcat(broker, described));
  }
  double ours_sync = 0, base_sync = 0, ours_async = 0, kcat_prod = 0, ours_cons = 0,
         kcat_cons = 0;
  for (int round = 0; round < kRounds; ++round) {
    base_sync = std::max(base_sync, BaselineSync(broker, self_dir));
    ours_sync = std::max(ours_sync, OursSync(broker));
    kcat_prod = std::max(kcat_prod, KcatProduce(broker));
    std::string window_topic;
    ours_async = std::max(ours_async, OursAsync(broker, window_topic));
    kcat_cons = std::max(kcat_cons, KcatConsume(broker, window_topic));
    ours_cons = std::max(ours_cons, OursConsume(broker, window_topic));
  }
  std::printf("%d messages of %d bytes, best of %d rounds, broker %s\n", kMessages, kSize,
              kRounds, broker.c_str());
  verdict::Targets targets;
  targets.AtLeast("(a) synchronous sends over the plain program",
                  Report("(a) Startproducerfast, 16 threads", "librdkafka", ours_sync, base_sync), 0.9);
  targets.AtLeast("(b) asynchronous producer over kcat -P",
                  Report("(b) asynchronous producer", "kcat", ours_async, kcat_prod), 0.9);
  targets.AtLeast("(c) window read over kcat -C", Report("(c) Startconsumer window", "kcat", ours_cons, kcat_cons),
                  0.8);
  const double first = Median(cold_first), ours = Median(cold_ours), plain = Median(cold_plain),
               kcat = Median(cold_kcat);
  std::printf("(d) new client, median of %d: first answer (brokers) %.1f ms; the topic described %.1f ms; "
              "kcat -L -t (cold process) %.1f ms, ratio %.2f; the library's defaults in-process %.1f ms, ratio %.2f\n",
              kColdClients, first, ours, kcat, verdict::Ratio(ours, kcat, "kcat -L"), plain,
              verdict::Ratio(ours, plain, "the library's defaults"));
  targets.AtMost("(d) new client to its first answer", first, 5, "ms");
  return targets.Finish();
}
