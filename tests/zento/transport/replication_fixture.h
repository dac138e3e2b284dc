#pragma once
// The copies of "/writestreamtobrokers" between the test broker and the
// second, three-broker test cluster: the route served over a real socket,
// and what the tests read of both clusters.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/producer.h"
#include "support/http.h"
#include "support/logcapture.h"
#include "support/services.h"
#include "zento/brokerroutes.h"
#include "zento/transport/replicationnames.h"
#include "zento/transport/replicationparts.h"
#include "zento/transport/replicationplan.h"
#include "zento/transport/replicationrecords.h"

namespace replicationtest {

using namespace std::chrono_literals;
using zento::transport::ReplicationExceptionTopic;
using zento::transport::ReplicationLogTopic;
using zentotest::kAdminToken;
using zentotest::kUserToken;
using zentotest::ParseMessage;
using zentotest::PlainConfig;
using zentotest::TopicMessage;

class ReplicationTest : public zentotest::BrokerRouteTest {
 protected:
  ReplicationTest()
      : BrokerRouteTest({{"writestreamtobrokers", &zento::CounterStore::writestreamtobrokers}}) {}

  void SetUp() override {
    BrokerRouteTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ZENTO_NEED_SERVICE(second_, "ZENTO_TEST_KAFKA2");
    ZENTO_NEED_SERVICE(second_all_, "ZENTO_TEST_KAFKA2_BROKERS");
  }

  // A topic on the source broker, filled with keyed messages partition by
  // partition: (partition, key, value).
  struct Keyed {
    int32_t partition;
    std::string key;
    std::string value;
  };
  void ProduceKeyed(const std::string& topic, const std::vector<Keyed>& messages) {
    auto p = kafkaproducer::InitKafkaEventClient({broker_}, PlainConfig(), 1);
    ASSERT_TRUE(p.ok());
    for (const Keyed& m : messages) {
      kafkaproducer::ProducerMessage msg{topic, m.value, m.key, m.partition, std::nullopt};
      ASSERT_TRUE(p.value()->Send(msg).ok());
    }
  }

  // The query of one source to one destination, plain connections.
  std::string Query(const std::string& from, const std::string& to, const std::string& extra) {
    return "brokerlistfrom=" + from + "&brokerlistto=" + to +
           "&enabletlsfrom=0&enabletlsto=0&saslfrom=PLAIN&saslto=PLAIN"
           "&compressionfrom=none&compressionto=lz4"
           "&brokercloudusernamepassfrom=u:p&brokercloudusernamepassto=u:p"
           "&servicenamefrom=east&servicenameto=west" +
           (extra.empty() ? "" : "&" + extra);
  }
  std::string Replicate(const std::string& extra) {
    return Call("/writestreamtobrokers", Query(broker_, second_, extra), kAdminToken);
  }

  std::vector<TopicMessage> ReadSecond(const std::string& topic) {
    return zentotest::ReadTopic(second_, topic);
  }
  std::vector<TopicMessage> LogOf(const std::string& topic, int32_t p) {
    return ReadSecond(ReplicationLogTopic(topic, p, broker_, second_));
  }
  std::vector<TopicMessage> ExceptionsOf(const std::string& topic, int32_t p) {
    return ReadSecond(ReplicationExceptionTopic(topic, p, broker_, second_));
  }
  // The log of partition 0 holds `count` good records, one per message from
  // offset 0 on, in order.
  void ExpectGoodLog(const std::string& topic, int count) {
    const auto log = LogOf(topic, 0);
    ASSERT_EQ(log.size(), static_cast<size_t>(count));
    for (size_t i = 0; i < log.size(); ++i) {
      auto r = ParseMessage(log[i].value);
      ASSERT_EQ(r["FromOffset"], static_cast<int64_t>(i));
      ASSERT_EQ(r["ProducerStatus"], "GOOD-PRODUCED");
    }
  }
  // Many messages in the topic's partitions, in turn: key k<n>, value v<n>.
  void Fill(const std::string& broker, const std::string& topic, int first, int count,
            int32_t partitions, const std::string& pad = "") {
    auto p = kafkaproducer::OpenOrderedProducer({broker}, PlainConfig(), true);
    ASSERT_TRUE(p.ok()) << p.error().text;
    for (int i = first; i < first + count; ++i) {
      ASSERT_TRUE(p.value()
                      ->Enqueue({topic, "v" + std::to_string(i) + pad, "k" + std::to_string(i),
                                 i % partitions, std::nullopt})
                      .ok());
    }
    ASSERT_TRUE(p.value()->Flush(60s).ok());
  }
  // Messages of the topic, as its partitions' offsets tell.
  static int64_t Held(const std::string& broker, const std::string& topic) {
    char err[512];
    testsupport::ClientPtr rk = testsupport::OpenReader(broker, false, err);
    if (!rk) return -1;
    return Held(rk.get(), topic);
  }
  static int64_t Held(rd_kafka_t* rk, const std::string& topic) {
    auto ends = testsupport::PartitionEnds(rk, topic);
    int64_t sum = 0;
    for (int64_t e : ends.value_or(std::vector<int64_t>{})) sum += e;
    return sum;
  }
  static std::string ClusterIdOf(const std::string& broker) {
    auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *PlainConfig());
    return admin.ok() ? admin.value()->handle().ClusterId(10s) : "";
  }
  // The keys of the copies in the topic, each with how often it is there;
  // the other writers' messages (without an origin) are left out.
  static std::map<std::string, int> CopiedKeys(const std::vector<TopicMessage>& messages) {
    std::map<std::string, int> keys;
    for (const auto& m : messages) {
      if (!m.headers.empty()) ++keys[m.key];
    }
    return keys;
  }
  static std::map<std::string, int> Once(int count) {
    std::map<std::string, int> keys;
    for (int i = 0; i < count; ++i) keys["k" + std::to_string(i)] = 1;
    return keys;
  }

