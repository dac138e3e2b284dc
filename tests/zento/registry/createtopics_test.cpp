// "/createtopics" against the real test broker: the plain form (new,
// existing, unregistered and refused topics), the QUILD form against a
// stand-in QUILD server, the refusals before any connection, and the two
// registry writers.
#include "endpoint_fixture.h"
#include "quild/callquild.h"
#include "quild/quildstandin.h"
#include "quild/servers.h"
#include "zento/registry/createtopics.h"

namespace {
using namespace registrytest;
using quildtest::QuildStandIn;

const char* kDetails =
    "companyname=Acme&contactname=Ann&contactemail=ann%40acme.test&location=Oslo&description=d";

class CreateTopicsTest : public EndpointTest {
 protected:
  void TearDown() override {
    testsupport::WriteFile("zento.env", "");
    quild::getquildservers();
    EndpointTest::TearDown();
  }
  // The QUILD server at 127.0.0.1:`port` is the one configured (with the
  // other settings), as start-up reads them.
  void ConfigureQuild(int port, const std::string& microservice = "", const std::string& settings = "") {
    testsupport::WriteFile("zento.env", settings + "QUILD_ALGORITHM_SERVER=http://127.0.0.1\nQUILD_ALGORITHM_SERVER_PORT=" +
                                            std::to_string(port) + "\nQUILD_ALGORITHM_SERVER_MICROSERVICE=" +
                                            microservice + "\n");
    quild::getquildservers();
  }
  std::string Create(const std::string& query) {
    return Admin("/createtopics", std::string(kDetails) + "&" + query);
  }
  // The rows of an answer by topic.
  std::map<std::string, std::string> Rows(const std::string& answer) {
    std::map<std::string, std::string> out;
    auto parsed = algoutils::ParseJson(answer);
    EXPECT_TRUE(parsed.ok() && parsed->is_array()) << answer;
    if (!parsed.ok() || !parsed->is_array()) return out;
    for (const auto& row : *parsed) out[row.value("Topic", "")] = row.value("ProducerId", "");
    return out;
  }
  int Partitions(const std::string& broker, const std::string& topic) {
    auto d = PlainAdmin(broker)->DescribeTopics({topic});
    return d.ok() && !d->empty() ? d->front().partitions : -1;
  }
};

TEST_F(CreateTopicsTest, PlainFormCreatesRegistersAndAnswersExistingTopics) {
  ZENTO_REQUIRE_SERVICE(kafka, "ZENTO_TEST_KAFKA");
  UseBroker(kafka);
  const std::string fresh = UniqueTopic("ct-new");
  const std::string known = UniqueTopic("ct-known");      // in Kafka and in the registry
  const std::string unlisted = UniqueTopic("ct-unlisted");  // in Kafka only
  ASSERT_TRUE(PlainAdmin(kafka)->CreateTopic(known, 1, 1).ok());
  ASSERT_TRUE(PlainAdmin(kafka)->CreateTopic(unlisted, 4, 1).ok());
  const std::string known_id = NewTopic(known);

  auto rows = Rows(Create("numpartitions=2&replicationfactor=1&topic=" + known + "," + fresh +
                          "," + unlisted));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[known], known_id);
  EXPECT_TRUE(rows[fresh].starts_with("ProducerId-")) << rows[fresh];
  EXPECT_EQ(Field("TopicId-" + fresh, "Producerid"), rows[fresh]);
  EXPECT_EQ(Field("TopicId-" + fresh, "Partitions"), "2");
  EXPECT_EQ(Field("TopicId-" + fresh, "Companyname"), "Acme");
  EXPECT_EQ(Partitions(kafka, fresh), 2);
  // Registered now with the partition count and replication factor the
  // cluster reports.
  EXPECT_TRUE(rows[unlisted].starts_with("ProducerId-")) << rows[unlisted];
  EXPECT_EQ(Field("TopicId-" + unlisted, "Partitions"), "4");
  EXPECT_EQ(Field("TopicId-" + unlisted, "Replicationfactor"), "1");
  EXPECT_EQ(zento::BUSY.load(), 1);
}

