// "/deletetopics" and "/listtopics" against the real broker, and the
// encoding of the topic list.
#include <librdkafka/rdkafka.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "endpoint_fixture.h"
#include "support/kafkatopics.h"
#include "zento/registry/topiclist.h"

namespace {
using namespace registrytest;
using kafkaproducer::TopicDetails;
using testsupport::SetTopicConfig;

// Checks topic deletion and listing by comparing three views: the JSON answer of the route, the
// topics the broker itself reports, and the records left in the registry. Tests that need the
// cluster point the service at it with UseBroker, create uniquely named topics through a separate
// admin client, and then call the route. Because broker metadata lags behind changes, they poll
// before judging the cluster's state. The encoder of the topic list is also tested alone, without
// server or broker.
class ClusterRoutesTest : public EndpointTest {
 protected:
  bool OnCluster(const std::string& broker, const std::string& topic) {
    auto admin = PlainAdmin(broker);
    auto all = admin->ListTopics();
    EXPECT_TRUE(all.ok());
    // A failed listing also answers false, but the expectation above has already failed the test
    // by then, so a broker error cannot pass as a deleted topic.
    return all.ok() && std::any_of(all->begin(), all->end(),
                                   [&](const auto& d) { return d.name == topic; });
  }
  // Deletion is asynchronous on the broker: metadata may list a deleted topic
  // for a moment, longer on a loaded machine.
  bool GoneFromCluster(const std::string& broker, const std::string& topic) {
    // Up to 150 tries with 200 ms between them allow about 30 seconds; the loop ends at the first
    // listing without the topic.
    for (int i = 0; i < 150; ++i) {
      if (!OnCluster(broker, topic)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
};

TEST_F(ClusterRoutesTest, DeletionReportsWhatTheClusterDid) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  UseBroker(broker);
  const std::string a = UniqueTopic("del-a");
  const std::string b = UniqueTopic("del-b");
  const std::string gone = UniqueTopic("del-gone");
  auto admin = PlainAdmin(broker);
  ASSERT_TRUE(admin->CreateTopic(a, 1, 1).ok());
  ASSERT_TRUE(admin->CreateTopic(b, 2, 1).ok());
  NewTopic(a);
  NewTopic(gone);  // registered, but not on the cluster

  // Without brokerhost the bootstrap servers are the cluster.
  std::string body = Admin("/deletetopics", "topic=" + a + "," + gone + ",," + b);
  // The four items are answered in request order. Topic b was never registered and is still
  // deleted, since the cluster decides the Deleted value; the empty item is an error of its own
  // and does not stop b.
  EXPECT_EQ(body, "[" R"({"Topic":"Topic )" + a + R"( deleted","Deleted":true},)"
                  R"({"Topic":"Topic )" + gone + R"( did not exist on the cluster","Deleted":false},)"
                  R"({"Topic":"","Deleted":false,"ERROR":"Topic cannot be empty."},)"
                  R"({"Topic":"Topic )" + b + R"( deleted","Deleted":true}])");
  EXPECT_EQ(Field("TopicId-" + a, "Isactive"), "<no record>");
  // The registry record goes even though the cluster never had the topic.
  EXPECT_EQ(Field("TopicId-" + gone, "Isactive"), "<no record>");
  EXPECT_TRUE(GoneFromCluster(broker, a));
  EXPECT_TRUE(GoneFromCluster(broker, b));
  // SetUp stored 0, so the 1 was set by the request.
  EXPECT_EQ(zento::BUSY.load(), 1);
}

TEST_F(ClusterRoutesTest, DeletionRefusals) {
  NewTopic("kept");
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = "127.0.0.1:1";
  });
  struct Case {
    std::string path, prefix;
  } cases[] = {
      // The topic list is looked at before the token.
      {"/deletetopics", R"({"ERROR":"Topic cannot be empty."})"},
      {"/deletetopics?zentotoken=" + std::string(kAdmin), R"({"ERROR":"Topic cannot be empty."})"},
      {"/deletetopics?topic=kept&zentotoken=" + std::string(kAdmin),
       R"({"ERROR":"Cannot connect to Kafka cluster administrator - )"},
      {"/deletetopics?topic=kept&enabletls=0&brokerhost=127.0.0.1&brokerport=1&zentotoken=" +
           std::string(kAdmin),
       R"({"ERROR":"Cannot connect to Kafka cluster administrator - )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Uses Get and not Admin because the first case must go out without a token.
    std::string body = Get(c.path);
    EXPECT_TRUE(body.starts_with(c.prefix)) << body;
    EXPECT_TRUE(algoutils::IsValidJson(body));
  }
  // A cluster that cannot be reached leaves the registry as it was: the topic keeps its record and
  // stays active.
  EXPECT_EQ(Field("TopicId-kept", "Isactive"), "1");
}

TEST_F(ClusterRoutesTest, ListsEveryTopicInByteOrder) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ZENTO_REQUIRE_SERVICE(tls_broker, "ZENTO_TEST_KAFKA_SSL");
  UseBroker(broker);
  const std::string plain = UniqueTopic("List-plain");
  const std::string tuned = UniqueTopic("list-tuned");
  auto admin = PlainAdmin(broker);
  ASSERT_TRUE(admin->CreateTopic(plain, 3, 1).ok());
  ASSERT_TRUE(admin->CreateTopic(tuned, 1, 1).ok());
  SetTopicConfig(broker, tuned, "retention.ms", "3600000");

