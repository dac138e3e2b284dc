// "/zentostats": the server statistics document from a real registry, with
// and without alert rule files.
#include <unistd.h>

#include <climits>

#include "endpoint_fixture.h"
#include "usage/usagefiles.h"

namespace {
using namespace registrytest;

class ZentoStatsTest : public EndpointTest {
 protected:
  // Keeps the answer's text in raw_ beside the parsed document, because key order and number
  // format can only be checked in the text. An answer that does not parse is recorded as a failure
  // and gives an empty document.
  algoutils::OJson Stats(const std::string& query = "") {
    raw_ = Admin("/zentostats", query);
    auto j = algoutils::ParseJson(raw_);
    EXPECT_TRUE(j.ok()) << raw_;
    return j.ok() ? *j : algoutils::OJson();
  }
  std::string raw_;
};

TEST_F(ZentoStatsTest, EmptyRegistryWithoutAlertFiles) {
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = "k1:9093";
  });
  algoutils::OJson doc = Stats();
  const auto& d = doc["ServerDetails"];
  // gethostname need not terminate a name it cuts short; the extra byte and the zero fill leave
  // room for the longest name and its terminator.
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(host, sizeof host), 0);
  EXPECT_EQ(d["hostname"], std::string(host));
  EXPECT_EQ(d["kafkabrokerport"], 9093);
  EXPECT_EQ(d["kafkaLogFolderSize(MB)"], 0);
  // Compared as text, since a parsed 0 equals 0.0 and the order of the members would be lost. The
  // "x" delimiter is needed because the text itself contains a parenthesis followed by a quote,
  // which would end a plain raw string.
  EXPECT_NE(raw_.find(R"x("NumberofActiveGroups":0,"NumberofActiveConsumers":0,)x"
                      R"x("TotalConsumerBytesRead(Kb)":0.0,"NumberofActiveTopics":0,)x"
                      R"x("TotalProducerBytesWritten(Kb)":0.0,"Alerts":{}},)x"),
            std::string::npos)
      << raw_;
  // With nothing registered the lists are still there, as empty arrays and not as null.
  EXPECT_EQ(doc["ConsumerDetails"], algoutils::OJson::array());
  EXPECT_EQ(doc["ProducerDetails"], algoutils::OJson::array());
  EXPECT_EQ(doc["GroupDetails"], algoutils::OJson::array());
  std::vector<std::string> keys;
  // The order of the sections is part of what is checked, not only their presence.
  for (const auto& item : doc.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ServerDetails", "ConsumerDetails", "ProducerDetails",
                                            "GroupDetails"}));
  EXPECT_EQ(zento::BUSY.load(), 1);
}

TEST_F(ZentoStatsTest, AlertSummaryFromTheRuleFiles) {
  // The keys are out of order on purpose: the summary must sort them at every depth, so
  // {"y":2,"b":3} inside the list becomes {"b":3,"y":2}. "Other" must not appear at all.
  const std::string consumer = R"({"ConsumerAlerts":{"z":1,"a":[{"y":2,"b":3}]},"Other":1})";
  const std::string producer = R"({"ProducerAlerts":[{"rule":"x","Limit":5}]})";
  // An empty file text means that the file does not exist. A file that is no JSON, or no object,
  // drops out without spoiling the other one, and ProducerAlerts in the consumer file is ignored.
  // The value under the expected key may be of another type, such as plain text.
  struct Case {
    std::string consumer_file, producer_file, want;
  } cases[] = {
      {"", "", "{}"},
      {"", producer, R"({"Producer":[{"Limit":5,"rule":"x"}]})"},
      {consumer, "", R"({"Consumer":{"a":[{"b":3,"y":2}],"z":1}})"},
      {consumer, producer, R"({"Consumer":{"a":[{"b":3,"y":2}],"z":1},"Producer":[{"Limit":5,"rule":"x"}]})"},
      {"not json", producer, R"({"Producer":[{"Limit":5,"rule":"x"}]})"},
      {R"(["a list"])", R"({"ProducerAlerts":"plain text"})", R"({"Producer":"plain text"})"},
      {R"({"ProducerAlerts":1})", "", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.consumer_file + " | " + c.producer_file);
    // Both files go before each row; otherwise a row that wants one absent would read what the
    // previous row wrote.
    std::filesystem::remove("consumeralerts.json");
    std::filesystem::remove("produceralerts.json");
    if (!c.consumer_file.empty()) testsupport::WriteFile("consumeralerts.json", c.consumer_file);
    if (!c.producer_file.empty()) testsupport::WriteFile("produceralerts.json", c.producer_file);
    Stats();
    // The closing "}," ties the match to the whole value, with Alerts as the last member of
    // ServerDetails.
    EXPECT_NE(raw_.find(R"("Alerts":)" + c.want + "},"), std::string::npos) << raw_;
  }
}