TEST_F(CreateTopicsTest, RefusedTopicsAreErrorsInTheirRows) {
  ZENTO_REQUIRE_SERVICE(kafka, "ZENTO_TEST_KAFKA");
  UseBroker(kafka);
  const std::string too_many_replicas = UniqueTopic("ct-rf");
  const std::string ok = UniqueTopic("ct-ok");
  // One broker cannot hold two replicas; the other two names are not topic names.
  auto rows = Rows(Create("numpartitions=1&replicationfactor=2&topic=" + too_many_replicas +
                          ",bad%2Fname,"));
  ASSERT_EQ(rows.size(), 3u);
  for (const std::string& topic : {too_many_replicas, std::string("bad/name"), std::string()}) {
    SCOPED_TRACE(topic);
    EXPECT_TRUE(rows[topic].starts_with("ERROR: ")) << rows[topic];
    EXPECT_EQ(Field("TopicId-" + topic, "Producerid"), "<no record>");
  }
  EXPECT_EQ(Partitions(kafka, too_many_replicas), 0);
  // The same request with a factor the cluster takes.
  rows = Rows(Create("numpartitions=1&replicationfactor=1&topic=" + ok));
  EXPECT_TRUE(rows[ok].starts_with("ProducerId-"));
}

// Counts go to the cluster as given: -1 takes its default (one partition and
// one replica on the test broker) and is recorded as what it chose; counts it
// refuses are errors in their topic's row, never cut down to ones it takes.
TEST_F(CreateTopicsTest, CountsAreTheClustersToTakeOrRefuse) {
  ZENTO_REQUIRE_SERVICE(kafka, "ZENTO_TEST_KAFKA");
  UseBroker(kafka);
  struct Case {
    std::string counts;
    int partitions;  // on the cluster afterwards; 0 when refused
    std::string recorded_partitions, recorded_replication;
  } cases[] = {
      {"numpartitions=-1&replicationfactor=-1", 1, "1", "1"},
      {"numpartitions=3&replicationfactor=-1", 3, "3", "1"},
      {"numpartitions=0&replicationfactor=1", 0, "", ""},
      {"numpartitions=-2&replicationfactor=1", 0, "", ""},
      {"numpartitions=1&replicationfactor=0", 0, "", ""},
      {"numpartitions=1&replicationfactor=40000", 0, "", ""},
      {"numpartitions=4294967297&replicationfactor=1", 0, "", ""},  // 2^32 + 1 is not 1
      {"numpartitions=1&replicationfactor=-4294967295", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counts);
    const std::string topic = UniqueTopic("ct-counts");
    auto rows = Rows(Create(c.counts + "&topic=" + topic));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Partitions(kafka, topic), c.partitions);
    if (c.partitions == 0) {
      EXPECT_TRUE(rows[topic].starts_with("ERROR: ")) << rows[topic];
      EXPECT_EQ(Field("TopicId-" + topic, "Producerid"), "<no record>");
    } else {
      EXPECT_TRUE(rows[topic].starts_with("ProducerId-")) << rows[topic];
      EXPECT_EQ(Field("TopicId-" + topic, "Partitions"), c.recorded_partitions);
      EXPECT_EQ(Field("TopicId-" + topic, "Replicationfactor"), c.recorded_replication);
    }
  }
}

// Concurrent requests for one new topic: one creates it, the others find it
// on the cluster; all answer one producer id, and whichever registers the
// topic first records the cluster's counts (the path of an unlisted topic).
TEST_F(CreateTopicsTest, ConcurrentCreationsRecordTheClustersCounts) {
  ZENTO_REQUIRE_SERVICE(kafka, "ZENTO_TEST_KAFKA");
  UseBroker(kafka);
  const std::string topic = UniqueTopic("ct-race");
  std::vector<std::string> ids(12);
  std::vector<std::thread> requests;
  for (auto& id : ids) {
    requests.emplace_back([&] {
      id = Rows(Create("numpartitions=2&replicationfactor=1&topic=" + topic))[topic];
    });
  }
  for (auto& r : requests) r.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_TRUE(ids[0].starts_with("ProducerId-")) << ids[0];
  EXPECT_EQ(Field("TopicId-" + topic, "Partitions"), "2");
  EXPECT_EQ(Field("TopicId-" + topic, "Replicationfactor"), "1");
}

