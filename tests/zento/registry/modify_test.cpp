// "/modifytopicdetails" and "/modifyconsumerdetails": registry changes, and
// partition growth on the real broker.
#include "endpoint_fixture.h"

namespace {
using namespace registrytest;

// Gives the tests the cluster's own partition count, to set against the count the registry record
// holds; the two can differ when the cluster refuses a change.
class ModifyTest : public EndpointTest {
 protected:
  // A missing client, a failed description and an empty answer all come back as -2. No test
  // expects that number, so a broker failure shows up as a mismatch in the comparison.
  int ClusterPartitions(const std::string& broker, const std::string& topic) {
    auto admin = PlainAdmin(broker);
    if (!admin) return -2;
    auto d = admin->DescribeTopics({topic});
    return d.ok() && !d->empty() ? d->front().partitions : -2;
  }
};

TEST_F(ModifyTest, TopicDetailsChangeWithoutClearing) {
  NewTopic("orders");
  NewGroup("g1", "orders");
  // Nothing here reaches a cluster: no partition count above 1.
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    // The "topic=orders" rows expect Brokerport 0 although this setting says port 1, so the port
    // of the setting does not reach the topic record.
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = "127.0.0.1:1";
  });
  // The rows run in order on one registry, and each sees what the rows before it stored. The two
  // plain "topic=orders" rows must stay ahead of the h9 row, which changes the host they check.
  struct Case {
    std::string query, answer, record, key, value;
  } cases[] = {
      {"topic=orders&description=new%20text", "SUCCESS", "TopicId-orders", "Description", "new text"},
      {"topic=orders&description=new%20text", "SUCCESS", "TopicId-orders", "Companyname", "Acme"},
      {"topic=orders", "SUCCESS", "TopicId-orders", "Brokerport", "0"},
      {"topic=orders", "SUCCESS", "TopicId-orders", "Brokerhost", "127.0.0.1"},
      {"topic=orders&brokerhost=h9&brokerport=9", "SUCCESS", "TopicId-orders", "Brokerhost", "h9"},
      {"topic=orders&partition=1", "SUCCESS", "TopicId-orders", "Partitions", "1"},
      {"topic=GroupId-g1&isgroup=1&location=Bergen", "SUCCESS", "GroupId-g1", "Location", "Bergen"},
      {"topic=missing&location=Bergen", "ERROR: Topic does not exist", "TopicId-missing", "Location",
       "<no record>"},
      {"topic=orders&partition=x", "<400>", "TopicId-orders", "Location", "Toronto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " " + c.key);
    std::string body = Admin("/modifytopicdetails", c.query);
    // For a value that does not convert, only the status is judged; the record check below still
    // runs and shows that the Location was left alone.
    if (c.answer == "<400>") {
      EXPECT_EQ(last_status_, 400);
    } else {
      EXPECT_EQ(body, c.answer);
    }
    EXPECT_EQ(Field(c.record, c.key), c.value);
  }
  // The value depends on when the test runs, so only the presence of the key is checked.
  EXPECT_NE(Field("TopicId-orders", "Updated"), "<no key>");
}

