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
// Exits 1 when a result is wrong: a failed send, a message count other than
// the one sent, a read that misses messages, a failed metadata request.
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

namespace {

constexpr int kMessages = 100000;
constexpr int kSize = 200;
constexpr int kThreads = 16;
constexpr int kRounds = 3;  // best of
constexpr int kColdClients = 30;  // median of

using Clock = std::chrono::steady_clock;

[[noreturn]] void Wrong(const std::string& what) {
  std::fprintf(stderr, "wrong result: %s\n", what.c_str());
  std::exit(1);
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string NewTopic(const std::string& broker, const std::string& prefix) {
  std::string topic = prefix + "-" + algoutils::RandomIdentifier(8);
  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *kafkaproducer::ConfigFor(0));
  if (!admin.ok() || !admin.value()->CreateTopic(topic, 1, 1).ok()) {
    std::fprintf(stderr, "cannot create topic %s\n", topic.c_str());
    std::exit(1);
  }
  return topic;
}

// A JSON message of exactly kSize bytes naming its topic.
std::string Message(const std::string& topic) {
  std::string head = R"({"Topic":")" + topic + R"(","Unixtime":1700000000000000000,"pad":")";
  return head + std::string(kSize - head.size() - 2, 'x') + "\"}";
}

kafkaproducer::ClientConfigPtr FreshPlainConfig() { return kafkaproducer::getkafkasaslconfig(0); }

double OursSync(const std::string& broker) {
  std::string topic = NewTopic(broker, "bench-sync");
  auto producer = kafkaproducer::InitKafkaEventClient({broker}, FreshPlainConfig(), 0);
  if (!producer.ok()) {
    std::fprintf(stderr, "%s\n", producer.error().text.c_str());
    std::exit(1);
  }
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
  return (kMessages / kThreads) * kThreads / secs;
}

double BaselineSync(const std::string& broker, const std::string& self_dir) {
  std::string topic = NewTopic(broker, "bench-base");
  std::string cmd = self_dir + "/bench_kafka_client_baseline " + broker + " " + topic + " " +
                    std::to_string(kMessages) + " " + std::to_string(kSize) + " " +
                    std::to_string(kThreads);
  FILE* p = popen(cmd.c_str(), "r");
  double rate = 0;
  if (p == nullptr || std::fscanf(p, "messages/s %lf", &rate) != 1) rate = 0;
  if (p != nullptr) pclose(p);
  return rate;
}

double OursAsync(const std::string& broker, std::string& topic_out) {
  std::string topic = NewTopic(broker, "bench-async");
  const std::string value = Message(topic);
  auto t0 = Clock::now();
  auto producer = kafkaproducer::InitKafkaEventClientAsync({broker}, FreshPlainConfig());
  if (!producer.ok()) std::exit(1);
  for (int i = 0; i < kMessages; ++i) {
    if (!producer.value()->Enqueue(kafkaproducer::ProducerMessage{topic, value, {}, {}, {}}).ok()) {
      std::exit(1);
    }
  }
  if (!producer.value()->Flush(std::chrono::seconds(120)).ok()) std::exit(1);
  double secs = Seconds(t0);
  if (producer.value()->delivered() != static_cast<uint64_t>(kMessages)) {
    Wrong("asynchronous producer delivered " + std::to_string(producer.value()->delivered()) + " of " +
          std::to_string(kMessages));
  }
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
  return rc == 0 ? kMessages / secs : 0;
}