TEST_F(CreateTopicsTest, RefusalsBeforeAnyConnection) {
  // Nothing listens at this cluster address: every case here answers
  // without trying it.
  UseBroker("127.0.0.1:" + std::to_string(quildtest::ClosedPort()));
  struct Case {
    std::string query, answer_part;
    int busy;  // the busy flag is set once the request passed its checks
  } cases[] = {
      {"topic=t1&companyname=Acme&contactname=Ann&contactemail=a%40b&location=Oslo",
       "Incomplete information", 0},
      {std::string(kDetails) + "&topic=t1&enabletls=1", "You have enabled TLS (enabletls=1)", 0},
      {std::string(kDetails) + "&topic=t1&quildalgoserver=http%3A%2F%2F127.0.0.1",
       "quildtoken is missing", 1},
      // No QUILD server configured: the one named is not asked, as
      // "/getquildalgos" does not ask it.
      {std::string(kDetails) + "&topic=t1&quildalgoserver=http%3A%2F%2F127.0.0.1&quildport=1&quildtoken=t",
       "QUILD server http://127.0.0.1:1 is not one of the configured QUILD servers", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    testsupport::LogCapture logs;
    std::string body = Admin("/createtopics", c.query);
    EXPECT_NE(body.find(c.answer_part), std::string::npos) << body;
    EXPECT_TRUE(algoutils::ParseJson(body).ok()) << body;
    EXPECT_EQ(zento::BUSY.load(), c.busy);
    EXPECT_TRUE(logs.Contains("ERROR"));
  }
  EXPECT_EQ(Get("/createtopics?zentotoken=" + std::string(kUser) + "&" + kDetails + "&topic=t1"),
            R"({"ERROR":"Only ZENTO administrators can create topics.  Contact your QUILD-ZENTO administrator to get a valid token."})");
  EXPECT_EQ(Field("TopicId-t1", "Producerid"), "<no record>");
}

TEST_F(CreateTopicsTest, UnreachableClusterIsAnswered) {
  UseBroker("127.0.0.1:" + std::to_string(quildtest::ClosedPort()));
  std::string body = Create("topic=t1");
  EXPECT_NE(body.find("Cannot connect to the Kafka cluster"), std::string::npos) << body;
  EXPECT_TRUE(algoutils::ParseJson(body).ok()) << body;
}

TEST_F(CreateTopicsTest, QuildFormCreatesTheAlgorithmTopics) {
  ZENTO_REQUIRE_SERVICE(kafka, "ZENTO_TEST_KAFKA");
  UseBroker(kafka);
  QuildStandIn quild;
  ConfigureQuild(quild.port(), "svc");
  const std::string a = UniqueTopic("ct-algo");
  const std::string b = UniqueTopic("ct-algo");
  quild.set_algolist(R"([{"Topic":1,"Name":")" + a +
                     R"(","DependentVariable":"y","IndependentVariables":"x1,x2"},)" +
                     R"({"topic":2,"name":"bad/name"},)" + R"({"TOPIC":3,"NAME":")" + b +
                     R"(","dependentvariable":"z"}])");
  const std::string q = "numpartitions=1&replicationfactor=1&quildalgoserver=http%3A%2F%2F127.0.0.1"
                        "&quildport=" + std::to_string(quild.port()) +
                        "&quildmicroservice=svc&quildtoken=q%20tok&quildalgokey=k9&topic=from-list";
  testsupport::LogCapture logs;
  auto rows = Rows(Create(q));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[a].starts_with("ProducerId-"));
  EXPECT_TRUE(rows[b].starts_with("ProducerId-"));
  EXPECT_EQ(Field("TopicId-" + a, "Dependentvariable"), "y");
  EXPECT_EQ(Field("TopicId-" + a, "Independentvariables"), "x1,x2");
  EXPECT_EQ(Field("TopicId-" + b, "Dependentvariable"), "z");
  EXPECT_EQ(Field("TopicId-" + a, "QUILDALGOSERVER"), "http://127.0.0.1");
  EXPECT_EQ(Field("TopicId-" + a, "QUILDPORT"), std::to_string(quild.port()));
  EXPECT_EQ(Field("TopicId-" + a, "QUILDMICROSERVICE"), "svc");
  EXPECT_EQ(Field("TopicId-" + a, "Quildalgokey"), "k9");
  EXPECT_NE(Field("TopicId-" + a, "Quildtoken"), "q tok");
  EXPECT_EQ(quild.targets(), std::vector<std::string>{"/svc/?listalgoinfo=q+tok"});
  EXPECT_TRUE(logs.Contains("bad/name"));
  EXPECT_FALSE(logs.Contains("q tok"));
  EXPECT_FALSE(logs.Contains("q+tok"));

  // The same list again: every topic exists now and is answered with its
  // producer id, as the plain form answers it.
  EXPECT_EQ(Rows(Create(q)), rows);

  // An algorithm topic in Kafka only is registered with the cluster's counts.
  const std::string unlisted = UniqueTopic("ct-algo");
  ASSERT_TRUE(PlainAdmin(kafka)->CreateTopic(unlisted, 3, 1).ok());
  quild.set_algolist(R"([{"Topic":4,"Name":")" + unlisted + R"(","DependentVariable":"w"}])");
  auto listed = Rows(Create(q));
  EXPECT_TRUE(listed[unlisted].starts_with("ProducerId-")) << listed[unlisted];
  EXPECT_EQ(Field("TopicId-" + unlisted, "Partitions"), "3");
  EXPECT_EQ(Field("TopicId-" + unlisted, "Dependentvariable"), "w");
}