TEST_F(ZentoStatsTest, CountsAndDetailsOfARegistry) {
  NewTopic("orders");
  NewGroup("g1", "orders");
  // The percent sign in the company name must come back unchanged in ConsumerDetails.
  ASSERT_FALSE(NewConsumer("b@x", "orders", "50% Acme", "GroupId-g1").empty());
  algoutils::OJson doc = Stats("brokerhost=h1");
  const auto& d = doc["ServerDetails"];
  EXPECT_EQ(d["kafkabrokerport"], 0);  // a host without a port
  EXPECT_EQ(d["NumberofActiveGroups"], 1);
  EXPECT_EQ(d["NumberofActiveConsumers"], 1);
  EXPECT_EQ(d["NumberofActiveTopics"], 1);
  ASSERT_EQ(doc["ConsumerDetails"].size(), 1u);
  EXPECT_EQ(doc["ConsumerDetails"][0]["Companyname"], "50% Acme");
  ASSERT_EQ(doc["ProducerDetails"].size(), 1u);
  EXPECT_EQ(doc["ProducerDetails"][0]["AlgoTopic"], "orders");
  ASSERT_EQ(doc["GroupDetails"].size(), 1u);
  // Each entry of the list has a GroupDetails object of its own. The 1 is the consumer made above
  // with this group id.
  EXPECT_EQ(doc["GroupDetails"][0]["GroupDetails"]["NumberofConsumers"], 1);

  EXPECT_EQ(Stats("brokerhost=h1&brokerport=9092")["ServerDetails"]["kafkabrokerport"], 9092);
}

// The totals count what was written and read up to the call, not only up
// to the last hourly roll-up.
TEST_F(ZentoStatsTest, ByteTotalsAreTheUsageUpToTheCall) {
  NewTopic("orders");
  NewGroup("g1", "orders");
  const std::string consumer = NewConsumer("b@x", "orders", "Acme", "GroupId-g1");
  ASSERT_FALSE(consumer.empty());
  // 2048 bytes written must show as 2.0 and 1024 read as 1.0, so a Kb is 1024 bytes here. Nothing
  // between these writes and the call rolls the usage up, so the call has to do it.
  ASSERT_TRUE(usage::writezentolastwrite("orders", "na", -1, "na", 2048, 0, "10.0.0.1", "").ok());
  ASSERT_TRUE(usage::writezentolastread(consumer, 7, "orders", 1024, 0, "10.0.0.1", "").ok());
  algoutils::OJson d = Stats()["ServerDetails"];
  EXPECT_EQ(d["TotalProducerBytesWritten(Kb)"], 2.0) << raw_;
  EXPECT_EQ(d["TotalConsumerBytesRead(Kb)"], 1.0) << raw_;
  // Counted once: a second call finds the files rolled up.
  d = Stats()["ServerDetails"];
  EXPECT_EQ(d["TotalProducerBytesWritten(Kb)"], 2.0) << raw_;
  EXPECT_EQ(d["TotalConsumerBytesRead(Kb)"], 1.0) << raw_;
}

// The port of the first bootstrap server, also of a list of several.
TEST_F(ZentoStatsTest, BrokerPortOfTheFirstBootstrapServer) {
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    // Cutting at the last colon would give 9094, and taking all that follows the first would give
    // "9093,k2:9094", which is no number.
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = "k1:9093,k2:9094";
  });
  EXPECT_EQ(Stats()["ServerDetails"]["kafkabrokerport"], 9093);
}

TEST_F(ZentoStatsTest, KafkaFolderSize) {
  std::filesystem::create_directories("kafka/data/t-0");
  testsupport::WriteFile("kafka/data/t-0/a.log", std::string(1'200'000, 'x'));
  testsupport::WriteFile("kafka/data/b.log", std::string(400'000, 'x'));
  // The sizes tell rounding to the nearest from cutting off or rounding up: 1,600,000 bytes must
  // give 2, and the 1,200,000 of the subfolder alone must give 1. The first row also shows that
  // nested folders are counted. A folder that does not exist, or an empty setting, gives 0 and no
  // error.
  struct Case {
    std::string folder;
    int megabytes;
  } cases[] = {{"kafka", 2}, {"kafka/data/t-0", 1}, {"no-such-folder", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    algoutils::UpdateSettings([&](algoutils::Settings& s) { s.KAFKA_ROOT = c.folder; });
    EXPECT_EQ(Stats()["ServerDetails"]["kafkaLogFolderSize(MB)"], c.megabytes);
  }
}

TEST_F(ZentoStatsTest, UserTokenLeavesTheBusyFlag) {
  EXPECT_EQ(Get("/zentostats?zentotoken=" + std::string(kUser)),
            R"({"ERROR":"Only ZENTO administrators can retrieve stats.  Contact your QUILD-ZENTO administrator to get a valid token."})");
  // The refusal comes before the flag is set, unlike the administrator's call on the empty
  // registry, which leaves it at 1.
  EXPECT_EQ(zento::BUSY.load(), 0);
}

TEST_F(ZentoStatsTest, AStoreThatCannotBeOpenedIsAnError) {
  testsupport::WriteFile("zento.db", "not a store, just text that is long enough to be read");
  std::string body = Admin("/zentostats");
  // Only the start is compared, because the text after the dash gives the cause.
  EXPECT_TRUE(body.starts_with(R"({"ERROR":"Cannot open the registry - )")) << body;
}

}  // namespace
