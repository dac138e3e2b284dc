// The training call to a stand-in VRUX engine: the query it sends, the file
// the engine reads, and the registry write that only a good answer makes.
#include "zento/training/engineclient.h"

#include <gtest/gtest.h>

#include "algoutils/errors.h"
#include "vrux/vruxstandin.h"
#include "zento/training/trainingfiles.h"
#include "zentodb/registry_fixture.h"

namespace {

using algoutils::BadRequestErrc;
using algoutils::PeerErrc;
using vruxtest::VruxStandIn;
using zento::KafkaCreateTrainingData;
using Mode = VruxStandIn::Mode;

// Sends training calls to a local engine and checks what comes back and what reaches the registry.
// Request() gives a baseline message aimed at the fixture's own engine. A test turns it into a
// call with ZentotrainingCall, hands that to TrainWithEngine, then reads the two halves of the
// outcome: the engine's answer and the result of storing it. Stored() reads the registry back, so
// a test has to create "out" with NewTopic before it can expect fields there.
class TrainingEngineTest : public zentodbtest::RegistryTest {
 protected:
  KafkaCreateTrainingData Request() const {
    KafkaCreateTrainingData r;
    r.vruxhost = engine_.host();
    r.vruxport = engine_.port();
    r.timeout = 30;
    r.consumefrom = "joined";
    r.produceto = "out";
    // The ampersand and the blanks are here to be escaped: the query has to carry Acme+%26+Sons,
    // as a bare ampersand would end the parameter early.
    r.companyname = "Acme & Sons";
    r.brokerhost = "127.0.0.1";
    r.brokerport = 9092;
    r.consumerid = "StreamConsumer";
    r.producerid = "StreamProducer";
    r.offset = -1;
    r.islogistic = 1;
    r.modelruns = 100;
    r.partition = -1;
    r.modelsearchtuner = 80;
    r.maintopic = "joined";
    // This goes out as "trainingidentifier"; the query's "identifier" comes from the argument
    // given to ZentotrainingCall, "dev-7" in the first test.
    r.identifier = "run 7";
    r.fullpathtotrainingdata = "./models";
    r.transformtype = "log-lin";
    r.coefsubtopicnames = "a,b";
    return r;
  }
  std::string Stored(const std::string& key) { return Field("TopicId-out", key); }

