/*
 * Starts the server in SetUp, lets a derived test put records on the broker and send GET requests,
 * and takes it down again in TearDown. Requests travel from client_ over the socket to server_,
 * whose two handlers pass them to store_ on thread_. The settings, BUSY, the startup producers and
 * the alert-mail window belong to the process rather than to the fixture, so SetUp sets them
 * before the server runs, and TearDown waits for background work before it clears the producers
 * and the window.
 */
#pragma once
// The text search routes served over a real socket from a fresh working
// folder with admin and user tokens, the shared producers opened on the real
// test broker and a fresh alert-mail window. The clock runs: the reads wait on it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "algoutils/settings.h"
#include "kafkaproducer/kafkatest.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"
#include "algoutils/tasks.h"
#include "mainemail/alertthrottle.h"
#include "support/http.h"
#include "support/services.h"
#include "support/workdir.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/http/server.h"

namespace textsearchtest {

inline constexpr const char* kAdminToken = "admin-token-textsearch-0123456789";
inline constexpr const char* kUserToken = "user-token-textsearch-0123456789";

class RouteTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    mainemail::Clusterlastemaildatetime().Reset();
    ZENTO_NEED_SERVICE(broker_, "ZENTO_TEST_KAFKA");
    testsupport::WriteFile("admin.tok", kAdminToken);
    testsupport::WriteFile("user.tok", kUserToken);
    zento::BUSY.store(0);
    algoutils::UpdateSettings([&](algoutils::Settings& s) {
      s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = broker_;
      s.ONPREM = "1";
    });
    kafkaproducer::SetStartupConfigurations({kafkatest::PlainConfig(), kafkatest::PlainConfig(), {}, {}});
    auto opened = kafkaproducer::InitKafkaEventClient({broker_}, kafkatest::PlainConfig(), 0);
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    producer_ = opened.value();
    kafkaproducer::StartupProducers producers;
    producers.Mainproducerconn0 = producer_;
    kafkaproducer::SetStartupProducers(producers);

    server_.Route("/nlpsearchanomaly", [this](zento::http::ResponseWriter& w, const zento::http::Request& r) {
      store_.nlpsearchanomaly(w, r);
    });
    server_.Route("/chatgptstream", [this](zento::http::ResponseWriter& w, const zento::http::Request& r) {
      store_.chatgptstream(w, r);
    });
    // Port 0 lets the system pick a free port, so the client has to use the port that Bind
    // returns.
    auto port = server_.Bind(zento::http::ServerOptions{"127.0.0.1", 0});
    ASSERT_TRUE(port.ok()) << port.error().text;
    thread_ = std::thread([this] { (void)server_.Run(); });
    client_ = std::make_unique<testsupport::HttpClient>("127.0.0.1", *port);
    client_->set_timeout(std::chrono::seconds(120));
    // Up to 200 tries with 10 ms between them. An answer ends the wait whatever its status, since
    // just the presence of a response is tested.
    for (int i = 0; i < 200 && !client_->Get("/"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the server is starting
    }
  }
  void TearDown() override {
    algoutils::WaitForBackgroundTasks(std::chrono::seconds(60));
    // An ASSERT that fails in SetUp returns before the thread exists, and TearDown still runs;
    // join on such a thread would throw.
    if (thread_.joinable()) {
      server_.Stop();
      thread_.join();
    }
    kafkaproducer::SetStartupProducers({});
    producer_.reset();
    mainemail::Clusterlastemaildatetime().Reset();
    WorkdirTest::TearDown();
  }

  // The body of a GET with the target sent as written; the status in status_.
  std::string Get(const std::string& target) {
    auto res = client_->Get(target);
    EXPECT_TRUE(res) << target;
    // Without an answer status_ keeps the value of the previous request.
    if (!res) return "<no answer>";
    status_ = res->status;
    return res->body;
  }

  // One partition keeps the records of a topic in a single offset order.
  std::string NewTopic(const std::string& prefix) {
    std::string topic = kafkatest::UniqueTopic(prefix);
    kafkatest::CreateTopic(broker_, topic, 1);
    return topic;
  }
  // Returns void because ASSERT_TRUE needs it; the first failed send ends this helper but not the
  // calling test.
  void Produce(const std::string& topic, const std::vector<std::string>& values) {
    for (const auto& v : values) {
      auto sent = kafkaproducer::Startproducerfast(producer_, topic, v, "");
      ASSERT_TRUE(sent.ok()) << (sent.error ? sent.error->text : "");
    }
  }

  std::string broker_;
  kafkaproducer::ProducerPtr producer_;
  zento::CounterStore store_;
  zento::http::Server server_;
  std::thread thread_;
  std::unique_ptr<testsupport::HttpClient> client_;
  int status_ = 0;
};

}  // namespace textsearchtest