TEST_F(ModifyTest, PartitionsGrowOnTheClusterFirst) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ZENTO_REQUIRE_SERVICE(tls_broker, "ZENTO_TEST_KAFKA_SSL");
  UseBroker(broker);
  // Kafka can add partitions to a topic but not take them away, so a topic left over from an
  // earlier run could not start at one partition again.
  const std::string topic = UniqueTopic("modify");
  // Cluster and registry both start at 1 partition, so the 3 found on each side later can only
  // come from the modify call.
  ASSERT_TRUE(PlainAdmin(broker)->CreateTopic(topic, 1, 1).ok());
  NewTopic(topic, 1);
  const size_t colon = broker.rfind(':');
  const std::string plain = "&enabletls=0&brokerhost=" + broker.substr(0, colon) +
                            "&brokerport=" + broker.substr(colon + 1);

  EXPECT_EQ(Admin("/modifytopicdetails", "topic=" + topic + "&partition=3&description=three" + plain),
            "SUCCESS");
  EXPECT_EQ(ClusterPartitions(broker, topic), 3);
  EXPECT_EQ(Field("TopicId-" + topic, "Partitions"), "3");

  // A count at or below the current one: the cluster refuses, the record
  // keeps its count, and the answer is one JSON object saying so.
  std::string refused =
      Admin("/modifytopicdetails", "topic=" + topic + "&partition=2&description=two" + plain);
  auto j = algoutils::ParseJson(refused);
  ASSERT_TRUE(j.ok()) << refused;
  EXPECT_EQ((*j)["ERROR"], "Cannot update partition on Kafka cluster for topic=" + topic);
  // The reason is worded by the cluster side, so the test asks only that there is one.
  EXPECT_FALSE((*j)["Reason"].get<std::string>().empty());
  EXPECT_EQ((*j)["Registry"], "SUCCESS");
  EXPECT_EQ(Field("TopicId-" + topic, "Partitions"), "3");
  // The new description is stored although the partition part of the same request was refused.
  // Compare the unreachable cluster below, where nothing is stored.
  EXPECT_EQ(Field("TopicId-" + topic, "Description"), "two");

  // enabletls is 1 unless asked otherwise: the TLS configuration and listener.
  const size_t tls_colon = tls_broker.rfind(':');
  EXPECT_EQ(Admin("/modifytopicdetails", "topic=" + topic + "&partition=4&brokerhost=" +
                                             tls_broker.substr(0, tls_colon) +
                                             "&brokerport=" + tls_broker.substr(tls_colon + 1)),
            "SUCCESS");
  // Read back over the plain listener, so both service addresses must lead to the same cluster.
  EXPECT_EQ(ClusterPartitions(broker, topic), 4);

  // An unreachable cluster: an error, and the registry is not changed.
  std::string unreachable = Admin(
      "/modifytopicdetails",
      "topic=" + topic + "&partition=9&description=never&enabletls=0&brokerhost=127.0.0.1&brokerport=1");
  EXPECT_TRUE(unreachable.starts_with(R"({"ERROR":"Cannot connect to Kafka cluster administrator)"))
      << unreachable;
  // "two" dates from the refused call: the TLS call gave no description and so left it in place,
  // and the "never" of the failed call was not stored.
  EXPECT_EQ(Field("TopicId-" + topic, "Description"), "two");
  EXPECT_EQ(Field("TopicId-" + topic, "Partitions"), "4");
}

TEST_F(ModifyTest, ConsumerDetails) {
  NewTopic("orders");
  NewGroup("g1", "orders");
  const std::string id = NewConsumer("c@x", "orders");
  ASSERT_FALSE(id.empty());
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    // Rows that name no broker expect these two halves in the consumer record: "k1" as Brokerhost
    // and "9093" as Brokerport.
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = "k1:9093";
  });
  // Order matters here too. The "d2" expected by the two failing rows at the end is what the first
  // rows stored, and "Paris" shows that an unknown group stops the whole change, its location
  // included.
  struct Case {
    std::string query, answer, key, value;
  } cases[] = {
      {"consumerid=" + id + "&description=d2", "SUCCESS", "Description", "d2"},
      {"consumerid=" + id + "&description=d2", "SUCCESS", "Companyname", "Acme"},
      {"consumerid=" + id, "SUCCESS", "Brokerhost", "k1"},
      {"consumerid=" + id, "SUCCESS", "Brokerport", "9093"},
      {"consumerid=" + id + "&groupid=GroupId-g1", "SUCCESS", "Groupid", "GroupId-g1"},
      {"consumerid=" + id + "&groupid=GroupId-none&location=L", "<op 20>", "Location", "Paris"},
      {"description=d3", R"({"ERROR":"Invalid consumerid."})", "Description", "d2"},
      {"consumerid=ConsumerId-none&description=d3", "ERROR: Consumer does not exist", "Description",
       "d2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " " + c.key);
    std::string body = Admin("/modifyconsumerdetails", c.query);
    // The expected text is fetched from the registry itself with operation 20 for the same group
    // id, so the row checks that the route passes that answer on unaltered.
    EXPECT_EQ(body, c.answer == "<op 20>" ? Registry("GroupId-none", 20) : c.answer);
    EXPECT_EQ(Field(id, c.key), c.value);
  }
  // The row with the unknown group ran after the one that set GroupId-g1 and must not have
  // replaced it.
  EXPECT_EQ(Field(id, "Groupid"), "GroupId-g1");
}

}  // namespace
