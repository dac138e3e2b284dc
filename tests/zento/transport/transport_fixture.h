#pragma once
// The transport routes served over a real socket from a fresh working folder
// with admin and user tokens, an empty registry, the shared producers opened
// on the real test broker, and a reader that takes a topic back whole.
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"
#include "support/http.h"
#include "support/services.h"
#include "support/workdir.h"
#include "zento/batchscheduler.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/http/server.h"
#include "zento/routetable.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"
#include "zentodb/rights.h"

namespace transporttest {

inline constexpr const char* kAdmin = "admin-token-transport-0123456789";
inline constexpr const char* kUser = "user-token-transport-0123456789";

using Handler = void (zento::CounterStore::*)(zento::http::ResponseWriter&,
                                              const zento::http::Request&);

inline const std::map<std::string_view, Handler>& TransportHandlers() {
  using zento::CounterStore;
  static const std::map<std::string_view, Handler> handlers = {
      {"areyoubusy", &CounterStore::areyoubusy},
      {"producetotopic", &CounterStore::producetotopic},
      {"producetotopicbulk", &CounterStore::producetotopicbulk},
      {"createjointopicstreams", &CounterStore::createjointopicstreams},
      {"producetotopicstream", &CounterStore::producetotopicstream},
      {"consumefromtopic", &CounterStore::consumefromtopic},
      {"consumefromtopicbatch", &CounterStore::consumefromtopicbatch},
      {"consumefromstreamtopic", &CounterStore::consumefromstreamtopic},
      {"createconsumergroup", &CounterStore::createconsumergroup},
      {"consumergroupconsumefromtopic", &CounterStore::consumergroupconsumefromtopic},
  };
  return handlers;
}

// A message as read back: its key and value.
struct Message {
  std::string key;
  std::string value;
  int32_t partition = 0;
};

inline kafkaproducer::ClientConfigPtr PlainConfig() {
  auto c = std::make_shared<kafkaproducer::ClientConfig>();
  c->Set("security.protocol", "plaintext");
  return c;
}

// Every message of the topic, partition by partition in offset order.
inline std::vector<Message> ReadTopic(const std::string& broker, const std::string& topic) {
  std::vector<Message> out;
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
      out.push_back({std::string(static_cast<const char*>(m->key), m->key_len),
                     std::string(static_cast<const char*>(m->payload), m->len), m->partition});
    }
    rd_kafka_message_destroy(m);
  }
  rd_kafka_consumer_close(rk);
  rd_kafka_destroy(rk);
  return out;
}

class TransportTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    broker_ = testsupport::ServiceAddress("ZENTO_TEST_KAFKA");
    if (broker_.empty()) {
      if (testsupport::ServicesRequired()) FAIL() << "ZENTO_TEST_KAFKA is not set";
      GTEST_SKIP() << "needs ZENTO_TEST_KAFKA (run scripts/test.sh)";
    }
    testsupport::WriteFile("admin.tok", kAdmin);
    testsupport::WriteFile("user.tok", kUser);
    zento::BUSY.store(0);
    algoutils::UpdateSettings([&](algoutils::Settings& s) { s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = broker_; });
    kafkaproducer::StartupConfigurations configs;
    configs.kafkaconfig0 = PlainConfig();
    configs.kafkaconfig1 = PlainConfig();
    kafkaproducer::SetStartupConfigurations(configs);
    if (!producer_) {
      auto opened = kafkaproducer::InitKafkaEventClient({broker_}, PlainConfig(), 0);
      ASSERT_TRUE(opened.ok()) << opened.error().text;
      producer_ = opened.value();
    }
    UseProducer(producer_);
    for (const zento::RouteInfo& route : zento::AllRoutes()) {
      auto handler = TransportHandlers().find(route.name);
      if (handler == TransportHandlers().end()) continue;
      server_.Route(std::string(route.path),
                    [this, method = handler->second](zento::http::ResponseWriter& w,
                                                     const zento::http::Request& r) {
                      (store_.*method)(w, r);
                    });
    }
    auto port = server_.Bind(zento::http::ServerOptions{"127.0.0.1", 0});
    ASSERT_TRUE(port.ok()) << port.error().text;
    port_ = *port;
    thread_ = std::thread([this] { (void)server_.Run(); });
    client_ = std::make_unique<testsupport::HttpClient>("127.0.0.1", port_);
    client_->set_timeout(std::chrono::seconds(120));
    for (int i = 0; i < 200 && !client_->Get("/areyoubusy"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void TearDown() override {
    zento::SetBatchPause(nullptr);
    if (thread_.joinable()) {
      server_.Stop();
      thread_.join();
    }
    UseProducer(nullptr);
    WorkdirTest::TearDown();
  }

  // The plain shared producer (null: none, so every send fails).
  static void UseProducer(kafkaproducer::ProducerPtr p) {
    kafkaproducer::StartupProducers producers;
    producers.Mainproducerconn0 = std::move(p);
    kafkaproducer::SetStartupProducers(producers);
  }

  // The body of a GET with the query sent as written (values escaped by the caller).
  std::string Get(const std::string& path) {
    auto res = client_->Get(path);
    EXPECT_TRUE(res) << path;
    if (!res) return "<no answer>";
    last_status_ = res->status;
    return res->body;
  }
  std::string Call(const std::string& route, const std::string& query, const char* token = kUser) {
    return Get(route + "?zentotoken=" + token + (query.empty() ? "" : "&" + query));
  }

  std::string NewTopic(const std::string& prefix, int partitions = 1) {
    std::string topic = prefix + "-" + algoutils::RandomIdentifier(8);
    auto admin = kafkaproducer::ClusterAdmin::Open({broker_}, *PlainConfig());
    EXPECT_TRUE(admin.ok());
    if (admin.ok()) {
      EXPECT_TRUE((*admin)->CreateTopic(topic, partitions, 1).ok());
    }
    return topic;
  }
  // Records the topic in the registry; answers its producer id.
  std::string Register(const std::string& topic) {
    zentodb::TopicRegistration r;
    r.Companyname = "Acme";
    r.Created = zentodb::Rfc3339Now();
    r.Algotopic = topic;
    r.Replicationfactor = 1;
    r.Partitions = 1;
    auto a = zentodb::Opendb("zento.db", topic, 51, r.ToJson());
    EXPECT_TRUE(a.ok());
    return a.ok() ? a->reply : "";
  }
  std::vector<Message> Read(const std::string& topic) { return ReadTopic(broker_, topic); }

  static kafkaproducer::ProducerPtr producer_;
  std::string broker_;
  zento::CounterStore store_;
  zento::http::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::unique_ptr<testsupport::HttpClient> client_;
  int last_status_ = 0;
};

inline kafkaproducer::ProducerPtr TransportTest::producer_;

}  // namespace transporttest