TEST_F(CreateTopicsTest, QuildServerFailuresAreAnswered) {
  UseBroker("127.0.0.1:" + std::to_string(quildtest::ClosedPort()));
  struct Case {
    const char* name;
    std::optional<QuildStandIn::Mode> mode;
    std::string body;
  } cases[] = {
      {"refused", std::nullopt, quild::kCannotConnectUrl},
      {"hang", QuildStandIn::Mode::kHang, quild::kCannotConnectUrl},
      {"garbage", QuildStandIn::Mode::kGarbage, quild::kCannotRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuildStandIn quild;
    int port = quildtest::ClosedPort();
    if (c.mode) {
      quild.set_mode(*c.mode);
      port = quild.port();
    }
    ConfigureQuild(port, "", "QUILDTIMEOUTSECONDS=1\n");
    EXPECT_EQ(Create("quildalgoserver=http%3A%2F%2F127.0.0.1&quildtoken=t&quildport=" +
                     std::to_string(port) + "&topic=x"),
              c.body);
  }
  // A configured server under another microservice is not the one named.
  QuildStandIn quild;
  ConfigureQuild(quild.port(), "svc");
  EXPECT_EQ(Create("quildalgoserver=http%3A%2F%2F127.0.0.1&quildtoken=t&quildmicroservice=other&quildport=" +
                   std::to_string(quild.port()) + "&topic=x"),
            R"({"ERROR":"QUILD server http://127.0.0.1:)" + std::to_string(quild.port()) +
                R"( is not one of the configured QUILD servers"})");
  EXPECT_TRUE(quild.targets().empty());
}

TEST_F(CreateTopicsTest, RegistrationRecords) {
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = "h1:9092,h2:9093";
  });
  zento::registry::KafkaCreateTopic d;
  d.companyname = "\"Acme\"";
  d.contactname = "\"";
  d.location = "Oslo";
  d.description = "\"sensor data\"";
  d.numpartitions = 5;
  d.replicationfactor = 1;
  auto first = zento::registry::addtopicinbolt(d, "\"quoted\"", "", 0, "");
  ASSERT_TRUE(first.ok()) << first.error().text;
  EXPECT_TRUE(first->reply.starts_with("ProducerId-"));
  EXPECT_FALSE(first->error);
  EXPECT_EQ(Field("TopicId-quoted", "Brokerhost"), "h1");
  EXPECT_EQ(Field("TopicId-quoted", "Brokerport"), "9092");  // the first server's
  EXPECT_EQ(Field("TopicId-quoted", "Companyname"), "Acme");
  EXPECT_EQ(Field("TopicId-quoted", "Contactname"), "");
  EXPECT_EQ(Field("TopicId-quoted", "Description"), "sensor data");
  EXPECT_EQ(Field("TopicId-quoted", "Partitions"), "5");
  // Registering again answers the same producer id.
  auto again = zento::registry::addtopicinbolt(d, "quoted", "", 0, "");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->reply, first->reply);

}

TEST_F(CreateTopicsTest, AlgorithmListParsing) {
  auto list = zento::registry::ParseAlgorithmList(
      R"([{"tOpIc":7,"Name":"n","dependentVARIABLE":"d","IndependentVariables":"i"},3,{"Topic":"x"}])");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Topic, 7);
  EXPECT_EQ(list[0].Name, "n");
  EXPECT_EQ(list[0].DependentVariable, "d");
  EXPECT_EQ(list[0].IndependentVariables, "i");
  EXPECT_EQ(list[1].Topic, 0);
  for (const char* text : {"", "{}", "not json", R"({"ERROR":"x"})"}) {
    EXPECT_TRUE(zento::registry::ParseAlgorithmList(text).empty()) << text;
  }
}

}  // namespace
