// The main road through the service's own routes on the real test broker:
// values published with "/producetotopic", reduced with
// "/preprocessproducetotopicstream", the preprocessed messages read back with
// "/consumefromtopic" and queried with "/streamquery".
#include <gtest/gtest.h>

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
#include "support/http.h"
#include "support/services.h"
#include "support/workdir.h"
#include "zento/counterstore.h"
#include "zento/http/server.h"
#include "zento/startup/routes.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"
#include "zentodb/registeredtopic.h"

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

}  // namespace