  // A changed topic setting reaches every broker's metadata a moment after
  // the change is acknowledged: ask again until the list shows it.
  std::string body;
  // Waits at most about 30 seconds. If the setting never shows, the loop falls through with the
  // last answer and the expectations below fail and print it.
  for (int i = 0; i < 150; ++i) {
    body = Admin("/listtopics", "enabletls=0");
    if (body.find(R"("retention.ms":"3600000")") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // An untouched topic has empty ConfigEntries, so broker defaults are not listed. The expected
  // replica lists assume a single broker whose id is 1.
  EXPECT_NE(body.find("\"" + plain +
                      R"(":{"NumPartitions":3,"ReplicationFactor":1,"ReplicaAssignment":)"
                      R"({"0":[1],"1":[1],"2":[1]},"ConfigEntries":{}})"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("\"" + tuned +
                      R"(":{"NumPartitions":1,"ReplicationFactor":1,"ReplicaAssignment":{"0":[1]},)"
                      R"("ConfigEntries":{"retention.ms":"3600000"}})"),
            std::string::npos)
      << body;
  auto j = algoutils::ParseJson(body);
  ASSERT_TRUE(j.ok());
  std::vector<std::string> keys;
  for (const auto& item : j->items()) keys.push_back(item.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  // The TLS configuration on the TLS listener sees the same cluster.
  const size_t colon = tls_broker.rfind(':');
  std::string over_tls = Admin("/listtopics", "enabletls=1&brokerhost=" + tls_broker.substr(0, colon) +
                                                  "&brokerport=" + tls_broker.substr(colon + 1));
  EXPECT_NE(over_tls.find("\"" + plain + "\":{"), std::string::npos) << over_tls;

  std::string unreachable = Admin("/listtopics", "brokerhost=127.0.0.1&brokerport=1");
  EXPECT_TRUE(unreachable.starts_with(R"({"ERROR":"Cannot connect to Kafka cluster administrator - )"))
      << unreachable;
}

TEST(TopicListEncoding, KeysInByteOrderAndEmptyForms) {
  // Twelve partitions are needed to show that partition keys sort as text: 10 and 11 come between
  // 1 and 2. The config entries are given out of order, so the encoder has to put cleanup.policy
  // before retention.ms.
  TopicDetails many{"b", 12, 2, {}, {{"retention.ms", "1"}, {"cleanup.policy", "compact"}}};
  // The replica list is deliberately not ascending: it must come out as [2,1], in the order given.
  for (int32_t p = 0; p < 12; ++p) many.replicas.push_back({p, {2, 1}});
  // Without replicas the assignment is null, while empty config entries stay an empty object. The
  // name also tests byte order, where upper case comes before the underscore and the underscore
  // before lower case: B, _none, b.
  TopicDetails none{"_none", 0, 0, {}, {}};
  TopicDetails upper{"B", 1, 1, {{0, {1}}}, {}};
  struct Case {
    std::vector<TopicDetails> topics;
    std::string want;
  } cases[] = {
      {{}, "{}"},
      {{none}, R"({"_none":{"NumPartitions":0,"ReplicationFactor":0,"ReplicaAssignment":null,"ConfigEntries":{}}})"},
      {{many, none, upper},
       R"({"B":{"NumPartitions":1,"ReplicationFactor":1,"ReplicaAssignment":{"0":[1]},"ConfigEntries":{}},)"
       R"("_none":{"NumPartitions":0,"ReplicationFactor":0,"ReplicaAssignment":null,"ConfigEntries":{}},)"
       R"("b":{"NumPartitions":12,"ReplicationFactor":2,"ReplicaAssignment":{"0":[2,1],"1":[2,1],)"
       R"("10":[2,1],"11":[2,1],"2":[2,1],"3":[2,1],"4":[2,1],"5":[2,1],"6":[2,1],"7":[2,1],)"
       R"("8":[2,1],"9":[2,1]},"ConfigEntries":{"cleanup.policy":"compact","retention.ms":"1"}}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zento::registry::EncodeTopicList(c.topics), c.want);
  }
}

}  // namespace