  // The client certificate, key and CA of the test broker's TLS listeners.
  static void UseTestBrokerTls() {
    algoutils::UpdateSettings([&](algoutils::Settings& s) {
      s.SSL_CLIENT_CERT_FILE = testsupport::ServiceAddress("ZENTO_TEST_KAFKA_CLIENT_CERT");
      s.SSL_CLIENT_KEY_FILE = testsupport::ServiceAddress("ZENTO_TEST_KAFKA_CLIENT_KEY");
      s.SSL_SERVER_CERT_FILE = testsupport::ServiceAddress("ZENTO_TEST_KAFKA_CA");
    });
  }

  // Deletes a topic and waits until the cluster has let it go.
  static void DeleteAndWait(const std::string& broker, const std::string& topic) {
    auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *PlainConfig());
    ASSERT_TRUE(admin.ok());
    ASSERT_TRUE(admin.value()->DeleteTopic(topic).ok()) << topic;
    for (int i = 0; i < 300; ++i) {
      auto d = admin.value()->DescribeTopics({topic});
      if (d.ok() && !d->empty() && (*d)[0].error) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << topic << " is still there";
  }
  // Deletes a topic of the source broker and makes it again, empty, with one
  // partition (once its deletion has settled).
  void MakeSourceTopicAgain(const std::string& topic) {
    ASSERT_NO_FATAL_FAILURE(DeleteAndWait(broker_, topic));
    auto admin = kafkaproducer::ClusterAdmin::Open({broker_}, *PlainConfig());
    ASSERT_TRUE(admin.ok());
    algoutils::Status made = admin.value()->CreateTopic(topic, 1, 1);
    for (int i = 0; !made.ok() && i < 100; ++i) {
      std::this_thread::sleep_for(100ms);
      made = admin.value()->CreateTopic(topic, 1, 1);
    }
    ASSERT_TRUE(made.ok()) << made.error().text;
  }
  // The topic's own configuration entries on the cluster.
  static std::map<std::string, std::string> OwnConfig(const std::string& broker,
                                                      const std::string& topic) {
    auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *PlainConfig());
    if (!admin.ok()) return {};
    auto listed = admin.value()->ListTopicDetails();
    if (!listed.ok()) return {};
    for (const auto& t : *listed) {
      if (t.name == topic) return t.config;
    }
    return {};
  }

  int PartitionsOnSecond(const std::string& topic) {
    auto admin = kafkaproducer::ClusterAdmin::Open({second_}, *PlainConfig());
    if (!admin.ok()) return -1;
    auto d = admin.value()->DescribeTopics({topic});
    return d.ok() && !d->empty() && !(*d)[0].error ? (*d)[0].partitions : -1;
  }

  std::string second_;
  std::string second_all_;
};

// Messages as (partition, key, value), in the order read.
inline std::multiset<std::tuple<int32_t, std::string, std::string>> Contents(
    const std::vector<TopicMessage>& messages, bool with_partition = true) {
  std::multiset<std::tuple<int32_t, std::string, std::string>> out;
  for (const TopicMessage& m : messages) {
    out.insert({with_partition ? m.partition : 0, m.key, m.value});
  }
  return out;
}

}  // namespace replicationtest
