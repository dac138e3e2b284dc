// Every registry route refuses the user token and the empty token, and a
// refused request changes nothing.
#include "endpoint_fixture.h"

namespace {
using namespace registrytest;

class RolesTest : public EndpointTest {};

TEST_F(RolesTest, AdministratorRoutesRefuseOtherTokens) {
  const std::string producer = NewTopic("orders");
  NewGroup("g1", "orders");
  // The action is the phrase each route puts in its refusal. Some routes share another's phrase:
  // "/deletetopics" and "/listtopics" both answer with "deactivate a Kafka topic".
  struct Case {
    std::string route, action;
  } cases[] = {
      {"/subscribeconsumer", "subscribe users/companies"},
      {"/unsubscribeconsumer", "unsubscribe users/companies"},
      {"/deactivatetopic", "deactivate a Kafka topic"},
      {"/activatetopic", "activate a Kafka topic"},
      {"/deactivategroup", "deactivate a Kafka group"},
      {"/activategroup", "activate a Kafka group"},
      {"/batchconsumeractivate", "activate topics"},
      {"/batchproduceractivate", "activate topics"},
      {"/modifytopicdetails", "modify topics"},
      {"/modifyconsumerdetails", "modify topics"},
      {"/deletetopics", "deactivate a Kafka topic"},
      {"/listtopics", "deactivate a Kafka topic"},
      {"/zentostats", "retrieve stats"},
  };
  Registry("TopicId-orders", 11);  // inactive, so that an activation would show
  // One query serves all the routes and carries values that differ from the stored ones, such as
  // companyname=Changed, so that a route that ran would leave a trace. It ends in "zentotoken="
  // because the loop appends the token.
  const std::string query =
      "topic=orders&groupid=GroupId-g1&cids=orders&consumerid=TopicId-orders&companyname=Changed"
      "&contactname=X&contactemail=x%40x&location=X&description=X&zentotoken=";
  for (const auto& c : cases) {
    for (const std::string token : {"", "wrong-token", kUser}) {
      SCOPED_TRACE(c.route + " token=" + token);
      std::string body = Get(c.route + "?" + query + token);
      // The user token is known but lacks the right, so it gets the route's own phrase; the other
      // two tokens get one common answer.
      if (token == kUser) {
        EXPECT_EQ(body, "{\"ERROR\":\"Only ZENTO administrators can " + c.action +
                            ".  Contact your QUILD-ZENTO administrator to get a valid token.\"}");
      } else {
        EXPECT_EQ(body, zento::kWrongTokenAnswer);
      }
    }
  }
  // Checked once, after all 39 requests (13 routes with 3 tokens each), so a failure here does not
  // tell which route made the change.
  EXPECT_EQ(Field("TopicId-orders", "Isactive"), "0");
  EXPECT_EQ(Field("TopicId-orders", "Companyname"), "Acme");
  EXPECT_EQ(Field("TopicId-orders", "Producerid"), producer);
  EXPECT_EQ(Field("GroupId-g1", "Isactive"), "1");
}

}  // namespace
