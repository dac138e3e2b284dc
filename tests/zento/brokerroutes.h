#pragma once
// Routes served over a real socket (RouteServer) from a fresh working folder
// with admin and user tokens, the shared producers opened on the real test
// broker, topics made, filled and read back whole. Each subsystem's endpoint
// tests derive from BrokerRouteTest with the handlers they serve.
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"
#include "support/kafkatopics.h"
#include "support/services.h"
#include "support/workdir.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/routeserver.h"

namespace zentotest {

inline constexpr const char* kAdminToken = "admin-token-routes-0123456789";
inline constexpr const char* kUserToken = "user-token-routes-0123456789";


using TopicMessage = testsupport::Message;
using testsupport::PlainConfig;
using testsupport::ReadTopic;

// A message value as JSON; a value that does not parse fails the test.
inline algoutils::OJson ParseMessage(const std::string& text) {
  auto parsed = algoutils::ParseJson(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : algoutils::OJson();
}

class BrokerRouteTest : public testsupport::WorkdirTest {
 protected:
  // "/areyoubusy" is always served: the server is ready once it answers.
  explicit BrokerRouteTest(HandlerMap handlers) : handlers_(std::move(handlers)) {
    handlers_.emplace("areyoubusy", &zento::CounterStore::areyoubusy);
  }

  void SetUp() override {
    WorkdirTest::SetUp();
    ZENTO_NEED_SERVICE(broker_, "ZENTO_TEST_KAFKA");
    testsupport::WriteFile("admin.tok", kAdminToken);
    testsupport::WriteFile("user.tok", kUserToken);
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
    server_ = std::make_unique<RouteServer>(handlers_, "/areyoubusy");
    server_->client().set_timeout(std::chrono::seconds(120));
  }
  void TearDown() override {
    server_.reset();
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
  std::string Get(const std::string& path) { return server_->Get(path, last_status_); }
  std::string Call(const std::string& route, const std::string& query, const char* token = kUserToken) {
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
  // Sends each value to the topic and waits for the broker's answer.
  void Produce(const std::string& topic, const std::vector<std::string>& values) {
    for (const std::string& v : values) {
      auto sent = kafkaproducer::Startproducerfast(producer_, topic, v, algoutils::RandomIdentifier(12));
      EXPECT_TRUE(sent.ok()) << topic;
    }
  }
  std::vector<TopicMessage> Read(const std::string& topic) { return ReadTopic(broker_, topic); }

  static inline kafkaproducer::ProducerPtr producer_;
  HandlerMap handlers_;
  std::string broker_;
  std::unique_ptr<RouteServer> server_;
  int last_status_ = 0;
};

}  // namespace zentotest
