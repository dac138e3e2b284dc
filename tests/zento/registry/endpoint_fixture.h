/*
 * Gives the registry tests a running server and direct access to the store behind it. SetUp
 * prepares a working folder with token files and starts the server; a test then seeds records
 * through Registry and the New helpers, sends requests through Get or Admin, and reads the result
 * back with Field. Requests and helpers meet in the same zento.db, which is how a test can check
 * what a route really stored. Cluster tests call UseBroker before their requests, since it sets
 * the service's broker address and client configurations, and use PlainAdmin to look at the broker
 * independently.
 */
#pragma once
// The registry routes served over a real socket from a fresh working folder
// with admin and user tokens, an empty registry, and (for the cluster tests)
// client configurations for the real test broker.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "algoutils/json.h"
#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "support/logcapture.h"
#include "support/services.h"
#include "support/workdir.h"
#include "zento/endpoint.h"
#include "zento/routeserver.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"
#include "zentodb/store.h"

namespace registrytest {

// The handlers of this subsystem, and the busy status that tells the server is up.
inline const zentotest::HandlerMap& RegistryHandlers() {
  using zento::CounterStore;
  // Maps route names, without the slash, to member functions. A new registry route has to be added
  // here before these tests can reach it. The map is static, so the returned reference stays valid
  // for every server built from it.
  static const zentotest::HandlerMap handlers = {
      {"areyoubusy", &CounterStore::areyoubusy},
      {"listtopics", &CounterStore::listtopics},
      {"deletetopics", &CounterStore::deletetopics},
      {"deactivatetopics", &CounterStore::deactivatetopics},
      {"activatetopics", &CounterStore::activatetopics},
      {"createtopics", &CounterStore::createtopics},
      {"zentostats", &CounterStore::zentostats},
      {"zentosubscribe", &CounterStore::zentosubscribe},
      {"zentounsubscribe", &CounterStore::zentounsubscribe},
      {"modifyconsumerdetails", &CounterStore::modifyconsumerdetails},
      {"modifytopicdetails", &CounterStore::modifytopicdetails},
      {"deactivategroup", &CounterStore::deactivategroup},
      {"activategroup", &CounterStore::activategroup},
      {"batchconsumeractivate", &CounterStore::batchconsumeractivate},
      {"batchproduceractivate", &CounterStore::batchproduceractivate},
  };
  return handlers;
}

inline constexpr const char* kAdmin = "admin-token-registry-0123456789";
inline constexpr const char* kUser = "user-token-registry-0123456789";

class EndpointTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    // Comes first because the token files below are written with relative names into the folder it
    // prepares.
    WorkdirTest::SetUp();
    testsupport::WriteFile("admin.tok", kAdmin);
    testsupport::WriteFile("user.tok", kUser);
    // The flag is global to the process, so a value left by an earlier test would otherwise leak
    // into the checks of this one.
    zento::BUSY.store(0);
    server_ = std::make_unique<zentotest::RouteServer>(RegistryHandlers(), "/areyoubusy");
  }
  void TearDown() override {
    // The server goes before the folder, so no handler is still working on files while the base
    // class cleans up.
    server_.reset();
    WorkdirTest::TearDown();
  }

  // The body of a GET; the path's query is sent as written. Tests may send
  // from several threads at once.
  std::string Get(const std::string& path) {
    // The status goes through a local so that concurrent calls share only the atomic. After
    // parallel requests last_status_ holds whichever finished last, so it is meaningful only for
    // sequential ones.
    int status = 0;
    std::string body = server_->Get(path, status);
    last_status_ = status;
    return body;
  }
  std::string Admin(const std::string& route, const std::string& query = "") {
    // The token always comes first, so a query is given without a leading ? or &, and already
    // URL-encoded: topic=a becomes ?zentotoken=...&topic=a.
    return Get(route + "?zentotoken=" + kAdmin + (query.empty() ? "" : "&" + query));
  }

  // Registry helpers that go straight to the store.
  std::string Registry(const std::string& bkname, int op, const std::string& request = "") {
    // Runs one numbered store operation without HTTP. A failure is recorded against the test and
    // answered as an empty string, so the test goes on.
    auto a = zentodb::Opendb("zento.db", bkname, op, request);
    EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().text);
    return a.ok() ? a->reply : "";
  }
  std::string NewTopic(const std::string& topic, int partitions = 1) {
    zentodb::TopicRegistration r;
    r.Companyname = "Acme";
    r.Brokerhost = "127.0.0.1";
    r.Brokerport = 9092;
    r.Created = zentodb::Rfc3339Now();
    r.Algotopic = topic;
    r.Replicationfactor = 1;
    r.Partitions = partitions;
    r.Contactname = "Ann";
    r.Contactemail = "ann@acme.test";
    r.Location = "Toronto";
    r.Description = "sensor data";
    // The operation takes the bare topic name, but the record is read back under TopicId- plus
    // that name. The reply is the new producer id, which tests use as the topic's producer.
    auto a = zentodb::Opendb("zento.db", topic, 51, r.ToJson());
    EXPECT_TRUE(a.ok());
    return a.ok() ? a->reply : "";
  }
  void NewGroup(const std::string& name, const std::string& topic) {
    zentodb::GroupRegistration g;
    g.Companyname = "Acme";
    g.Created = zentodb::Rfc3339Now();
    g.Location = "Oslo";
    g.Contactname = "Cy";
    g.Contactemail = "cy@acme.test";
    g.Description = "group";
    g.Brokerhost = "127.0.0.1";
    g.Brokerport = 9092;
    g.Algotopic = topic;
    // The id is built from the name, g1 giving GroupId-g1, and must match the record name passed
    // to Registry below.
    g.Groupid = "GroupId-" + name;
    g.Groupname = name;
    Registry("GroupId-" + name, 19, g.ToJson());
  }
  // Registers a consumer of the topic; answers its consumer id.
  std::string NewConsumer(const std::string& email, const std::string& topic,
                          const std::string& company = "Acme", const std::string& groupid = "") {
    zentodb::ConsumerRegistration reg;
    reg.Companyname = company;
    reg.Contactname = "Bob";
    reg.Contactemail = email;
    reg.Location = "Paris";
    reg.Description = "reader";
    reg.Algotopic = topic;
    reg.Groupid = groupid;
    // Parsing with exceptions turned off makes a reply that is not JSON a discarded value; that is
    // no object, so the caller gets an empty id and not a throw.
    auto j = nlohmann::json::parse(Registry(email, 5, reg.ToJson()), nullptr, false);
    return j.is_object() ? j.value("Consumerid", "") : "";
  }
  // A value of a record as stored; "<no record>" or "<no key>" when missing.
  std::string Field(const std::string& record, const std::string& key) {
    // Opens the store anew for each call, so the value comes from what is stored at that moment
    // and not from an earlier read.
    auto store = zentodb::Store::Open("zento.db");
    if (!store.ok()) return "<no store>";
    std::optional<zentodb::Bucket> bucket;
    // A read error fails the test, while a record that is merely absent leaves bucket empty and
    // gives the marker below. Tests rely on that difference to assert that nothing was stored.
    EXPECT_TRUE(store->Read([&](const zentodb::ReadView& v) -> algoutils::Status {
                       auto b = v.Get(record);
                       if (!b.ok()) return b.error();
                       bucket = *b;
                       return {};
                     }).ok());
    if (!bucket) return "<no record>";
    auto it = bucket->find(key);
    return it == bucket->end() ? "<no key>" : it->second;
  }

  // Points the service at the test broker: plain for enabletls 0, TLS with
  // the client certificate for enabletls 1.
  void UseBroker(const std::string& plain) {
    algoutils::UpdateSettings([&](algoutils::Settings& s) {
      // This is also the cluster that the routes use when a request names no brokerhost.
      s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = plain;
    });
    auto config0 = std::make_shared<kafkaproducer::ClientConfig>();
    config0->Set("security.protocol", "plaintext");
    auto config1 = std::make_shared<kafkaproducer::ClientConfig>();
    config1->Set("security.protocol", "ssl");
    config1->Set("ssl.ca.location", testsupport::ServiceAddress("ZENTO_TEST_KAFKA_CA"));
    config1->Set("ssl.certificate.location",
                 testsupport::ServiceAddress("ZENTO_TEST_KAFKA_CLIENT_CERT"));
    config1->Set("ssl.key.location", testsupport::ServiceAddress("ZENTO_TEST_KAFKA_CLIENT_KEY"));
    kafkaproducer::StartupConfigurations configs;
    configs.kafkaconfig0 = config0;
    configs.kafkaconfig1 = config1;
    kafkaproducer::SetStartupConfigurations(configs);
  }
  std::unique_ptr<kafkaproducer::ClusterAdmin> PlainAdmin(const std::string& broker) {
    auto c = std::make_shared<kafkaproducer::ClientConfig>();
    c->Set("security.protocol", "plaintext");
    auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *c);
    EXPECT_TRUE(admin.ok()) << admin.error().text;
    // Ownership passes to the caller; after a failed open the result is null and the failure is
    // already recorded.
    return admin.ok() ? std::move(admin.value()) : nullptr;
  }
  static std::string UniqueTopic(const std::string& prefix) {
    // The random suffix keeps topics apart on a broker that outlives the test, where a fixed name
    // could already exist from another run.
    return prefix + "-" + algoutils::RandomIdentifier(10);
  }

  std::unique_ptr<zentotest::RouteServer> server_;
  std::atomic<int> last_status_{0};
};

}  // namespace registrytest
