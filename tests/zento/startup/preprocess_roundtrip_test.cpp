// The main road through the service's own routes on the real test broker:
// values published with "/producetotopic", reduced with
// "/preprocessproducetotopicstream", the preprocessed messages read back with
// "/consumefromtopic" and queried with "/streamquery"; and records whose
// numbers no double holds, read back through the routes that publish them
// again.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>

#include "algoutils/json.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "algoutils/urltext.h"
#include "kafkaproducer/kafkatest.h"
#include "kafkaproducer/send.h"
#include "servicefixture.h"
#include "support/http.h"
#include "support/services.h"
#include "support/workdir.h"
#include "zento/counterstore.h"
#include "zento/http/server.h"
#include "zento/startup/routes.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"
#include "zentodb/mysqltest.h"
#include "zentodb/registeredtopic.h"
#include "vrux/vruxstandin.h"

namespace {

constexpr const char* kUser = "user-token-roundtrip-0123456789";
constexpr const char* kAdmin = "admin-token-roundtrip-0123456789";

class PreprocessRoundTripTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    ZENTO_NEED_SERVICE(broker_, "ZENTO_TEST_KAFKA");
    testsupport::WriteFile("user.tok", kUser);
    testsupport::WriteFile("admin.tok", kAdmin);
    ASSERT_TRUE(kafkatest::ServeFromTestBroker(broker_));
    zento::RegisterRoutes(server_, store_);
    auto port = server_.Bind(zento::http::ServerOptions{"127.0.0.1", 0});
    ASSERT_TRUE(port.ok()) << port.error().text;
    thread_ = std::thread([this] { (void)server_.Run(); });
    client_ = std::make_unique<testsupport::HttpClient>("127.0.0.1", *port);
    client_->set_timeout(std::chrono::seconds(120));
    for (int i = 0; i < 200 && !client_->Get("/areyoubusy"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void TearDown() override {
    if (thread_.joinable()) {
      server_.Stop();
      thread_.join();
    }
    kafkaproducer::SetStartupProducers({});
    WorkdirTest::TearDown();
  }

  // A topic on the broker and in the registry; answers its producer id.
  std::string RegisteredTopic(const std::string& topic) {
    kafkatest::CreateTopic(broker_, topic, 1);
    return zentodbtest::RegisterTopic(topic);
  }
  std::string Get(const std::string& route, const std::string& query, const char* token = kUser) {
    auto res = client_->Get(route + "?zentotoken=" + token + "&" + query);
    EXPECT_TRUE(res && res->status == 200) << route << "?" << query;
    return res ? res->body : "";
  }

  // The messages of a topic, read back through "/consumefromtopic".
  algoutils::OJson Messages(const std::string& topic) {
    auto answer = algoutils::ParseJson(
        Get("/consumefromtopic", "topic=" + topic + "&companyname=Acme&rollbackoffsets=10"));
    EXPECT_TRUE(answer.ok());
    if (!answer.ok()) return algoutils::OJson::array();
    EXPECT_EQ((*answer)["StreamTopicDetails"]["StreamTopic"], topic) << *answer;
    return (*answer)["StreamTopicDetails"]["TopicReads"];
  }

  std::string broker_;
  zento::CounterStore store_;
  zento::http::Server server_;
  std::thread thread_;
  std::unique_ptr<testsupport::HttpClient> client_;
};

TEST_F(PreprocessRoundTripTest, ProducedValuesComeBackPreprocessed) {
  const std::string pump = kafkatest::UniqueTopic("rt-pump"), out = kafkatest::UniqueTopic("rt-out");
  const std::string producerid = RegisteredTopic(pump);
  kafkatest::CreateTopic(broker_, out, 1);
  for (const char* value : {"4", "8", "15"}) {
    EXPECT_EQ(Get("/producetotopic", "topic=" + pump + "&producerid=" + producerid +
                                         "&externalprediction=" + value + "&topicid=1&identifier=dev7"),
              "");
  }
  EXPECT_EQ(Get("/preprocessproducetotopicstream",
                "topicname=" + pump + "&preprocesslogic=avg&preprocesstopic=" + out + "&identifier=run1"),
            "");
  ASSERT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(60)));

  const algoutils::OJson messages = Messages(out);
  ASSERT_EQ(messages.size(), 1u);
  const algoutils::OJson& m = messages[0];
  EXPECT_EQ(m["hyperprediction"], "9.000");
  EXPECT_EQ(m["Topic"], pump);
  EXPECT_EQ(m["Preprocesstype"], "Avg");
  EXPECT_EQ(m["Numberofmessages"], 3);
  EXPECT_EQ(m["Identifier"], "dev7");
  EXPECT_EQ(m["PreprocessIdentifier"], "run1");
}

