// The consumer-group routes served over a real socket, against the test
// broker and a fresh registry.
#include <httplib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/settings.h"
#include "kafkaproducer/kafkatest.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"
#include "zento/endpoint.h"
#include "zento/routeserver.h"
#include "zentodb/records.h"
#include "zentodb/registry_fixture.h"

namespace {

constexpr const char* kAdmin = "admin-token-groups-0123456789";
constexpr const char* kUser = "user-token-groups-0123456789";
// Long enough for the group to join under load; a read always takes it all.
constexpr const char* kDelay = "8000";

class ConsumerGroupsTest : public zentodbtest::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    testsupport::WriteFile("admin.tok", kAdmin);
    testsupport::WriteFile("user.tok", kUser);
    using zento::CounterStore;
    static const zentotest::HandlerMap handlers = {
        {"areyoubusy", &CounterStore::areyoubusy},
        {"createconsumergroup", &CounterStore::createconsumergroup},
        {"consumergroupconsumefromtopic", &CounterStore::consumergroupconsumefromtopic},
    };
    server_ = std::make_unique<zentotest::RouteServer>(handlers, "/areyoubusy");
  }
  void TearDown() override {
    server_.reset();
    RegistryTest::TearDown();
  }

  void UseBroker(const std::string& broker) {
    broker_ = broker;
    algoutils::UpdateSettings([&](algoutils::Settings& s) { s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = broker; });
    kafkaproducer::StartupConfigurations configs;
    configs.kafkaconfig0 = kafkatest::PlainConfig();
    configs.kafkaconfig1 = kafkatest::PlainConfig();
    kafkaproducer::SetStartupConfigurations(configs);
  }

  std::string Get(const std::string& route, const std::string& query) {
    auto res = server_->client().Get((route + "?" + query).c_str());
    EXPECT_TRUE(res) << route << "?" << query;
    if (!res) return "<no answer>";
    status_ = res->status;
    return res->body;
  }
  std::string Create(const std::string& query, const std::string& token = kAdmin) {
    return Get("/createconsumergroup", "zentotoken=" + std::string(token) + "&" + query);
  }
  std::string Read(const std::string& query, const std::string& token = kAdmin) {
    return Get("/consumergroupconsumefromtopic", "zentotoken=" + std::string(token) + "&" + query);
  }

  // A topic on the broker with counts[p] messages in partition p, made by
  // `value(p, i)`, registered when `registered`.
  std::string Topic(const std::vector<int>& counts, bool registered = true,
                    std::function<std::string(int, int)> value = {}) {
    const std::string topic = kafkatest::UniqueTopic("grp");
    kafkatest::CreateTopic(broker_, topic, static_cast<int>(counts.size()));
    if (!value) {
      value = [&](int p, int i) {
        return R"({"Topic":")" + topic + R"(","p":)" + std::to_string(p) + R"(,"i":)" + std::to_string(i) + "}";
      };
    }
    auto producer = kafkaproducer::InitKafkaEventClient({broker_}, kafkatest::PlainConfig(), 1);
    EXPECT_TRUE(producer.ok());
    for (size_t p = 0; p < counts.size(); ++p) {
      for (int i = 0; i < counts[p]; ++i) {
        EXPECT_TRUE(kafkaproducer::Startproducerfastbroker(producer.value(), topic, value(static_cast<int>(p), i),
                                                           static_cast<int32_t>(p), 0, 0)
                        .ok());
      }
    }
    if (registered) NewTopic(topic);
    return topic;
  }
  // A group record written straight to the registry (no join).
  std::string Group(const std::string& topics) {
    const std::string name = kafkatest::UniqueTopic("g");
    zentodb::GroupRegistration g;
    g.Companyname = "Acme";
    g.Algotopic = topics;
    g.Groupid = "GroupId-" + name;
    g.Groupname = name;
    Call(g.Groupid, 19, g.ToJson());
    return g.Groupid;
  }
  // The answer of a read, checked for its fixed members and "BytesRead";
  // gives the records.
  algoutils::OJson Records(const std::string& answer, const std::string& groupid) {
    auto parsed = algoutils::ParseJson(answer);
    EXPECT_TRUE(parsed.ok()) << answer;
    if (!parsed.ok()) return algoutils::OJson::array();
    const algoutils::OJson& j = parsed.value();
    EXPECT_EQ(j["LastOffset"], 0);
    EXPECT_EQ(j["Groupid"], groupid);
    const int64_t bytes = j["BytesRead"].get<int64_t>();
    EXPECT_EQ(bytes, static_cast<int64_t>(answer.size() - std::to_string(bytes).size())) << answer;
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"LastOffset", "BytesRead", "Groupid", "TopicReads"}));
    return j["TopicReads"];
  }
  static std::vector<std::pair<int, int>> Positions(const algoutils::OJson& records) {
    std::vector<std::pair<int, int>> out;
    for (const auto& r : records) out.emplace_back(r["Partition"].get<int>(), r["Offset"].get<int>());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<zentotest::RouteServer> server_;
  std::string broker_;
  int status_ = 0;
};

