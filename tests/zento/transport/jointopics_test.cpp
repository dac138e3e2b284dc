// "/createjointopicstreams" against the real broker and the registry.
#include "algoutils/json.h"
#include "algoutils/topicname.h"
#include "algoutils/urltext.h"
#include "zento/transport/jointopics.h"
#include "zento/transport/transport_fixture.h"

namespace {
using namespace transporttest;

// The route leaves its mark in two places, the registry and the cluster. Joined looks at the first
// and OnCluster at the second, so a test can show that a refusal touched neither.
class JoinTopicsTest : public TransportTest {
 protected:
  std::string Joined(const std::string& topic) {
    auto a = zentodb::Opendb("zento.db", "TopicId-" + topic, 24, "");
    // An empty reply means that no join list is recorded. A failed lookup gives "<error>" instead,
    // which equals neither "" nor a list and so cannot pass for either.
    return a.ok() ? a->reply : "<error>";
  }
  bool OnCluster(const std::string& topic) {
    auto admin = kafkaproducer::ClusterAdmin::Open({broker_}, *PlainConfig());
    if (!admin.ok()) return false;
    auto d = (*admin)->DescribeTopics({topic});
    // The topic must exist without error and have exactly 2 partitions. The requests checked with
    // this give no partition count, so 2 is what the route uses by default.
    return d.ok() && d->size() == 1 && !(*d)[0].error && (*d)[0].partitions == 2;
  }
};

// Starts with "&" so that it can follow any query. It leaves out enabletls and replicationfactor,
// which the cases set themselves; "%40" is the encoded "@".
constexpr const char* kDetails =
    "&companyname=Acme&contactname=Ann&contactemail=ann%40acme.test&description=joined&location=Oslo";

TEST_F(JoinTopicsTest, CreatesAndRecordsTheJoinTopic) {
  const std::string name = "join-" + algoutils::RandomIdentifier(8);
  // TLS has to be switched off explicitly because the route insists on it otherwise, as Refusals
  // shows.
  std::string body = Call("/createjointopicstreams",
                          "enabletls=0&replicationfactor=1&topicname=" + name + "&topicstojoin=a,b&topicid=5" +
                              kDetails,
                          kAdmin);
  auto answer = algoutils::ParseJson(body);
  ASSERT_TRUE(answer.ok()) << body;
  std::vector<std::string> keys;
  for (auto& [k, v] : answer->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Topic", "Topicstojoin", "ProducerId"}));
  EXPECT_EQ((*answer)["Topic"], name);
  // The topicid of 5 is put before each item: "a,b" becomes "topicid5_a,topicid5_b", and the
  // answer and the registry must agree on that form.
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
  // This request has no topicid, so the names are recorded without a prefix, and the new list
  // replaces the old one entirely.
  EXPECT_EQ(Joined(name), "c,d");
}

TEST_F(JoinTopicsTest, Refusals) {
  // Has no enabletls=0, so an administrator gets the TLS answer. The two token cases use the same
  // query and still get their token answers, so the token is checked first.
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
  // The cases share the name "j", so one look at the end covers them all.
  EXPECT_EQ(Joined("j"), "");
}

TEST_F(JoinTopicsTest, TopicTheClusterRefusesIsNeitherAnsweredAsMadeNorRecorded) {
  const std::string name = "join-" + algoutils::RandomIdentifier(8);
  // A replication factor of 100 is more than the test cluster can serve, so the request passes the
  // route's own checks and is refused only by the cluster.
  const std::string body = Call("/createjointopicstreams",
                                "enabletls=0&replicationfactor=100&topicname=" + name + "&topicstojoin=a,b" + kDetails,
                                kAdmin);
  auto answer = algoutils::ParseJson(body);
  // value() throws on anything but an object, so the kind is asserted before it is used.
  ASSERT_TRUE(answer.ok() && answer->is_object()) << body;
  const std::string error = answer->value("ERROR", "");
  EXPECT_TRUE(error.starts_with("Cannot create topic " + name + ": ")) << body;
  // Only one word of the cluster's reason is matched, enough to show that it is passed on without
  // fixing its wording.
  EXPECT_NE(error.find("replica"), std::string::npos) << "the cluster's reason: " << body;
  EXPECT_EQ(Joined(name), "");
  EXPECT_FALSE(OnCluster(name));
}

// Empty items name nothing, so they do not make up the two topics; the join
// topic's name counts as given, so a plain topic is never reached by a name
// that differs from it in blanks.
TEST_F(JoinTopicsTest, EmptyItemsAndBlanksInNames) {
  const std::string plain = "plain-" + algoutils::RandomIdentifier(8);
  const std::string plain_id = Register(plain);
  ASSERT_FALSE(plain_id.empty());
  const std::string name = "join-" + algoutils::RandomIdentifier(8);
  const std::string made = "enabletls=0&replicationfactor=1" + std::string(kDetails);
  const std::string minimum = "Topics to join must be minimum of 2 topics.";
  // The refusal shows the name after URL decoding, so "%20" appears as a blank and "%09" as a tab.
  auto invalid = [](const std::string& shown) {
    return "Invalid topic name \"" + shown + "\" in topicname: " + std::string(algoutils::kTopicNameRule);
  };
  // In the case with a topicid the blank item must be dropped before prefixing; "topicid5_ " would
  // otherwise count as a second name.
  struct Case {
    std::string name, query, error;
  } cases[] = {
      {"one name and an empty item", "&topicname=" + name + "&topicstojoin=a,", minimum},
      {"empty items around one name", "&topicname=" + name + "&topicstojoin=,a,,", minimum},
      {"a blank sub-stream", "&topicname=" + name + "&topicid=5&topicstojoin=a,%20", minimum},
      {"blank before a plain topic", "&topicname=%20" + plain + "&topicstojoin=a,b", invalid(" " + plain)},
      {"blank after a plain topic", "&topicname=" + plain + "%09&topicstojoin=a,b", invalid(plain + "\t")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = Call("/createjointopicstreams", made + c.query, kAdmin);
    auto answer = algoutils::ParseJson(body);
    ASSERT_TRUE(answer.ok() && answer->is_object()) << body;
    EXPECT_EQ(answer->value("ERROR", ""), c.error) << body;
  }
  EXPECT_EQ(Joined(plain), "") << "the plain topic became a join topic";
  EXPECT_EQ(Joined(name), "");
  // Also clears the way for the last request, which makes the topic under this same name.
  EXPECT_FALSE(OnCluster(name));

  // Two names with an empty item between them join those two: the empty
  // item is neither counted nor recorded.
  const std::string body = Call("/createjointopicstreams", made + "&topicname=" + name + "&topicstojoin=a,,b", kAdmin);
  EXPECT_NE(body.find(R"("Topicstojoin":"a,b")"), std::string::npos) << body;
  EXPECT_EQ(Joined(name), "a,b");
}

}  // namespace

namespace {

TEST(JoinedStreamSnapshot, ListOfTheEnvelopeWithCleanTexts) {
  using zento::transport::JoinedStreamSnapshot;
  EXPECT_EQ(JoinedStreamSnapshot(""), "[]");
  const std::string envelope =
      R"({"StreamTopicDetails":{"StreamTopic":"a","LastOffset":0,"TopicReads":[{"n":"q\"\\ \u0007x"}]}})";
  // The envelope is wrapped in a list. In the text, the backslash and the control character are
  // dropped, while the quote stays and is escaped again.
  EXPECT_EQ(JoinedStreamSnapshot(envelope),
            R"([{"StreamTopicDetails":{"StreamTopic":"a","LastOffset":0,"TopicReads":[{"n":"q\" x"}]}}])");
}

TEST(ProduceReceipt, AppendsTheSendToTheSnapshot) {
  using zento::transport::ProduceReceipt;
  // The time ends in 1 on purpose: a double moves in steps of 256 at this size and would lose it.
  // Partition and offset are passed as text but must appear as bare numbers.
  const std::string sent =
      R"({"Createdon":"Mon, 14 Dec 2026 22:00:00.0000 UTC","Unixtime":1797285600000000001,"Partition":2,"Offset":41})";
  struct Case {
    std::string snapshot, receipt;
  } cases[] = {
      {"[]", "[" + sent + "]"},
      {R"([{"a":1}])", R"([{"a":1},)" + sent + "]"},
  };
  // An empty snapshot takes the send without a comma, a filled one with a comma after its last
  // item.
  for (const Case& c : cases) {
    const std::string got = ProduceReceipt(c.snapshot, "Mon, 14 Dec 2026 22:00:00.0000 UTC",
                                           1797285600000000001, "2", "41");
    EXPECT_EQ(got, c.receipt);
    EXPECT_TRUE(algoutils::IsValidJson(got)) << got;
  }
}

}  // namespace
