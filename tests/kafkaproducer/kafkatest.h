#pragma once
// Shared set-up of the tests that talk to the real test broker: its listener
// addresses, certificate files and login, a plain administrator for making
// the topics a test needs, and a reader that takes a topic back whole.
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "support/kafkatopics.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"
#include "support/services.h"
#include "support/workdir.h"

namespace kafkatest {

inline std::string Env(const char* name) { return testsupport::ServiceAddress(name); }

// A topic name no other test run uses.
inline std::string UniqueTopic(const std::string& prefix) {
  return prefix + "-" + algoutils::RandomIdentifier(10);
}

// A plaintext configuration with no login.
using testsupport::PlainConfig;

// Creates the topic on the plaintext listener; fails the test otherwise.
inline void CreateTopic(const std::string& broker, const std::string& topic, int partitions) {
  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *PlainConfig());
  ASSERT_TRUE(admin.ok()) << admin.error().text;
  auto st = admin.value()->CreateTopic(topic, partitions, 1);
  ASSERT_TRUE(st.ok()) << st.error().text;
}

// Settings pointing at the test broker's certificate files.
inline void UseTestCertificates(algoutils::Settings& s) {
  s.SSL_CLIENT_CERT_FILE = Env("ZENTO_TEST_KAFKA_CLIENT_CERT");
  s.SSL_CLIENT_KEY_FILE = Env("ZENTO_TEST_KAFKA_CLIENT_KEY");
  s.SSL_SERVER_CERT_FILE = Env("ZENTO_TEST_KAFKA_CA");
}

// The test broker as the service's cluster: the bootstrap setting, plain
// client configurations and a plain shared producer (Mainproducerconn0),
// which it answers; null when it cannot be opened.
inline kafkaproducer::ProducerPtr ServeFromTestBroker(const std::string& broker) {
  algoutils::UpdateSettings([&](algoutils::Settings& s) { s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = broker; });
  kafkaproducer::SetStartupConfigurations({PlainConfig(), PlainConfig(), {}, {}});
  auto producer = kafkaproducer::InitKafkaEventClient({broker}, PlainConfig(), 0);
  EXPECT_TRUE(producer.ok()) << producer.error().text;
  if (!producer.ok()) return nullptr;
  kafkaproducer::StartupProducers producers;
  producers.Mainproducerconn0 = producer.value();
  kafkaproducer::SetStartupProducers(producers);
  return producer.value();
}

// Sends each value to the partition given with it, on a producer of its own
// that honours partitions, waiting for the broker's answer: a window read
// from several partitions comes partition by partition, whatever order the
// values were written in.
inline void ProduceToPartitions(const std::string& broker, const std::string& topic,
                                const std::vector<std::pair<int32_t, std::string>>& values) {
  auto producer = kafkaproducer::InitKafkaEventClient({broker}, PlainConfig(), 1);
  ASSERT_TRUE(producer.ok()) << producer.error().text;
  for (const auto& [partition, value] : values) {
    kafkaproducer::ProducerMessage msg;
    msg.topic = topic;
    msg.value = value;
    msg.key = algoutils::RandomIdentifier(12);
    msg.partition = partition;
    auto sent = kafkaproducer::Startproducerfastone(producer.value(), msg);
    ASSERT_TRUE(sent.ok()) << topic << " " << partition;
    ASSERT_EQ(sent.partition, std::to_string(partition));
  }
}

using ReadMessage = testsupport::Message;
using testsupport::ReadTopic;

}  // namespace kafkatest
