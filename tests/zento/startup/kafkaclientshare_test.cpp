// The service's Kafka client threads split among its clients, measured on
// the service's process: one token's reads of a cluster that never answers
// hold at most that token's share of the threads, the reads past it are
// answered at once with the budget's text, and an administrator's
// "/listtopics" is answered while those let in hold their clients.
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
// 16 threads), then 64 naming one (4 threads): 2,816 threads asked for. The
// reads let in hold their clients until the brokers' first answer is given
// up on (10 s), and the administrator asks within that time. Without a share
// per client the reads fill the service's 2,048 to the last thread (every
// client here counts a multiple of 4) and the administrator's client (4)
// finds none.
TEST_F(KafkaClientShareTest, OneTokensReadsLeaveTheOthersTheirClients) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, "KAFKACLIENTIDLESECONDS=1\n"));
  testsupport::HttpClient admin("127.0.0.1", port_);
  admin.set_timeout(60s);
  const std::string listtopics = "/listtopics?zentotoken=" + std::string(kAdminToken);
  auto kafka_threads = [&] { return service_.Threads() - service_.ThreadsOutsideKafkaClients(); };
  const long service_clients = kafka_threads();  // the service's own, open for good
  auto warm = admin.Get(listtopics);
  ASSERT_TRUE(warm && warm->status == 200) << (warm ? warm->body : "no answer");
  // The warm client closed (after its idle second) before the reads come:
  // closing while they fill the budget it would leave its threads to the
  // administrator whatever the shares.
  for (int i = 0; i < 200 && kafka_threads() > service_clients; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_LE(kafka_threads(), service_clients) << "the administrator's client stays open";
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
  // A client connects to every address of its list as it starts, and the
  // brokers take no connection off their queues: the first broker counts
  // the wide reads let in, the last one every read let in.
  auto wide_held = [&] { return static_cast<int>(silent.Connections(0)); };
  auto held = [&] { return static_cast<int>(silent.Connections(silent.addresses().size() - 1)); };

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
      if (res->body.find("Kafka client threads") != std::string::npos) {
        ++refused;
        std::lock_guard<std::mutex> lock(refusal_mutex);
        a_refusal = res->body;
      }
      ++answered;
    });
  }
  // Every read refused (answered at once) or holding its client.
  for (int i = 0; i < 250 && answered.load() + held() < kReads; ++i) std::this_thread::sleep_for(20ms);
  const int in_wide = wide_held(), in_all = held(), answered_first = answered.load();
  EXPECT_EQ(answered_first + in_all, kReads) << "the reads were neither refused nor let in";
  // The token holds its share to the last thread and no more.
  EXPECT_EQ(static_cast<size_t>(in_wide) * kafkaproducer::ClientThreads(7) +
                static_cast<size_t>(in_all - in_wide) * kafkaproducer::ClientThreads(1),
            kafkaproducer::kClientThreadShare)
      << in_wide << " wide and " << in_all - in_wide << " narrow reads let in";

  constexpr int kProbes = 3;
  int probes_answered = 0;
  std::string failed_probe;
  for (int probe = 0; probe < kProbes; ++probe) {
    auto res = admin.Get(listtopics);
    if (res && res->status == 200 && res->body.find("ERROR") == std::string::npos) {
      ++probes_answered;
    } else {
      failed_probe = res ? res->body : "no answer";
    }
  }
  // Else the probes came after the reads gave their threads back, and show
  // nothing.
  EXPECT_EQ(answered.load(), answered_first) << "reads let in ended before the administrator's probes did";
  EXPECT_EQ(probes_answered, kProbes) << failed_probe;
  for (auto& t : reads) t.join();
  stop = true;
  sampler.join();

  EXPECT_EQ(answered.load(), kReads);
  EXPECT_EQ(refused.load(), kReads - in_all);
  EXPECT_NE(a_refusal.find("this client holds its share (512)"), std::string::npos) << a_refusal;
  EXPECT_EQ(a_refusal.find("Cannot not get partitions"), std::string::npos) << a_refusal;
  std::printf("threads at idle %ld, at most %ld\n", idle_threads, most_threads.load());
  // The token's share, the administrator's clients and the requests' own
  // threads (a handler a read, at most), not the whole budget.
  EXPECT_LE(most_threads.load(), idle_threads + static_cast<long>(kafkaproducer::kClientThreadShare) + 40 + 200);
}

}  // namespace
