#pragma once
// Shared set-up of the tests that talk to the real test broker: its listener
// addresses, certificate files and login, a plain administrator for making
// the topics a test needs, and a reader that takes a topic back whole.
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "algoutils/random.h"
#include "algoutils/settings.h"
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
inline kafkaproducer::ClientConfigPtr PlainConfig() {
  auto c = std::make_shared<kafkaproducer::ClientConfig>();
  c->Set("security.protocol", "plaintext");
  return c;
}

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

// A message as read back.
struct ReadMessage {
  std::string key;
  std::string value;
  int32_t partition = 0;
};

// Every message of the topic, partition by partition in offset order.
inline std::vector<ReadMessage> ReadTopic(const std::string& broker, const std::string& topic) {
  std::vector<ReadMessage> out;
  char err[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", broker.c_str(), err, sizeof err);
  rd_kafka_conf_set(conf, "group.id", ("reader-" + algoutils::RandomIdentifier(8)).c_str(), err, sizeof err);
  rd_kafka_conf_set(conf, "enable.partition.eof", "true", err, sizeof err);
  rd_kafka_conf_set(conf, "enable.auto.commit", "false", err, sizeof err);
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, err, sizeof err);
  if (rk == nullptr) {
    ADD_FAILURE() << err;
    return out;
  }
  const rd_kafka_metadata_t* md = nullptr;
  rd_kafka_topic_t* rkt = rd_kafka_topic_new(rk, topic.c_str(), nullptr);
  int partitions = 0;
  if (rd_kafka_metadata(rk, 0, rkt, &md, 10000) == RD_KAFKA_RESP_ERR_NO_ERROR && md->topic_cnt == 1) {
    partitions = md->topics[0].partition_cnt;
  }
  if (md != nullptr) rd_kafka_metadata_destroy(md);
  rd_kafka_topic_destroy(rkt);
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(partitions);
  for (int p = 0; p < partitions; ++p) {
    rd_kafka_topic_partition_list_add(list, topic.c_str(), p)->offset = RD_KAFKA_OFFSET_BEGINNING;
  }
  rd_kafka_assign(rk, list);
  rd_kafka_topic_partition_list_destroy(list);
  int at_end = 0;
  for (int idle = 0; at_end < partitions && idle < 100;) {
    rd_kafka_message_t* m = rd_kafka_consumer_poll(rk, 100);
    if (m == nullptr) {
      ++idle;
      continue;
    }
    if (m->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) {
      ++at_end;
    } else if (m->err == RD_KAFKA_RESP_ERR_NO_ERROR) {
      out.push_back({m->key != nullptr ? std::string(static_cast<const char*>(m->key), m->key_len) : "",
                     std::string(static_cast<const char*>(m->payload), m->len), m->partition});
    }
    rd_kafka_message_destroy(m);
  }
  rd_kafka_consumer_close(rk);
  rd_kafka_destroy(rk);
  return out;
}

}  // namespace kafkatest