TEST_F(ConsumerGroupsTest, CreatedGroupReadsEachPartitionFromItsRollbackOffset) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  UseBroker(broker);
  const std::string topic = Topic({5, 3, 0});
  const std::string other = Topic({0});
  const std::string name = kafkatest::UniqueTopic("readers");
  const std::string groupid = "GroupId-" + name;

  EXPECT_EQ(Create("topic=" + topic + "," + other + "&groupname=" + name +
                   "&companyname=Acme&contactname=Ann&location=Oslo"),
            R"({"Status":"Group created","Groupid":")" + groupid + R"(","Groupname":")" + name +
                R"(","Topic":")" + topic + "," + other + R"("})");
  EXPECT_EQ(Field(groupid, "Isactive"), "1");
  EXPECT_EQ(Field(groupid, "Topic"), topic + "," + other);
  EXPECT_EQ(Field(groupid, "Location"), "Oslo");
  // Without a broker host the record holds the bootstrap host and port.
  EXPECT_EQ(Field(groupid, "Brokerhost") + ":" + Field(groupid, "Brokerport"), broker);
  EXPECT_EQ(zento::BUSY.load(), 1);

  // The same name again changes nothing, whatever else differs.
  const std::string again = Create("topic=" + other + "&groupname=" + name + "&companyname=Other");
  EXPECT_EQ(again, R"({"Status":"Group name already exists","Groupid":")" + groupid +
                       R"(","Groupname":")" + name + R"("})");
  EXPECT_EQ(Field(groupid, "Topic"), topic + "," + other);

  const algoutils::OJson records =
      Records(Read("groupid=" + groupid + "&topic=" + topic + "&companyname=Acme&consumerid=c-1&rollbackoffset=1&delay=" +
                   kDelay),
              groupid);
  EXPECT_EQ(Positions(records), (std::vector<std::pair<int, int>>{{0, 3}, {0, 4}, {1, 1}, {1, 2}}));
  for (const auto& r : records) {
    EXPECT_EQ(r["Topic"], topic);
    EXPECT_EQ(r["p"], r["Partition"]);
    EXPECT_EQ(r["i"], r["Offset"]);
    EXPECT_EQ(r["Consumerid"], "c-1");
    EXPECT_EQ(r["GroupId"], groupid);
    EXPECT_TRUE(r["Createunixtime"].is_number_integer());
  }
}

TEST_F(ConsumerGroupsTest, DefaultRollbackAnswersOnlyTheNewestMessage) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  UseBroker(broker);
  const std::string topic = Topic({4});
  const std::string groupid = Group(topic);
  const algoutils::OJson records =
      Records(Read("groupid=" + groupid + "&topic=" + topic + "&companyname=Acme&delay=" + kDelay), groupid);
  EXPECT_EQ(Positions(records), (std::vector<std::pair<int, int>>{{0, 3}}));
}

TEST_F(ConsumerGroupsTest, UserReadsFromAnOffsetFilteredByPreprocessType) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  UseBroker(broker);
  // Partition p, message i: mean at even i, median at odd i; one without "Topic".
  const std::string topic = Topic({6, 6}, true, [](int p, int i) {
    if (i == 4) return std::string(R"({"v":4})");
    return std::string(R"({"Topic":"topicid3_Temp_preprocessed_)") + (i % 2 == 0 ? "mean" : "median") +
           R"(","i":)" + std::to_string(i) + "}";
  });
  const std::string groupid = Group(topic);
  const algoutils::OJson records = Records(
      Read("groupid=" + groupid + "&topic=" + topic + "&companyname=Acme&offset=1&preprocesstype=Mean&delay=" + kDelay,
           kUser),
      groupid);
  EXPECT_EQ(Positions(records), (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}}));
}

TEST_F(ConsumerGroupsTest, ReadWithoutTimeAnswersNoRecords) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  UseBroker(broker);
  const std::string topic = Topic({2});
  const std::string groupid = Group(topic);
  const std::string answer = Read("groupid=" + groupid + "&topic=" + topic + "&companyname=Acme&delay=0");
  const std::string tail = R"(,"Groupid":")" + groupid + R"(","TopicReads":[]})";
  const std::string head = R"({"LastOffset":0,"BytesRead":)";
  EXPECT_EQ(answer, head + std::to_string(head.size() + tail.size()) + tail);
}