// A send to a topic before it exists is refused; once "/createtopics" has
// made it, the sends that follow at once all arrive: values and
// preprocessing results alike.
TEST_F(PreprocessRoundTripTest, TopicMadeAfterARefusedSendTakesTheSendsThatFollow) {
  const std::string pump = kafkatest::UniqueTopic("rt-lpump"), out = kafkatest::UniqueTopic("rt-late");
  const std::string producerid = RegisteredTopic(pump);
  for (const char* value : {"4", "8"}) {
    EXPECT_EQ(Get("/producetotopic",
                  "topic=" + pump + "&producerid=" + producerid + "&externalprediction=" + value + "&topicid=1"),
              "");
  }
  EXPECT_NE(Get("/producetotopic", "topic=" + out + "&producerid=early&externalprediction=1&topicid=1"), "");

  auto made = algoutils::ParseJson(
      Get("/createtopics",
          "topic=" + out + "&numpartitions=1&replicationfactor=1&enabletls=0&companyname=Acme&contactname=Ann"
                           "&contactemail=ann%40acme.test&location=Oslo&description=d",
          kAdmin));
  ASSERT_TRUE(made.ok() && made->is_array() && made->size() == 1u);
  const std::string outid = (*made)[0].value("ProducerId", "");
  EXPECT_EQ(Get("/producetotopic", "topic=" + out + "&producerid=" + outid + "&externalprediction=7&topicid=1"), "");
  EXPECT_EQ(Get("/preprocessproducetotopicstream", "topicname=" + pump + "&preprocesslogic=avg&preprocesstopic=" + out),
            "");
  ASSERT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(60)));

  const algoutils::OJson messages = Messages(out);
  ASSERT_EQ(messages.size(), 2u) << messages;
  EXPECT_EQ(messages[0]["hyperprediction"], "7");
  EXPECT_EQ(messages[1]["hyperprediction"], "6.000");
  EXPECT_EQ(messages[1]["Preprocesstype"], "Avg");
}

TEST_F(PreprocessRoundTripTest, PreprocessedValuesAnswerAStreamQuery) {
  const std::string pump = kafkatest::UniqueTopic("rt-qpump"), out = kafkatest::UniqueTopic("rt-qout");
  const std::string results = kafkatest::UniqueTopic("rt-qresults");
  const std::string producerid = RegisteredTopic(pump);
  kafkatest::CreateTopic(broker_, out, 1);
  kafkatest::CreateTopic(broker_, results, 1);
  for (const char* value : {"4", "8", "15"}) {
    EXPECT_EQ(Get("/producetotopic",
                  "topic=" + pump + "&producerid=" + producerid + "&externalprediction=" + value + "&topicid=1"),
              "");
  }
  EXPECT_EQ(Get("/preprocessproducetotopicstream", "topicname=" + pump + "&preprocesslogic=max&preprocesstopic=" + out),
            "");
  ASSERT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(60)));

  EXPECT_EQ(Get("/streamquery", "topicname=" + out + "&streamstojoin=" + pump + "&wherecondition=n/a" +
                                    "&preprocessconditions=" +
                                    algoutils::EscapeQueryComponent(pump + " > 14;" + pump + " > 15") +
                                    "&preprocesstopic=" + results),
            "");
  const algoutils::OJson answers = Messages(results);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["hyperprediction"], "1");
  EXPECT_EQ(answers[0]["Results"], "1 matches found for " + algoutils::ToLower(pump) + ";");
  EXPECT_EQ(answers[1]["hyperprediction"], "0");
  EXPECT_EQ(answers[1]["Topic"], out);
  EXPECT_EQ(answers[1]["Numberofmessages"], 1);
}

// Numbers that pass through a double come back changed: ids beyond 2^64 and
// 2^63, trailing zeros of a decimal, the sign of zero.
const std::vector<std::string> kExactNumbers = {"89014103211118510720", "-9223372036854775809", "20.000",
                                                "-0.0"};

// A device reading of the custom-JSON criteria below carrying each number.
std::string NumbersReading(int minute) {
  std::string r = R"({"dev":"d1","kind":"temp","v":7,"name":"pump","ts":"2025-01-01T10:0)" +
                  std::to_string(minute) + R"(:00","id":"m)" + std::to_string(minute) + "\"";
  for (size_t i = 0; i < kExactNumbers.size(); ++i) r += ",\"n" + std::to_string(i) + "\":" + kExactNumbers[i];
  return r + "}";
}

// `"n0":89014103211118510720` ... as they must stand in a republished record.
std::vector<std::string> NumberMembers() {
  std::vector<std::string> out;
  for (size_t i = 0; i < kExactNumbers.size(); ++i) out.push_back("\"n" + std::to_string(i) + "\":" + kExactNumbers[i]);
  return out;
}

