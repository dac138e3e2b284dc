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
// (c) at least 0.8 of kcat, (d) the first answer within 5 ms. Every message
// sent is numbered, and a topic must hold each exactly once with its value
// (ours, the plain program's and kcat's alike), read back plainly after the
// run; a window read, ours or kcat's, must give each offset of the topic
// once with the message the topic holds there. Exits 1 when a result is
// wrong or an anchor failed: a failed send, a topic holding other than the
// messages sent, a read that misses, doubles or alters a message, a failed
// metadata request; 2 when a target is missed.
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
#include "kafkaconsumer/rangereader.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientcache.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/send.h"
#include "topiccount.h"
#include "verdict.h"
#include "windowcheck.h"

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

// JSON message n of exactly kSize bytes naming its topic.
std::string Message(const std::string& topic, long n) {
  std::string head = R"({"Topic":")" + topic + R"(","Unixtime":1700000000000000000,"n":)" + std::to_string(n) +
                     R"(,"pad":")";
  return head + std::string(kSize - head.size() - 2, 'x') + "\"}";
}

// The value sender `thread` sends as its message `i` synchronously, as the
// plain program writes it too: "<thread>-<i>-" and "x" up to kSize bytes; its
// first 30 bytes are its key.
std::string Numbered(int thread, int i) {
  std::string value = std::to_string(thread) + "-" + std::to_string(i) + "-";
  return value + std::string(kSize - value.size(), 'x');
}

kafkaproducer::ClientConfigPtr FreshPlainConfig() { return kafkaproducer::getkafkasaslconfig(0); }

// What the topic's one partition holds, offset by offset, read plainly.
std::vector<std::string> Held(const std::string& broker, const std::string& topic) {
  std::vector<std::string> held;
  auto client = kafkaconsumer::OpenPartitionClient({broker}, FreshPlainConfig());
  if (!client.ok()) Wrong("no client to read " + topic + ": " + client.error().text);
  auto marks = client.value()->Watermarks(topic, 0, std::chrono::seconds(30));
  if (!marks.ok()) Wrong("cannot read the offsets of " + topic + ": " + marks.error().text);
  auto read = kafkaconsumer::ReadPartitionRange(*client.value(), topic, 0, marks->first, marks->second, "",
                                                std::chrono::seconds(30), [&](const kafkaconsumer::RangeMessage& m) {
                                                  if (held.size() != static_cast<size_t>(m.offset - marks->first)) {
                                                    Wrong(topic + " skips to offset " + std::to_string(m.offset));
                                                  }
                                                  held.emplace_back(m.value);
                                                  return true;
                                                });
  if (!read.ok()) Wrong("cannot read " + topic + ": " + read.error().text);
  return held;
}

// What reached the topic: every message sent (`sent`), each exactly once and
// nothing else. Otherwise on an anchor's topic, the anchor failed.
enum class Sender { kOurs, kAnchor };
std::vector<std::string> ExpectHeld(const std::string& broker, const std::string& topic, std::vector<std::string> sent,
                                    Sender sender) {
  std::vector<std::string> held = Held(broker, topic);
  std::vector<std::string> sorted = held;
  std::sort(sorted.begin(), sorted.end());
  std::sort(sent.begin(), sent.end());
  if (sorted == sent) return held;
  std::vector<std::string> missing, extra;
  std::set_difference(sent.begin(), sent.end(), sorted.begin(), sorted.end(), std::back_inserter(missing));
  std::set_difference(sorted.begin(), sorted.end(), sent.begin(), sent.end(), std::back_inserter(extra));
  const std::string what = "the topic " + topic + " holds " + std::to_string(held.size()) + " messages for " +
                           std::to_string(sent.size()) + " sent: " + std::to_string(missing.size()) + " missing, " +
                           std::to_string(extra.size()) + " more than once or never sent" +
                           (extra.empty() ? "" : " (" + extra.front().substr(0, 60) + ")");
  if (sender == Sender::kOurs) Wrong(what);
  AnchorFailed(what);
}

// The values of the synchronous sends: `threads` senders of `each` messages.
std::vector<std::string> SentSync(int threads, int each) {
  std::vector<std::string> sent;
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < each; ++i) sent.push_back(Numbered(t, i));
  }
  return sent;
}

std::vector<std::string> SentAsync(const std::string& topic) {
  std::vector<std::string> sent;
  for (int i = 0; i < kMessages; ++i) sent.push_back(Message(topic, i));
  return sent;
}