TEST_F(ConsumerGroupsTest, CreateRefusalsWriteNothing) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  UseBroker(broker);
  const std::string known = Topic({0});
  const std::string unknown = kafkatest::UniqueTopic("unregistered");
  const std::string name = kafkatest::UniqueTopic("refused");
  const std::string base = "groupname=" + name + "&companyname=Acme&topic=";
  struct Case {
    std::string what, query, token;
    std::string answer;
    int status = 200;
  };
  const Case cases[] = {
      {"wrong token", base + known, "nope",
       R"({"ERROR":"Looks like you have the wrong token. Contact your QUILD-ZENTO administrator to get a valid token."})"},
      {"user token", base + known, kUser,
       R"({"ERROR":"Only ZENTO administrators can create consumer groups.  Contact your QUILD-ZENTO administrator to get a valid token."})"},
      {"no group name", "companyname=Acme&topic=" + known, kAdmin,
       R"({"ERROR":"Please enter topic, groupname, companyname"})"},
      {"no company", "groupname=" + name + "&topic=" + known, kAdmin,
       R"({"ERROR":"Please enter topic, groupname, companyname"})"},
      {"a topic not registered", base + known + "," + unknown, kAdmin,
       R"({"ERROR":"Invalid topic:)" + unknown + R"("})"},
      {"a port that is no number", base + known + "&brokerhost=127.0.0.1&brokerport=x", kAdmin, "", 400},
  };
  for (const Case& c : cases) {
    const std::string answer = Create(c.query, c.token);
    EXPECT_EQ(status_, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(answer, c.answer) << c.what;
    }
    EXPECT_EQ(Field("GroupId-" + name, "Isactive"), "<no record>") << c.what;
  }
  // A cluster that does not answer: the group never joined, so it is not registered.
  const std::string down = Create(base + known + "&brokerhost=127.0.0.1&brokerport=1");
  EXPECT_NE(down.find(R"({"ERROR":"Cannot join the consumer group GroupId-)" + name), std::string::npos) << down;
  EXPECT_EQ(Field("GroupId-" + name, "Isactive"), "<no record>");
}

TEST_F(ConsumerGroupsTest, ReadRefusals) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  UseBroker(broker);
  const std::string topic = Topic({1});
  const std::string other = Topic({1});
  const std::string groupid = Group(topic);
  const std::string inactive = Group(topic);
  Call(inactive, 11);
  const std::string name = groupid.substr(std::string("GroupId-").size());
  const std::string read = "companyname=Acme&delay=0&topic=";
  struct Case {
    std::string what, query, token;
    std::string answer;
    int status = 200;
  };
  const Case cases[] = {
      {"wrong token", read + topic + "&groupid=" + groupid, "nope",
       R"({"ERROR":"Looks like you have the wrong token. Contact your QUILD-ZENTO administrator to get a valid token."})"},
      {"no group id", read + topic, kAdmin, R"({"ERROR":"groupid, topic, company name must be specified."})"},
      {"no company", "topic=" + topic + "&groupid=" + groupid, kAdmin,
       R"({"ERROR":"groupid, topic, company name must be specified."})"},
      {"the group name instead of its id", read + topic + "&groupid=" + name, kAdmin,
       R"({"ERROR":"Group does not exist.  Create a group first."})"},
      {"an inactive group", read + topic + "&groupid=" + inactive, kAdmin,
       R"({"ERROR":"Consumer group not active or does not exist."})"},
      {"a topic of no group", read + other + "&groupid=" + groupid, kAdmin,
       R"({"ERROR":"Topic )" + other + " is not one of the topics of the consumer group " + groupid + R"(."})"},
      {"negative rollback", read + topic + "&groupid=" + groupid + "&rollbackoffset=-1", kAdmin,
       R"({"ERROR":"rollbackoffset must be 0 or more."})"},
      {"a cluster that does not answer", read + topic + "&groupid=" + groupid + "&brokerhost=127.0.0.1&brokerport=1",
       kAdmin, R"({"Error":"consumergroupconsumefromtopic Cannot open client"})"},
      {"a delay that is no number", "companyname=Acme&topic=" + topic + "&groupid=" + groupid + "&delay=soon", kAdmin,
       "", 400},
  };
  for (const Case& c : cases) {
    const std::string answer = Read(c.query, c.token);
    EXPECT_EQ(status_, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(answer, c.answer) << c.what;
    }
  }
}

}  // namespace
