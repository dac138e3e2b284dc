// "/writestreamtobrokers" while its destination, a three-broker cluster of
// the test's own, hangs or goes down in the middle of a copy of 100,000 keyed
// messages: the interrupted run says where it stopped, and the runs after
// it leave every message at the destination exactly once, in order, with one
// good log record each and no exception record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/random.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/producer.h"
#include "support/logcapture.h"
#include "support/ownbroker.h"
#include "zento/brokerroutes.h"
#include "zento/transport/replicationplan.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zento::transport::ReplicationExceptionTopic;
using zento::transport::ReplicationLogTopic;
using zentotest::kAdminToken;
using zentotest::ParseMessage;
using zentotest::PlainConfig;

constexpr int kMessages = 100000;
constexpr int kPartitions = 3;
// A copy without an answer for this long fails (the service's default is 30).
constexpr int kWaitSeconds = 2;

class ReplicationOutageTest : public zentotest::BrokerRouteTest {
 protected:
  ReplicationOutageTest()
      : BrokerRouteTest({{"writestreamtobrokers", &zento::CounterStore::writestreamtobrokers}}) {}

  void SetUp() override {
    BrokerRouteTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // The shared second cluster shows that Kafka's jars are there.
    std::string shared;
    ZENTO_NEED_SERVICE(shared, "ZENTO_TEST_KAFKA2");
    testsupport::WriteFile("zento.env",
                           "REPLICATIONTIMEOUTSECONDS=" + std::to_string(kWaitSeconds) + "\n");
    cluster_ = std::make_unique<testsupport::OwnCluster>(ZENTO_SOURCE_DIR);
    ASSERT_TRUE(cluster_->Start()) << cluster_->error();
    dest_ = cluster_->address();
  }

  std::string Replicate(const std::string& topic) {
    return Call("/writestreamtobrokers",
                "brokerlistfrom=" + broker_ + "&brokerlistto=" + dest_ +
                    "&enabletlsfrom=0&enabletlsto=0&saslfrom=&saslto=&compressionfrom=&"
                    "compressionto=&brokercloudusernamepassfrom=u:p&brokercloudusernamepassto=u:p"
                    "&topiclist=" + topic + "&partitions=" + std::to_string(kPartitions) +
                    "&replicationfactorfrom=1",
                kAdminToken);
  }

  // Messages of the destination topic, once it holds any.
  int64_t Landed(const std::string& topic) {
    char err[512];
    testsupport::ClientPtr rk = testsupport::OpenReader(dest_, false, err);
    if (!rk) return 0;
    auto ends = testsupport::PartitionEnds(rk.get(), topic);
    int64_t sum = 0;
    for (int64_t e : ends.value_or(std::vector<int64_t>{})) sum += e;
    return sum;
  }

  std::unique_ptr<testsupport::OwnCluster> cluster_;
  std::string dest_;
};

TEST_F(ReplicationOutageTest, EveryMessageOnceThroughADestinationOutage) {
  struct Outage {
    const char* name;
    std::function<bool()> down;
    std::function<bool()> back;
  };
  const std::vector<Outage> outages = {
      {"frozen", [&] { cluster_->Freeze(); return true; }, [&] { cluster_->Thaw(); return true; }},
      {"stopped", [&] { return cluster_->Halt(); }, [&] { return cluster_->Resume(); }},
  };
  for (const Outage& outage : outages) {
    SCOPED_TRACE(outage.name);
    const std::string topic = NewTopic(std::string("outage-") + outage.name, kPartitions);
    // Keyed messages spread over the partitions; per partition in the order sent.
    std::vector<std::vector<std::string>> keys(kPartitions);
    {
      auto p = kafkaproducer::OpenOrderedProducer({broker_}, PlainConfig(), true);
      ASSERT_TRUE(p.ok()) << p.error().text;
      const std::string pad(80, 'x');
      for (int i = 0; i < kMessages; ++i) {
        const int32_t part = i % kPartitions;
        const std::string key = "k" + std::to_string(i);
        keys[static_cast<size_t>(part)].push_back(key);
        ASSERT_TRUE(p.value()
                        ->Enqueue({topic, R"({"n":)" + std::to_string(i) + R"(,"pad":")" + pad + "\"}",
                                   key, part, std::nullopt})
                        .ok());
      }
      ASSERT_TRUE(p.value()->Flush(60s).ok());
    }

    // The outage begins once the first copies have landed.
    testsupport::LogCapture capture;
    const auto began = Clock::now();
    auto run = std::async(std::launch::async, [&] { return Replicate(topic); });
    while (Landed(topic) == 0 && run.wait_for(10ms) == std::future_status::timeout) {
    }
    ASSERT_EQ(run.wait_for(0s), std::future_status::timeout) << "copied before the outage began";
    ASSERT_TRUE(outage.down()) << cluster_->error();
    const std::string interrupted = run.get();
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    ASSERT_TRUE(outage.back()) << cluster_->error();
    std::printf("%s: the interrupted run answered after %.1f s: %.400s\n", outage.name, took,
                interrupted.c_str());
    EXPECT_EQ(interrupted.rfind(R"({"ERROR":"Not every selected message was copied)", 0), 0u)
        << interrupted;
    EXPECT_NE(interrupted.find("topic=" + topic + " partition="), std::string::npos) << interrupted;

    // Again until a run answers as complete; the cluster may take a moment
    // to lead its partitions again.
    std::string answer = interrupted;
    int runs = 1;
    for (; answer != "" && runs < 6; ++runs) {
      if (runs > 1) std::this_thread::sleep_for(1s);
      answer = Replicate(topic);
    }
    ASSERT_EQ(answer, "") << "after " << runs << " runs";
    std::printf("%s: complete after %d runs; copies found at the destination without records: %s\n",
                outage.name, runs,
                capture.Contains("after its newest log record: those") ? "yes" : "none");

    // Every message once, in its partition, in order, with its key; one good
    // record each naming where it is; no exception record left.
    const auto copied = testsupport::ReadTopic(dest_, topic);
    ASSERT_EQ(copied.size(), static_cast<size_t>(kMessages));
    std::vector<std::vector<const testsupport::Message*>> by_partition(kPartitions);
    for (const auto& m : copied) by_partition[static_cast<size_t>(m.partition)].push_back(&m);
    for (int32_t p = 0; p < kPartitions; ++p) {
      SCOPED_TRACE("partition " + std::to_string(p));
      const auto& held = by_partition[static_cast<size_t>(p)];
      const auto& sent = keys[static_cast<size_t>(p)];
      ASSERT_EQ(held.size(), sent.size());
      for (size_t i = 0; i < held.size(); ++i) ASSERT_EQ(held[i]->key, sent[i]) << i;
      const auto log = testsupport::ReadTopic(dest_, ReplicationLogTopic(topic, p, broker_, dest_));
      ASSERT_EQ(log.size(), sent.size());
      for (size_t i = 0; i < log.size(); ++i) {
        auto r = ParseMessage(log[i].value);
        ASSERT_EQ(r["FromOffset"], static_cast<int64_t>(i));
        ASSERT_EQ(r["ProducerStatus"], "GOOD-PRODUCED");
        ASSERT_EQ(r["ToOffset"], held[i]->offset);
        ASSERT_EQ(r["SourceSha1Checksum"], r["DestinationSha1Checksum"]);
      }
      EXPECT_TRUE(testsupport::ReadTopic(dest_, ReplicationExceptionTopic(topic, p, broker_, dest_))
                      .empty());
    }
  }
}

}  // namespace
