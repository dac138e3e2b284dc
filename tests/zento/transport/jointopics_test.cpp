// "/createjointopicstreams" against the real broker and the registry.
#include "algoutils/json.h"
#include "algoutils/urltext.h"
#include "zento/transport/jointopics.h"
#include "zento/transport/transport_fixture.h"

namespace {
using namespace transporttest;

class JoinTopicsTest : public TransportTest {
 protected:
  std::string Joined(const std::string& topic) {
    auto a = zentodb::Opendb("zento.db", "TopicId-" + topic, 24, "");
    return a.ok() ? a->reply : "<error>";
  }
  bool OnCluster(const std::string& topic) {
    auto admin = kafkaproducer::ClusterAdmin::Open({broker_}, *PlainConfig());
    if (!admin.ok()) return false;
    auto d = (*admin)->DescribeTopics({topic});
    return d.ok() && d->size() == 1 && !(*d)[0].error && (*d)[0].partitions == 2;
  }
};

constexpr const char* kDetails =
    "&companyname=Acme&contactname=Ann&contactemail=ann%40acme.test&description=joined&location=Oslo";

TEST_F(JoinTopicsTest, CreatesAndRecordsTheJoinTopic) {
  const std::string name = "join-" + algoutils::RandomIdentifier(8);
  std::string body = Call("/createjointopicstreams",
                          "enabletls=0&replicationfactor=1&topicname=%20" + name + "%20&topicstojoin=a,b&topicid=5" +
                              kDetails,
                          kAdmin);
  auto answer = algoutils::ParseJson(body);
  ASSERT_TRUE(answer.ok()) << body;
  std::vector<std::string> keys;
  for (auto& [k, v] : answer->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Topic", "Topicstojoin", "ProducerId"}));
  EXPECT_EQ((*answer)["Topic"], name);
  EXPECT_EQ((*answer)["Topicstojoin"], "topicid5_a,topicid5_b");
  const std::string producerid = (*answer)["ProducerId"];
  EXPECT_TRUE(producerid.starts_with("ProducerId-KJW-")) << producerid;
  EXPECT_EQ(Joined(name), "topicid5_a,topicid5_b");
  EXPECT_TRUE(OnCluster(name));

  // Again with another list: the cluster refuses the topic, the record keeps
  // its producer id and takes the new list.
  body = Call("/createjointopicstreams",
              "enabletls=0&replicationfactor=1&topicname=" + name + "&topicstojoin=c,d" + kDetails, kAdmin);
  answer = algoutils::ParseJson(body);
  ASSERT_TRUE(answer.ok()) << body;
  EXPECT_EQ((*answer)["ProducerId"], producerid);
  EXPECT_EQ(Joined(name), "c,d");
}

TEST_F(JoinTopicsTest, Refusals) {
  const std::string q = std::string("topicname=j&topicstojoin=a,b") + kDetails;
  struct Case {
    std::string name, query;
    const char* token;
    std::string answer;
  } cases[] = {
      {"no token role", q, "nope", std::string(zento::kWrongTokenAnswer)},
      {"user token", q, kUser, zento::AdminOnlyAnswer("create topics")},
      {"TLS unless asked otherwise", q, kAdmin, zento::TlsGuardAnswer()},
      {"missing detail", "enabletls=0&topicname=j&topicstojoin=a,b&companyname=Acme", kAdmin,
       R"({"ERROR":"Topicname, topicsjoin, company name, contactname, contactemail, location, description,replicationfactor,number of partitions must be specified."})"},
      {"one topic to join", "enabletls=0&" + std::string("topicname=j&topicstojoin=a") + kDetails, kAdmin,
       R"({"ERROR":"Topics to join must be minimum of 2 topics."})"},
      {"no partitions", "enabletls=0&numpartitions=0&" + q, kAdmin,
       R"({"ERROR":"numpartitions and replicationfactor must be positive whole numbers."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call("/createjointopicstreams", c.query, c.token), c.answer);
  }
  EXPECT_EQ(Joined("j"), "");
}

TEST_F(JoinTopicsTest, TopicTheClusterRefusesIsNeitherAnsweredAsMadeNorRecorded) {
  const std::string name = "join-" + algoutils::RandomIdentifier(8);
  const std::string body = Call("/createjointopicstreams",
                                "enabletls=0&replicationfactor=100&topicname=" + name + "&topicstojoin=a,b" + kDetails,
                                kAdmin);
  auto answer = algoutils::ParseJson(body);
  ASSERT_TRUE(answer.ok() && answer->is_object()) << body;
  const std::string error = answer->value("ERROR", "");
  EXPECT_TRUE(error.starts_with("Cannot create topic " + name + ": ")) << body;
  EXPECT_NE(error.find("replica"), std::string::npos) << "the cluster's reason: " << body;
  EXPECT_EQ(Joined(name), "");
  EXPECT_FALSE(OnCluster(name));
}

TEST_F(JoinTopicsTest, OneNameAndAnEmptyItemIsTwoItems) {
  const std::string name = "join-" + algoutils::RandomIdentifier(8);
  std::string body = Call("/createjointopicstreams",
                          "enabletls=0&replicationfactor=1&topicname=" + name + "&topicstojoin=a," + kDetails,
                          kAdmin);
  EXPECT_NE(body.find("\"Topicstojoin\":\"a,\""), std::string::npos) << body;
}

}  // namespace

namespace {

TEST(JoinedStreamSnapshot, ListOfTheEnvelopeWithCleanTexts) {
  using zento::transport::JoinedStreamSnapshot;
  EXPECT_EQ(JoinedStreamSnapshot(""), "[]");
  const std::string envelope =
      R"({"StreamTopicDetails":{"StreamTopic":"a","LastOffset":0,"TopicReads":[{"n":"q\"\\ \u0007x"}]}})";
  EXPECT_EQ(JoinedStreamSnapshot(envelope),
            R"([{"StreamTopicDetails":{"StreamTopic":"a","LastOffset":0,"TopicReads":[{"n":"q\" x"}]}}])");
}

TEST(ProduceReceipt, AppendsTheSendToTheSnapshot) {
  using zento::transport::ProduceReceipt;
  const std::string sent =
      R"({"Createdon":"Mon, 14 Dec 2026 22:00:00.0000 UTC","Unixtime":1797285600000000001,"Partition":2,"Offset":41})";
  struct Case {
    std::string snapshot, receipt;
  } cases[] = {
      {"[]", "[" + sent + "]"},
      {R"([{"a":1}])", R"([{"a":1},)" + sent + "]"},
  };
  for (const Case& c : cases) {
    const std::string got = ProduceReceipt(c.snapshot, "Mon, 14 Dec 2026 22:00:00.0000 UTC",
                                           1797285600000000001, "2", "41");
    EXPECT_EQ(got, c.receipt);
    EXPECT_TRUE(algoutils::IsValidJson(got)) << got;
  }
}

}  // namespace