class ExactNumbersTest : public PreprocessRoundTripTest {
 protected:
  std::vector<std::string> Values(const std::string& topic) {
    std::vector<std::string> out;
    for (const auto& m : testsupport::ReadTopic(broker_, topic)) out.push_back(m.value);
    return out;
  }
  // The messages "/preprocesscustomjson" publishes for a condition on "v"
  // over the source topic's device readings.
  std::vector<std::string> ConditionMessages(const std::string& source, const std::string& condition) {
    const std::string criteria =
        "uid=dev,filter:allrecords~subtopics=kind~values=v~identifiers=name~datetime=ts~msgid=id~latlong=";
    const std::string out = kafkatest::UniqueTopic("exact-cond");
    kafkatest::CreateTopic(broker_, out, 1);
    EXPECT_EQ(Get("/preprocesscustomjson",
                  "topicname=" + source + "&preprocesstopic=" + out +
                      "&jsoncriteria=" + algoutils::EscapeQueryComponent(criteria) + "&preprocessconditions=" +
                      algoutils::EscapeQueryComponent("custom:v~condition:" + condition +
                                                      "~toplevelarray:~returnarray:~customattrs:~customarray:~chatgpt:")),
              "");
    return Values(out);
  }
  vruxtest::VruxStandIn engine_;
};

// Each route publishes (or answers) the records again; every number keeps
// its text. A number beyond the double range (1e400) is refused by every
// JSON reader here, so only the routes that pass records on as text carry it.
TEST_F(ExactNumbersTest, RepublishedRecordsKeepEveryNumbersText) {
  ZENTO_REQUIRE_MYSQL();
  mysqltest::OwnDatabase db;
  struct Route {
    const char* name;
    bool beyond_double;  // the records may hold 1e400
    // Sends the route its request over the source topic; returns what it
    // published (or answered).
    std::function<std::string(const std::string& source)> republish;
  };
  const Route routes[] = {
      {"/consumefromtopic", true,
       [this](const std::string& source) {
         return Get("/consumefromtopic", "topic=" + source + "&companyname=Acme&rollbackoffsets=10");
       }},
      {"/preprocesscustomjson, a condition over the window", false,
       [&](const std::string& source) {
         return algoutils::JoinText(ConditionMessages(source, "sum,greaterthan,3"), '\n');
       }},
      {"/preprocesscustomjson, a condition per record", false,
       [&](const std::string& source) {
         // The record is the text of the message's "Payload".
         std::string payloads;
         for (const std::string& m : ConditionMessages(source, "greaterthan,5")) {
           auto parsed = algoutils::ParseJson(m);
           if (parsed.ok() && (*parsed)["Payload"].is_string()) payloads += (*parsed)["Payload"].get<std::string>();
         }
         return payloads;
       }},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    const std::string source = kafkatest::UniqueTopic("exact-src");
    kafkatest::CreateTopic(broker_, source, 1);
    std::vector<std::string> records = {NumbersReading(1), NumbersReading(2)};
    if (route.beyond_double) records.push_back(R"({"dev":"d2","far":1e400})");
    servicetest::ProduceDirect(broker_, source, records);
    const std::string text = route.republish(source);
    for (const std::string& member : NumberMembers()) EXPECT_NE(text.find(member), std::string::npos) << member << " in " << text;
    if (route.beyond_double) {
      EXPECT_NE(text.find(R"("far":1e400)"), std::string::npos) << text;
    }
  }

  // The anomaly dataset of a topic id's sub-stream: its values as they came.
  const std::string main = kafkatest::UniqueTopic("exact-anom");
  kafkatest::CreateTopic(broker_, main, 1);
  std::vector<std::string> records;
  for (size_t i = 0; i < kExactNumbers.size(); ++i) {
    records.push_back(R"({"Topic":"topicid7_a","hyperprediction":)" + kExactNumbers[i] +
                      R"(,"Identifier":"dev-1","Seq":)" + std::to_string(i) + "}");
  }
  records.push_back(R"({"Topic":"topicid7_a","hyperprediction":"1e400","Identifier":"dev-1","Seq":9})");
  servicetest::ProduceDirect(broker_, main, records);
  Get("/zentoanomalytrain", "vruxhost=" + engine_.host() + "&vruxport=" + std::to_string(engine_.port()) +
                                "&rollbackoffsets=50&maintopic=" + main + "&topicid=7&streamstoanalyse=a&produceto=" + main);
  auto dataset = algoutils::ParseJson(testsupport::ReadFile("./models/anomaly_trainingdata_topicid7_.json"));
  ASSERT_TRUE(dataset.ok() && dataset->is_string());
  // Beyond the double range the value is no number: it stays a text.
  EXPECT_NE(dataset->get<std::string>().find(
                R"("Values":[89014103211118510720,-9223372036854775809,20.000,-0.0,"1e400"])"),
            std::string::npos)
      << dataset->get<std::string>();
}

}  // namespace
