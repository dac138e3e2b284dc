// The service's Kafka client threads split among its clients, measured on
// the service's process: one token's reads of a cluster that never answers
// hold at most that token's share of the threads, the reads past it are
// answered at once with the budget's text, and an administrator's
// "/listtopics" stays answered meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/urltext.h"
#include "frontprobe.h"
#include "kafkaproducer/clientbudget.h"
#include "servicefixture.h"
#include "support/http.h"
#include "support/services.h"
#include "support/silentbrokers.h"

namespace {
using namespace std::chrono_literals;
using servicetest::kAdminToken;
using servicetest::kUserToken;

class KafkaClientShareTest : public servicetest::FrontProcessTest {};

// 160 reads at once of one token, each naming 7 silent brokers (a client of
// 16 threads), and 64 naming one (4 threads): 2,816 threads asked for,
// enough to fill the service's 2,048 to the last thread. Idle clients close
// after a second, so every administrator probe needs a client of its own.
TEST_F(KafkaClientShareTest, OneTokensReadsLeaveTheOthersTheirClients) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, "KAFKACLIENTIDLESECONDS=1\n"));
  testsupport::HttpClient admin("127.0.0.1", port_);
  admin.set_timeout(60s);
  const std::string listtopics = "/listtopics?zentotoken=" + std::string(kAdminToken);
  auto warm = admin.Get(listtopics);
  ASSERT_TRUE(warm && warm->status == 200) << (warm ? warm->body : "no answer");
  const long idle_threads = service_.Threads();

  testsupport::SilentBrokers silent(7);
  ASSERT_EQ(silent.addresses().size(), 7u);
  std::string hosts;
  for (size_t a = 0; a + 1 < silent.addresses().size(); ++a) hosts += silent.addresses()[a] + ",";
  const std::string& last = silent.addresses().back();
  hosts += last.substr(0, last.find(':'));
  const std::string port = last.substr(last.find(':') + 1);
  auto read = [](const std::string& brokerhost, const std::string& brokerport) {
    return "/consumefromtopic?zentotoken=" + std::string(kUserToken) + "&companyname=Acme&topic=share-silent&brokerhost=" +
           algoutils::EscapeQueryComponent(brokerhost) + "&brokerport=" + brokerport;
  };
  const std::string wide = read(hosts, port), narrow = read(last.substr(0, last.find(':')), port);

  std::atomic<bool> stop{false};
  std::atomic<long> most_threads{0};
  std::thread sampler([&] {
    while (!stop) {
      most_threads = std::max(most_threads.load(), service_.Threads());
      std::this_thread::sleep_for(50ms);
    }
  });
  std::atomic<int> refused{0}, answered{0};
  std::string a_refusal;
  std::mutex refusal_mutex;
  std::vector<std::thread> reads;
  constexpr int kWide = 160, kReads = kWide + 64;
  for (int c = 0; c < kReads; ++c) {
    reads.emplace_back([&, c] {
      testsupport::HttpClient client("127.0.0.1", port_);
      client.set_timeout(120s);
      auto res = client.Get(c < kWide ? wide : narrow);
      if (!res) return;
      ++answered;
      if (res->body.find("Kafka client threads") != std::string::npos) {
        ++refused;
        std::lock_guard<std::mutex> lock(refusal_mutex);
        a_refusal = res->body;
      }
    });
  }
  // The refused reads are answered at once; those let in wait for the
  // silent brokers (30 s). The administrator asks meanwhile.
  const int past_the_share = kReads - static_cast<int>(kafkaproducer::kClientThreadShare / 4);
  for (int i = 0; i < 200 && refused.load() < past_the_share; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_GE(refused.load(), past_the_share) << "reads past the token's share were not refused at once";
  int probes = 0, probes_answered = 0;
  std::string failed_probe;
  for (; probes < 10; ++probes) {
    auto res = admin.Get(listtopics);
    if (res && res->status == 200 && res->body.find("ERROR") == std::string::npos) {
      ++probes_answered;
    } else {
      failed_probe = res ? res->body : "no answer";
    }
    std::this_thread::sleep_for(1500ms);  // past the idle clients' second: a new client each time
  }
  EXPECT_EQ(probes_answered, probes) << failed_probe;
  for (auto& t : reads) t.join();
  stop = true;
  sampler.join();

  EXPECT_EQ(answered.load(), kReads);
  // At most 512 / 4 reads let in, the others refused with the budget's text.
  EXPECT_GE(refused.load(), past_the_share);
  EXPECT_NE(a_refusal.find("this client holds its share (512)"), std::string::npos) << a_refusal;
  EXPECT_EQ(a_refusal.find("Cannot not get partitions"), std::string::npos) << a_refusal;
  std::printf("threads at idle %ld, at most %ld\n", idle_threads, most_threads.load());
  // The token's share, the administrator's clients and the requests' own
  // threads (a handler a read, at most), not the whole budget.
  EXPECT_LE(most_threads.load(), idle_threads + static_cast<long>(kafkaproducer::kClientThreadShare) + 40 + 200);
}

}  // namespace