double OursConsume(const std::string& broker, const std::string& topic) {
  auto config = FreshPlainConfig();
  auto t0 = Clock::now();
  auto client = kafkaconsumer::OpenPartitionClient({broker}, config);
  if (!client.ok()) std::exit(1);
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

double KcatConsume(const std::string& broker, const std::string& topic) {
  std::string cmd = "kcat -C -b " + broker + " -t " + topic + " -p 0 -o 0 -c " +
                    std::to_string(kMessages) + " -e -q > /dev/null";
  auto t0 = Clock::now();
  int rc = std::system(cmd.c_str());
  double secs = Seconds(t0);
  return rc == 0 ? kMessages / secs : 0;
}

// The messages the topic holds, as its single partition's end tells.
int64_t Held(const std::string& broker, const std::string& topic) {
  auto client = kafkaconsumer::OpenPartitionClient({broker}, FreshPlainConfig());
  if (!client.ok()) Wrong("no client: " + client.error().text);
  auto marks = client.value()->Watermarks(topic, 0, std::chrono::seconds(10));
  if (!marks.ok()) Wrong("no watermarks of " + topic);
  return marks.value().second - marks.value().first;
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
  if (!handle.ok()) Wrong("plain client: " + handle.error().text);
  const rd_kafka_metadata_t* md = nullptr;
  kafkaproducer::KafkaHandle& h = *handle.value();
  std::unique_ptr<rd_kafka_topic_t, void (*)(rd_kafka_topic_t*)> only(rd_kafka_topic_new(h.get(), topic.c_str(), nullptr),
                                                                     rd_kafka_topic_destroy);
  if (rd_kafka_metadata(h.get(), 0, only.get(), &md, 10000) != RD_KAFKA_RESP_ERR_NO_ERROR || md->topic_cnt != 1 ||
      md->topics[0].partition_cnt != 1) {
    Wrong("plain client got no metadata of " + topic);
  }
  double ms = Seconds(t0) * 1000;
  rd_kafka_metadata_destroy(md);
  return ms;
}

double ColdKcat(const std::string& broker, const std::string& topic) {
  std::string cmd = "kcat -L -b " + broker + " -t " + topic + " 2>/dev/null";
  auto t0 = Clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) Wrong("cannot run kcat");
  size_t listed = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    if (std::strstr(line, "  topic \"") == line) ++listed;
  }
  int rc = pclose(p);
  double ms = Seconds(t0) * 1000;
  if (rc != 0 || listed != 1) Wrong("kcat -L listed " + std::to_string(listed) + " topics");
  return ms;
}

void Report(const char* name, const char* baseline, double ours, double base, double target) {
  std::printf("%-34s %10.0f messages/s   %-12s %10.0f messages/s   ratio %.2f (target %.1f)\n",
              name, ours, baseline, base, base > 0 ? ours / base : 0, target);
}

}  // namespace

int main(int argc, char** argv) {
  std::string broker = argc > 1 ? argv[1] : "";
  if (broker.empty() && std::getenv("ZENTO_TEST_KAFKA") != nullptr) {
    broker = std::getenv("ZENTO_TEST_KAFKA");
  }
  if (broker.empty()) {
    std::fprintf(stderr, "usage: %s BROKER (or set ZENTO_TEST_KAFKA)\n", argv[0]);
    return 2;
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
    if (Held(broker, window_topic) != kMessages) Wrong("the topic holds " + std::to_string(Held(broker, window_topic)) + " messages");
    kcat_cons = std::max(kcat_cons, KcatConsume(broker, window_topic));
    ours_cons = std::max(ours_cons, OursConsume(broker, window_topic));
  }
  std::printf("%d messages of %d bytes, best of %d rounds, broker %s\n", kMessages, kSize,
              kRounds, broker.c_str());
  Report("(a) Startproducerfast, 16 threads", "librdkafka", ours_sync, base_sync, 0.9);
  Report("(b) asynchronous producer", "kcat", ours_async, kcat_prod, 0.8);
  Report("(c) Startconsumer window", "kcat", ours_cons, kcat_cons, 0.8);
  const double first = Median(cold_first), ours = Median(cold_ours), plain = Median(cold_plain),
               kcat = Median(cold_kcat);
  std::printf("(d) new client, median of %d: first answer (brokers) %.1f ms (target: at most 5 ms); the topic "
              "described %.1f ms; kcat -L -t (cold process) %.1f ms, ratio %.2f; the library's defaults "
              "in-process %.1f ms, ratio %.2f\n",
              kColdClients, first, ours, kcat, kcat > 0 ? ours / kcat : 0, plain, plain > 0 ? ours / plain : 0);
  return 0;
}
