// Every route that asks the cluster for a topic's partitions, refused a
// Kafka client for the thread budget: its answer gives the budget's text,
// not the route's own text for a cluster that cannot be asked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "algoutils/random.h"
#include "kafkaproducer/clientbudget.h"
#include "kafkaproducer/clientcache.h"
#include "zento/brokerroutes.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"
#include "zentodb/registeredtopic.h"

namespace {

zentotest::HandlerMap PartitionLookUpRoutes() {
  using zento::CounterStore;
  return {
      {"consumefromtopic", &CounterStore::consumefromtopic},
      {"consumefromstreamtopic", &CounterStore::consumefromstreamtopic},
      {"consumergroupconsumefromtopic", &CounterStore::consumergroupconsumefromtopic},
      {"createtrainingdata", &CounterStore::createtrainingdata},
      {"zentovruxtraining", &CounterStore::zentovruxtraining},
      {"zentovruxpredict", &CounterStore::zentovruxpredict},
      {"zentovruxoptimize", &CounterStore::zentovruxoptimize},
      {"zentoanomalytrain", &CounterStore::zentoanomalytrain},
      {"zentoanomalypredict", &CounterStore::zentoanomalypredict},
  };
}

class BudgetRefusalTest : public zentotest::BrokerRouteTest {
 protected:
  BudgetRefusalTest() : BrokerRouteTest(PartitionLookUpRoutes()) {}
  void TearDown() override {
    kafkaproducer::SetClientThreadBudget({});
    BrokerRouteTest::TearDown();
  }
  static std::string Registry(const std::string& name, int op, const std::string& request) {
    auto a = zentodb::Opendb("zento.db", name, op, request);
    EXPECT_TRUE(a.ok()) << "op " << op << ": " << (a.ok() ? "" : a.error().text);
    return a.ok() ? a->reply : "";
  }
};

TEST_F(BudgetRefusalTest, EveryPartitionLookUpAnswersTheBudgetsText) {
  // Records the routes check before they read: the topic, a consumer of it
  // and a group over it (no Kafka client is made for them).
  const std::string topic = "budget-" + algoutils::RandomIdentifier(8);
  zentodbtest::RegisterTopic(topic);
  zentodb::ConsumerRegistration c;
  c.Created = zentodb::Rfc3339Now();
  c.Companyname = "Acme";
  c.Contactemail = "bob@acme.test";
  c.Algotopic = topic;
  auto consumer = nlohmann::json::parse(Registry(c.Contactemail, 5, c.ToJson()), nullptr, false);
  ASSERT_TRUE(consumer.is_object()) << consumer;
  const std::string consumerid = consumer.value("Consumerid", "");
  zentodb::GroupRegistration g;
  g.Companyname = "Acme";
  g.Algotopic = topic;
  g.Groupname = "g-" + algoutils::RandomIdentifier(8);
  g.Groupid = "GroupId-" + g.Groupname;
  Registry(g.Groupid, 19, g.ToJson());

  const std::string engine = "&vruxhost=http://127.0.0.1&vruxport=1";
  const std::string model = "topicid=1&consumefrom=" + topic + "&produceto=out&companyname=Acme" + engine;
  const std::string anomaly = "streamstoanalyse=a&consumefrom=" + topic + "&produceto=out" + engine;
  struct Case {
    const char* route;
    std::string query;
    const char* token = zentotest::kUserToken;
  } cases[] = {
      {"/consumefromtopic", "topic=" + topic + "&companyname=Acme"},
      {"/consumefromstreamtopic", "topic=" + topic + "&companyname=Acme&consumerid=c"},
      // A partition named: no count asked, the read's own client refused.
      {"/consumefromstreamtopic", "topic=" + topic + "&companyname=Acme&consumerid=c&partition=0"},
      {"/consumergroupconsumefromtopic", "companyname=Acme&delay=0&topic=" + topic + "&groupid=" + g.Groupid,
       zentotest::kAdminToken},
      {"/createtrainingdata",
       "consumefrom=" + topic + "&produceto=out&dependentvariable=d&independentvariables=a&companyname=Acme"
       "&producerid=p1&consumerid=" + consumerid,
       zentotest::kAdminToken},
      {"/zentovruxtraining",
       "topicid=-999&consumefrom=" + topic +
           "&produceto=out&companyname=Acme&dependentvariable=d&independentvariables=a&maintopic=" + topic + engine},
      {"/zentovruxpredict", model},
      {"/zentovruxoptimize", model},
      {"/zentoanomalytrain", anomaly},
      {"/zentoanomalypredict", anomaly + "&consumeinputstream=" + topic +
                                   "&produceinputstreamtest=out&fullpathtopeergroupdata=peergroups"},
  };
  // A client an earlier test left idle would be lent without the budget.
  kafkaproducer::SetSharedClientLimits({});
  kafkaproducer::SetClientThreadBudget({.total = 1});  // below any client's threads
  for (const Case& k : cases) {
    SCOPED_TRACE(k.route);
    const std::string body = Call(k.route, k.query, k.token);
    EXPECT_EQ(last_status_, 200);
    EXPECT_TRUE(body.starts_with(R"({"ERROR":"Cannot read )" + topic +
                                 R"(: The service holds as many Kafka client threads as it may (1))"))
        << body;
  }
}

}  // namespace