  VruxStandIn engine_;
};

TEST_F(TrainingEngineTest, GoodAnswerStoresTheModelInTheOutputTopic) {
  NewTopic("out");
  const std::string document = R"({"RowsAlignedData":[ {"Topicid":3}]})";
  auto path = zento::training::WriteTrainingDataset("./models", 3, document);
  ASSERT_TRUE(path.ok());
  auto call = zento::training::ZentotrainingCall(Request(), 3, "dev-7", *path, 2, "0");
  auto outcome = zento::training::TrainWithEngine(call, "out", true);
  ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error().text;
  ASSERT_TRUE(outcome.stored.ok()) << outcome.stored.error().text;

  auto seen = engine_.requests();
  // Exactly one request, so a call that was sent twice would fail here.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/zentotraining");
  // The whole raw query is compared, which fixes more than the values: the parameters stand in
  // alphabetical order, empty ones are still sent, and a comma, slash and blank travel as %2C, %2F
  // and +.
  EXPECT_EQ(seen[0].raw_query,
            "brokerhost=127.0.0.1&brokerport=9092&coefsubtopicnames=a%2Cb&coeftoprocess=&"
            "companyname=Acme+%26+Sons&consumefrom=joined&consumerid=StreamConsumer&"
            "delay=0&deploy=0&enabletls=0&identifier=dev-7&islogistic=1&maintopic=joined&"
            "minforecast=0&modelruns=100&modelsearchtuner=80&numpartition=2&offset=-1&"
            "partition=-1&producerid=StreamProducer&produceto=out&sendcoefto=&"
            "streamstojoin=&topicid=3&trainingdatafilepath=.%2Fmodels%2Ftrainingdata_topicid3_.json&"
            "trainingdatafilepathonly=.%2Fmodels&trainingidentifier=run+7&transformtype=log-lin&"
            "zentoconfigfile=");
  // The engine reads the file the query names.
  ASSERT_TRUE(seen[0].dataset_file_read);
  // Parsing takes off one layer only: the file is a JSON string whose content is the document, not
  // the document itself.
  EXPECT_EQ(nlohmann::json::parse(seen[0].dataset_file).get<std::string>(), document);

  // The variable names occur neither in the request nor in the dataset document, so they must have
  // arrived with the engine's answer.
  EXPECT_EQ(Stored("DependentVariable"), "topicid3_power");
  EXPECT_EQ(Stored("Independentvariables"), "topicid3_temp,topicid3_load");
  EXPECT_EQ(Stored("Algokey"), "StreamConsumer_topicid3_json");
  EXPECT_EQ(Stored("Algo"), "Linear_regression");
  EXPECT_EQ(Stored("Deployed"), "1");
}

TEST_F(TrainingEngineTest, FailedCallsLeaveTheRegistryAsItWas) {
  NewTopic("out");
  struct Case {
    const char* name;
    Mode mode;
    std::string host;
    // An empty host and a port of 0 mean that the engine's own address is kept; a port of -1 is a
    // real override. The timeout is applied in every case, and is 1 where the engine stalls or
    // stays silent, to keep the wait short.
    int64_t port, timeout;
    std::error_code want;
  } cases[] = {
      {"status 500", Mode::kStatus500, "", 0, 30, PeerErrc::kBadStatus},
      {"an error page", Mode::kNotJsonObject, "", 0, 30, PeerErrc::kUnreadable},
      {"body cut short", Mode::kTruncated, "", 0, 30, PeerErrc::kUnreadable},
      {"body stops half-way", Mode::kStalled, "", 0, 1, PeerErrc::kUnreadable},
      {"no answer", Mode::kSilent, "", 0, 1, PeerErrc::kNoAnswer},
      {"default vruxport", Mode::kAnswer, "", -1, 30, BadRequestErrc::kInvalidValue},
      {"another scheme", Mode::kAnswer, "ftp://127.0.0.1", 0, 30, BadRequestErrc::kInvalidValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.set_mode(c.mode);
    // A fresh request for each case keeps the overrides of one case out of the next.
    KafkaCreateTrainingData r = Request();
    if (!c.host.empty()) r.vruxhost = c.host;
    if (c.port != 0) r.vruxport = c.port;
    r.timeout = c.timeout;
    auto outcome = zento::training::TrainWithEngine(
        zento::training::ZentotrainingCall(r, 3, "", "", -1, "0"), "out", true);
    ASSERT_FALSE(outcome.answer.ok());
    EXPECT_EQ(outcome.answer.error().code, c.want) << outcome.answer.error().text;
    // Storing was never tried, and that counts as ok: a failed call is reported once, through the
    // answer.
    EXPECT_TRUE(outcome.stored.ok());
    // The record exists since NewTopic, so "<no key>" shows that no model field was written. The
    // cases share the topic, so a write by an earlier one would show up here too.
    EXPECT_EQ(Stored("Algokey"), "<no key>");
    EXPECT_EQ(Stored("DependentVariable"), "<no key>");
  }
}

TEST_F(TrainingEngineTest, ModelAnswerVariants) {
  NewTopic("out");
  struct Case {
    const char* name;
    std::string answer;
    bool store;
    // What the registry holds after the call, not what the answer says. The cases build on each
    // other: the last one stores nothing and so still finds k3 and 0 from the case before it. A
    // missing or non-numeric Deployed is stored as 0.
    std::string algokey, deployed;
  } cases[] = {
      {"no Deployed", R"({"Algokey":"k1","Algo":"a"})", true, "k1", "0"},
      {"Deployed as text", R"({"Algokey":"k2","Deployed":"2"})", true, "k2", "2"},
      {"Deployed not a number", R"({"Algokey":"k3","Deployed":"yes"})", true, "k3", "0"},
      {"storing switched off", R"({"Algokey":"k4","Deployed":1})", false, "k3", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.set_model(c.answer);
    auto outcome = zento::training::TrainWithEngine(
        zento::training::ZentotrainingCall(Request(), 3, "", "", -1, "0"), "out", c.store);
    ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error().text;
    EXPECT_EQ(Stored("Algokey"), c.algokey);
    EXPECT_EQ(Stored("Deployed"), c.deployed);
  }
  // An output topic without a registry entry stores nothing and is no error.
  EXPECT_TRUE(zento::training::addDependentIndependentVarsinBolt(R"({"Algokey":"k"})", "absent").ok());
  // The store must not create a record for a topic that had none.
  EXPECT_FALSE(Record("TopicId-absent").has_value());
  EXPECT_TRUE(zento::training::addDependentIndependentVarsinBolt("", "out").ok());
}

}  // namespace
