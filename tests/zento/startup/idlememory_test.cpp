// The service as a process, back at idle after a burst of window reads and
// preprocessing: once its kept Kafka clients have idled out and
// freed memory has been handed back, it is within 5 MB of its size at start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/random.h"
#include "kafkaproducer/kafkatest.h"
#include "kafkaproducer/producer.h"
#include "servicefixture.h"
#include "support/http.h"
#include "support/sanitizers.h"
#include "support/services.h"
#include "zentodb/registeredtopic.h"

namespace {
using namespace std::chrono_literals;

// AddressSanitizer keeps freed memory in quarantine, so only the plain build
// can see memory go back.
#if ZENTO_ADDRESS_SANITIZER
constexpr bool kMemoryReturns = false;
#else
constexpr bool kMemoryReturns = true;
#endif

constexpr long kIdleSlackKb = 5 << 10;

// `n` records of about 300 bytes over the topic's partitions, sent straight
// to the broker.
void Fill(const std::string& broker, const std::string& topic, int n) {
  auto producer = kafkaproducer::InitKafkaEventClientAsync({broker}, testsupport::PlainConfig());
  ASSERT_TRUE(producer.ok()) << producer.error().text;
  const std::string pad(220, 'x');
  for (int i = 0; i < n; ++i) {
    kafkaproducer::ProducerMessage m;
    m.topic = topic;
    m.key = std::to_string(i);
    m.value = algoutils::DumpJson({{"hyperprediction", std::to_string(i % 97) + ".5"},
                                   {"Topic", topic},
                                   {"Unixtime", 1709546400000000000LL + i * 1000000000LL},
                                   {"pad", pad}});
    ASSERT_TRUE((*producer)->Enqueue(m).ok());
  }
  ASSERT_TRUE((*producer)->Flush(30s).ok());
}

class IdleMemoryTest : public servicetest::ServiceTest {};

TEST_F(IdleMemoryTest, AfterABurstTheServiceReturnsToItsSizeAtStart) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, "KAFKACLIENTIDLESECONDS=1\n"));
  const auto serving = std::chrono::steady_clock::now();
  testsupport::HttpClient http("127.0.0.1", port_);
  const std::string token = std::string("zentotoken=") + servicetest::kAdminToken;
  std::vector<std::string> topics;
  for (int t = 0; t < 3; ++t) {
    topics.push_back("idlemem-" + algoutils::RandomIdentifier(8));
    kafkatest::CreateTopic(broker, topics.back(), 6);
    Fill(broker, topics.back(), 3000);
  }
  const std::string out = "idlemem-out-" + algoutils::RandomIdentifier(8);
  kafkatest::CreateTopic(broker, out, 1);
  ASSERT_FALSE(zentodbtest::RegisterTopic(topics[0]).empty());
  auto sub = http.Get("/subscribeconsumer?" + token +
                      "&companyname=Acme&contactname=Ann&location=here&description=d&topic=" + topics[0] +
                      "&contactemail=idle@x.test");
  ASSERT_TRUE(sub);
  auto consumerid = algoutils::ParseJson(sub->body);
  ASSERT_TRUE(consumerid.ok() && consumerid->contains("Consumerid")) << sub->body;

  // The size at start: once the first trim has run.
  if (kMemoryReturns) std::this_thread::sleep_until(serving + 11s);
  const long start_kb = service_.RssKb();
  const long start_threads = service_.ThreadsOutsideKafkaClients();

  // The burst: window reads of every topic on several connections at once.
  // (Not "/listtopics": what it holds follows the shared broker's topic
  // count, which other tests raise meanwhile.)
  std::vector<std::string> targets = {
      "/consumefromtopic?" + token + "&topic=" + topics[0] + "&companyname=Acme&offset=0&consumerid=" +
          (*consumerid)["Consumerid"].get<std::string>()};
  for (const auto& t : topics) {
    targets.push_back("/preprocessproducetotopicstream?" + token + "&topicname=" + t +
                      "&preprocesslogic=avg&preprocesstopic=" + out + "&identifier=idle");
  }
  std::vector<std::thread> load;
  long peak_kb = 0;
  for (int c = 0; c < 4; ++c) {
    load.emplace_back([&, c] {
      testsupport::HttpClient own("127.0.0.1", port_);
      for (int i = 0; i < 6; ++i) {
        auto res = own.Get(targets[static_cast<size_t>(c + i) % targets.size()]);
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
      }
    });
  }
  for (auto& t : load) t.join();
  peak_kb = service_.RssKb();

  // Idle: the clients close a second after their last use, the request and
  // read workers end after 10 s without work, and the trim loop hands memory
  // back every 10 s.
  for (int i = 0; kMemoryReturns && i < 300 && service_.ThreadsOutsideKafkaClients() > start_threads; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  long idle_kb = peak_kb;
  for (int i = 0; kMemoryReturns && i < 50; ++i) {
    idle_kb = service_.RssKb();
    if (idle_kb <= start_kb + kIdleSlackKb) break;
    std::this_thread::sleep_for(500ms);
  }
  std::printf("RSS at start %ld kB, after the burst %ld kB, idle %ld kB\n", start_kb, peak_kb, idle_kb);
  if (kMemoryReturns) {
    EXPECT_LE(idle_kb, start_kb + kIdleSlackKb);
  }
  EXPECT_TRUE(service_.Running());
}

}  // namespace
