// "/subscribeconsumer" and "/unsubscribeconsumer" against a real registry.
#include "endpoint_fixture.h"

namespace {
using namespace registrytest;

const std::string kPerson =
    "companyname=Acme&contactname=Bob&contactemail=bob%40acme.test&location=Paris&description=reader";

// The false argument makes the parser return a discarded value instead of throwing, so a plain
// "ERROR: ..." reply gives an empty id, as does JSON that is no object or has no Consumerid.
// Callers test for the empty id before they look up fields.
std::string ConsumerIdOf(const std::string& reply) {
  auto j = nlohmann::json::parse(reply, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "";
  return j.value("Consumerid", "");
}

class SubscriptionTest : public EndpointTest {};

TEST_F(SubscriptionTest, SubscribesOnceAndAnswersTheSameConsumerAgain) {
  const std::string producer = NewTopic("orders");
  std::string first = Admin("/subscribeconsumer", kPerson + "&topic=orders");
  const std::string id = ConsumerIdOf(first);
  ASSERT_TRUE(id.starts_with("ConsumerId-KJW-")) << first;
  EXPECT_EQ(Field(id, "Algotopic"), "orders");
  EXPECT_EQ(Field(id, "Producerid"), producer);
  EXPECT_EQ(Field(id, "Contactemail"), "bob@acme.test");
  EXPECT_EQ(Field(id, "Isactive"), "1");
  // The same person and topic must find the existing consumer, not make a second one.
  EXPECT_EQ(ConsumerIdOf(Admin("/subscribeconsumer", kPerson + "&topic=orders")), id);
  // The flag still reads 1 after both calls have been answered.
  EXPECT_EQ(zento::BUSY.load(), 1);
}

TEST_F(SubscriptionTest, TopicNamingAGroupSubscribesToTheGroup) {
  const std::string producer = NewTopic("orders");
  NewGroup("g1", "orders");
  // "g1" names a group, not a topic. The record gets the full group id and the producer of the
  // group's topic, while Algotopic keeps the name as it was sent.
  const std::string id = ConsumerIdOf(Admin("/subscribeconsumer", kPerson + "&topic=g1"));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Field(id, "Groupid"), "GroupId-g1");
  EXPECT_EQ(Field(id, "Producerid"), producer);
  EXPECT_EQ(Field(id, "Algotopic"), "g1");
}

TEST_F(SubscriptionTest, GivenGroupIdIsKeptForAPlainTopic) {
  NewTopic("orders");
  NewGroup("g1", "orders");
  // The group id is given in full, with its "GroupId-" prefix; the bare "g1" is refused in the
  // test of refusals.
  const std::string id =
      ConsumerIdOf(Admin("/subscribeconsumer", kPerson + "&topic=orders&groupid=GroupId-g1"));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Field(id, "Groupid"), "GroupId-g1");
}

TEST_F(SubscriptionTest, BrokerHostAndPortOfTheRecord) {
  // A setting without a port gives port 0, and a host and port in the query win over the setting.
  struct Case {
    std::string bootstrap, query, host, port;
  } cases[] = {
      {"k1:9093", "", "k1", "9093"},
      {"k1:9093,k2:9094", "", "k1", "9093"},  // the first server's
      {"k1", "", "k1", "0"},
      {"k1:9093", "&brokerhost=h2&brokerport=7000", "h2", "7000"},
  };
  NewTopic("orders");
  // Numbers the contacts p0 to p3. A repeated contact would be answered with its earlier consumer,
  // whose record holds the broker of an earlier row.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bootstrap + c.query);
    // The setting changes while the routes are being served, so each call has to read it afresh.
    algoutils::UpdateSettings([&](algoutils::Settings& s) {
      s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = c.bootstrap;
    });
    // A new contact each time, so that a new record is made.
    std::string person = "companyname=Acme&contactname=Bob&contactemail=p" +
                         std::to_string(n++) + "%40acme.test&location=Paris&description=reader";
    const std::string id = ConsumerIdOf(Admin("/subscribeconsumer", person + "&topic=orders" + c.query));
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Field(id, "Brokerhost"), c.host);
    EXPECT_EQ(Field(id, "Brokerport"), c.port);
  }
}

TEST_F(SubscriptionTest, RefusalsOfSubscription) {
  NewTopic("orders");
  NewGroup("g1", "orders");
  // The first row lacks the description and the second the topic, yet both get the same answer,
  // which lists every needed field. The values in angle brackets are not answers but select the
  // checks below.
  struct Case {
    std::string query, answer;
  } cases[] = {
      {"companyname=Acme&contactname=Bob&contactemail=b%40x&location=Paris&topic=orders",
       R"({"ERROR":"Incomplete information, enter companyname,contactname,contactemail,location,topic,description."})"},
      {kPerson, R"({"ERROR":"Incomplete information, enter companyname,contactname,contactemail,location,topic,description."})"},
      {kPerson + "&topic=orders&groupid=g1", "<op 20>"},
      {kPerson + "&topic=missing", "ERROR: Topic does not exist"},
      {kPerson + "&topic=orders&brokerport=12a", "<400>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string body = Admin("/subscribeconsumer", c.query);
    if (c.answer == "<op 20>") {
      EXPECT_EQ(body, Registry("g1", 20));
      // Without this, the comparison above would also hold if operation 20 accepted "g1" and the
      // route passed that on.
      EXPECT_NE(body.find("ERROR"), std::string::npos);
    } else if (c.answer == "<400>") {
      EXPECT_EQ(last_status_, 400);
    } else {
      EXPECT_EQ(body, c.answer);
    }
  }
}

TEST_F(SubscriptionTest, UnsubscribeSuspendsAndReinstates) {
  NewTopic("orders");
  const std::string id = ConsumerIdOf(Admin("/subscribeconsumer", kPerson + "&topic=orders"));
  ASSERT_FALSE(id.empty());
  // The rows build on each other: suspended, reinstated, suspended again. The two failing rows
  // expect the 0 that the third row left. Leaving out reinstate has the same effect as
  // reinstate=0.
  struct Case {
    std::string query, answer, isactive;
  } cases[] = {
      {"consumerid=" + id, "SUCCESS", "0"},
      {"consumerid=" + id + "&reinstate=1", "SUCCESS", "1"},
      {"consumerid=" + id + "&reinstate=0", "SUCCESS", "0"},
      {"consumerid=ConsumerId-none", "ERROR: Consumer id does not exist", "0"},
      {"", "ERROR: Missing consumerid", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Admin("/unsubscribeconsumer", c.query), c.answer);
    EXPECT_EQ(Field(id, "Isactive"), c.isactive);
  }
  // reinstate must be a number, so "yes" is refused by status instead of being taken as true.
  Admin("/unsubscribeconsumer", "consumerid=" + id + "&reinstate=yes");
  EXPECT_EQ(last_status_, 400);
}

TEST_F(SubscriptionTest, AStoreThatCannotBeOpenedIsAnError) {
  testsupport::WriteFile("zento.db", "not a store, just text that is long enough to be read");
  // Both elements must be std::string for the braced list to have one type, hence the explicit
  // conversion of the second. Both queries are complete, so that a missing parameter is not what
  // gets reported.
  for (const std::string& path :
       {"/subscribeconsumer?" + kPerson + "&topic=orders", std::string("/unsubscribeconsumer?consumerid=x")}) {
    SCOPED_TRACE(path);
    std::string body = Get(path + "&zentotoken=" + kAdmin);
    EXPECT_TRUE(body.starts_with(R"({"ERROR":"Cannot open the registry - )")) << body;
  }
}

}  // namespace