double OursSync(const std::string& broker) {
  std::string topic = NewTopic(broker, "bench-sync");
  auto producer = kafkaproducer::InitKafkaEventClient({broker}, FreshPlainConfig(), 0);
  if (!producer.ok()) Wrong(producer.error().text);
  const std::vector<std::string> sent = SentSync(kThreads, kMessages / kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  auto t0 = Clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kMessages / kThreads; ++i) {
        const std::string& value = sent[static_cast<size_t>(t * (kMessages / kThreads) + i)];
        if (!kafkaproducer::Startproducerfast(producer.value(), topic, value, value.substr(0, 30)).ok()) {
          failures++;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  double secs = Seconds(t0);
  if (failures > 0) Wrong(std::to_string(failures.load()) + " synchronous sends failed");
  (void)ExpectHeld(broker, topic, sent, Sender::kOurs);
  return static_cast<double>(sent.size()) / secs;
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
  (void)ExpectHeld(broker, topic, SentSync(kThreads, kMessages / kThreads), Sender::kAnchor);
  return rate;
}

// `held` gets what the topic holds, offset by offset.
double OursAsync(const std::string& broker, std::string& topic_out, std::vector<std::string>& held) {
  std::string topic = NewTopic(broker, "bench-async");
  const std::vector<std::string> sent = SentAsync(topic);
  auto t0 = Clock::now();
  auto producer = kafkaproducer::InitKafkaEventClientAsync({broker}, FreshPlainConfig());
  if (!producer.ok()) Wrong(producer.error().text);
  for (int i = 0; i < kMessages; ++i) {
    if (!producer.value()->Enqueue(kafkaproducer::ProducerMessage{topic, sent[static_cast<size_t>(i)], {}, {}, {}})
             .ok()) {
      Wrong("asynchronous send " + std::to_string(i) + " refused");
    }
  }
  if (!producer.value()->Flush(std::chrono::seconds(120)).ok()) Wrong("asynchronous producer did not flush");
  double secs = Seconds(t0);
  if (producer.value()->delivered() != static_cast<uint64_t>(kMessages)) {
    Wrong("asynchronous producer delivered " + std::to_string(producer.value()->delivered()) + " of " +
          std::to_string(kMessages));
  }
  held = ExpectHeld(broker, topic, sent, Sender::kOurs);
  topic_out = topic;
  return kMessages / secs;
}

double KcatProduce(const std::string& broker) {
  std::string topic = NewTopic(broker, "bench-kcat");
  std::string file =
      (std::filesystem::temp_directory_path() / ("bench-kafka-client-" + std::to_string(getpid()) + ".txt")).string();
  {
    std::ofstream out(file);
    for (int i = 0; i < kMessages; ++i) out << Message(topic, i) << '\n';
  }
  std::string cmd = "kcat -P -b " + broker + " -t " + topic + " -l " + file;
  auto t0 = Clock::now();
  int rc = std::system(cmd.c_str());
  double secs = Seconds(t0);
  std::filesystem::remove(file);
  if (rc != 0) AnchorFailed(cmd + ": " + verdict::ExitText(rc));
  (void)ExpectHeld(broker, topic, SentAsync(topic), Sender::kAnchor);
  return kMessages / secs;
}

// The window of the topic's one partition, offsets 0 to kMessages - 1, each
// as `held` (the topic read plainly) says.
verdict::WindowCheck Window(const std::string& topic, const std::vector<std::string>& held) {
  return verdict::WindowCheck({{topic, 1, 0, kMessages}},
                              [&held](size_t, int32_t, int64_t offset) { return held[static_cast<size_t>(offset)]; });
}

double OursConsume(const std::string& broker, const std::string& topic, const std::vector<std::string>& held) {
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
  if (res.lastoffset != kMessages - 1 || res.messages != kMessages) {
    Wrong("consumer read " + std::to_string(res.messages) + " messages up to offset " +
          std::to_string(res.lastoffset));
  }
  verdict::WindowCheck window = Window(topic, held);
  window.Records(res.records, topic);
  if (const std::string wrong = window.Verdict(); !wrong.empty()) Wrong("the consumer's window: " + wrong);
  return kMessages / secs;
}

// kcat's output read here as it comes (as `| wc -l` would): each offset
// once, with the message the topic holds there. It ends after the count
// (-c), as the consumer ends at the newest offset it was given.
double KcatConsume(const std::string& broker, const std::string& topic, const std::vector<std::string>& held) {
  std::string cmd = "kcat -C -b " + broker + " -t " + topic + " -p 0 -o 0 -c " + std::to_string(kMessages) +
                    " -q -f '%p\t%o\t%s\n'";
  verdict::WindowCheck window = Window(topic, held);
  auto t0 = Clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) AnchorFailed("cannot run " + cmd);
  std::string out;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  int rc = pclose(p);
  double secs = Seconds(t0);
  window.KcatLines(out, topic);
  const std::string wrong = window.Verdict();
  if (rc != 0 || !wrong.empty()) AnchorFailed("kcat -C: " + verdict::ExitText(rc) + (wrong.empty() ? "" : "; printed " + wrong));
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
    std::vector<std::string> held;
    ours_async = std::max(ours_async, OursAsync(broker, window_topic, held));
    kcat_cons = std::max(kcat_cons, KcatConsume(broker, window_topic, held));
    ours_cons = std::max(ours_cons, OursConsume(broker, window_topic, held));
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
