#pragma once
// What the process tests of the front watch while clients misbehave:
// "/areyoubusy" and another client's small POST asked over a fresh
// connection every 50 ms, the bar their answers must meet, and the service's
// idle threads and memory to come back to; and the topic they read.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/json.h"
#include "kafkaproducer/kafkatest.h"
#include "kafkaproducer/producer.h"
#include "servicefixture.h"
#include "support/http.h"
#include "support/process.h"
#include "support/sanitizers.h"

namespace servicetest {

// A small POST of another client: a form the front reads whole before the
// route refuses its token.
inline bool SmallPost(testsupport::HttpClient& client) {
  auto res = client.Post("/listtopics", "zentotoken=wrong&brokerport=9092", "application/x-www-form-urlencoded");
  return res && res->status == 200 && res->body.find("wrong token") != std::string::npos;
}

// `each` records of about `pad` bytes in every partition of a new topic,
// sent straight to the broker.
inline std::string FilledTopic(const std::string& broker, int partitions, int each, size_t pad) {
  using namespace std::chrono_literals;
  const std::string topic = kafkatest::UniqueTopic("budget");
  kafkatest::CreateTopic(broker, topic, partitions);
  auto producer = kafkaproducer::Producer::Open({broker}, testsupport::PlainConfig(),
                                                kafkaproducer::Producer::Mode::kAsync, true);
  EXPECT_TRUE(producer.ok()) << producer.error().text;
  if (!producer.ok()) return topic;
  const std::string padding(pad, 'p');
  for (int p = 0; p < partitions; ++p) {
    for (int i = 0; i < each; ++i) {
      kafkaproducer::ProducerMessage m;
      m.topic = topic;
      m.partition = p;
      m.value = algoutils::DumpJson({{"Topic", topic}, {"v", i}, {"Unixtime", 1700000000000000000LL + p * 100000 + i},
                                     {"pad", padding}});
      EXPECT_TRUE((*producer)->Enqueue(m).ok());
    }
  }
  EXPECT_TRUE((*producer)->Flush(120s).ok());
  return topic;
}

// A request asked over a fresh connection every 50 ms while it runs:
// "/areyoubusy", or what `ask` sends (true when it got the answer it wants).
class Prober {
 public:
  using Ask = std::function<bool(testsupport::HttpClient&)>;
  explicit Prober(int port, Ask ask = AreYouBusy)
      : port_(port), ask_(std::move(ask)), thread_([this] { Run(); }) {}
  ~Prober() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Latencies in ms; an unanswered probe counts as 1e9.
  std::vector<double> Latencies() {
    Stop();
    return latencies_;
  }

 private:
  void Run() {
    using namespace std::chrono_literals;
    while (!stop_) {
      testsupport::HttpClient client("127.0.0.1", port_);
      client.set_timeout(10s);
      auto start = std::chrono::steady_clock::now();
      const bool answered = ask_(client);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      latencies_.push_back(answered ? ms : 1e9);
      std::this_thread::sleep_for(50ms);
    }
  }
  static bool AreYouBusy(testsupport::HttpClient& client) {
    auto res = client.Get("/areyoubusy");
    return res && res->status == 200;
  }
  int port_;
  Ask ask_;
  std::atomic<bool> stop_{false};
  std::vector<double> latencies_;
  std::thread thread_;
};

// The bar for "answered within 100 ms" on a shared test machine under a
// flood: every probe answered, the median well inside the bar, and none
// past 2 s (a probe queued behind the flood's work waits longer than that;
// one delayed by how the machine schedules does not).
// Code built with AddressSanitizer runs several times slower: its bar is
// stretched alike.
#if ZENTO_ADDRESS_SANITIZER
inline constexpr double kSlowdown = 4.0;
#else
inline constexpr double kSlowdown = 1.0;
#endif
inline void ExpectPromptAnswers(std::vector<double> ms, const char* what = "areyoubusy") {
  ASSERT_FALSE(ms.empty());
  std::sort(ms.begin(), ms.end());
  double median = ms[ms.size() / 2];
  std::printf("%s: %zu probes, median %.1f ms, worst %.1f ms\n", what, ms.size(), median, ms.back());
  EXPECT_LT(ms.back(), 1e9) << what << ": a probe was not answered";
  EXPECT_LT(median, 100.0 * kSlowdown) << what;
  EXPECT_LT(ms.back(), 2000.0 * kSlowdown) << what << ": a probe took past 2 s";
}

// A service test that knows the service's idle threads and memory.
class FrontProcessTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    testsupport::RaiseOpenFileLimit();
  }

  // AddressSanitizer keeps freed memory in quarantine, so only the plain
  // build can see memory go back to the idle level.
#if ZENTO_ADDRESS_SANITIZER
  static constexpr bool kMemoryReturns = false;
#else
  static constexpr bool kMemoryReturns = true;
#endif

  // Starts the service and takes the baseline at its idle size: once the
  // trim loop (every 10 s) has handed back what start-up freed.
  bool StartAtIdleSize(const std::string& broker, const std::string& settings) {
    if (!StartService(broker, settings)) return false;
    const auto serving = std::chrono::steady_clock::now();
    TakeBaseline();
    if (kMemoryReturns) {
      std::this_thread::sleep_until(serving + std::chrono::seconds(11));
      base_rss_kb_ = service_.RssKb();
    }
    return true;
  }

  // Starts the service with its address space capped `room_kb` above what
  // it maps at idle (measured on a start without the cap).
  bool StartUnderAddressSpace(const std::string& broker, const std::string& settings, long room_kb) {
    if (!StartService(broker, settings)) return false;
    const long idle_vm_kb = service_.VmKb();
    service_.Signal(SIGKILL);
    service_.Wait();
    testsupport::ProcessLimits limits;
    limits.address_space = static_cast<rlim_t>(idle_vm_kb + room_kb) << 10;
    return StartService(broker, settings, limits);
  }

  // Threads, file handles and resident memory once a few requests have
  // warmed it up.
  void TakeBaseline() {
    using namespace std::chrono_literals;
    testsupport::HttpClient client("127.0.0.1", port_);
    for (int i = 0; i < 20; ++i) (void)client.Get("/streamquery?zentotoken=wrong");
    std::this_thread::sleep_for(200ms);
    base_threads_ = service_.ThreadsOutsideKafkaClients();
    base_files_ = service_.OpenFiles();
    base_rss_kb_ = service_.RssKb();
  }

  // Waits for the thread count, and then the resident memory (the service
  // hands freed memory back every 10 s), to come back to the idle level.
  void ExpectBackToIdle(long rss_slack_kb = 64 << 10) {
    using namespace std::chrono_literals;
    long threads = 0, rss = 0;
    for (int i = 0; i < 300; ++i) {
      threads = service_.ThreadsOutsideKafkaClients();
      if (threads <= base_threads_) break;
      std::this_thread::sleep_for(100ms);
    }
    for (int i = 0; kMemoryReturns && i < 150; ++i) {
      rss = service_.RssKb();
      if (rss <= base_rss_kb_ + rss_slack_kb) break;
      std::this_thread::sleep_for(100ms);
    }
    std::printf("threads %ld (idle %ld), RSS %ld kB (idle %ld kB)\n", threads, base_threads_, rss,
                base_rss_kb_);
    EXPECT_LE(threads, base_threads_) << "handler threads did not end";
    if (kMemoryReturns) {
      EXPECT_LE(rss, base_rss_kb_ + rss_slack_kb);
    }
    EXPECT_TRUE(service_.Running());
  }

  long base_threads_ = 0;
  long base_files_ = 0;
  long base_rss_kb_ = 0;
};

}  // namespace servicetest
