// The training routes against the real broker and registry, with a stand-in
// VRUX engine: "/createtrainingdata" publishes and answers a dataset,
// "/zentovruxtraining" writes the dataset file, has the engine train and
// stores the model, "/zentovruxtrainingbatch" repeats it per topic id.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"
#include "support/kafkatopics.h"
#include "support/services.h"
#include "vrux/vruxstandin.h"
#include "zento/batchscheduler.h"
#include "zento/endpoint.h"
#include "zento/routeserver.h"
#include "zentodb/registry_fixture.h"

namespace {

namespace fs = std::filesystem;
using vruxtest::VruxStandIn;
using Mode = VruxStandIn::Mode;

// Drives the training routes over HTTP and checks every place a request leaves a trace: the
// answer, the Kafka topics, the dataset file, the engine's requests, the registry and the usage
// files. TrainingRoutesTest sets up broker, producer and server. Its two subclasses add the topics
// and a base query that the tests extend or edit. Sample records are sent first, then a route is
// called with Get. Most state set here is process-wide, so SetUp resets it for each test and
// TearDown withdraws the producer and the pause hook.
constexpr const char* kAdmin = "admin-token-training-0123456789";
// Enough for the training routes, but "/createtrainingdata" refuses it and wants the
// administrator's token.
constexpr const char* kUser = "user-token-training-0123456789";

const zentotest::HandlerMap& Handlers() {
  using zento::CounterStore;
  // "areyoubusy" is listed because SetUp gives its path to the route server.
  static const zentotest::HandlerMap handlers = {
      {"areyoubusy", &CounterStore::areyoubusy},
      {"createtrainingdata", &CounterStore::createtrainingdata},
      {"zentovruxtraining", &CounterStore::zentovruxtraining},
      {"zentovruxtrainingbatch", &CounterStore::zentovruxtrainingbatch},
  };
  return handlers;
}

// {"Topic":topic,"hyperprediction":value,"Identifier":"dev-1","Seq":n}; the
// reader drops repeated records, so each carries its own sequence number.
std::string Sample(const std::string& topic, double value) {
  // One counter for the whole process, so numbers differ across topics and tests as well as within
  // one.
  static std::atomic<int64_t> seq{0};
  nlohmann::ordered_json r;
  r["Topic"] = topic;
  // The value goes out as text with six decimals: 11.5 becomes "11.500000".
  r["hyperprediction"] = std::to_string(value);
  r["Identifier"] = "dev-1";
  r["Seq"] = seq++;
  return r.dump();
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, as the loop would then never end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class TrainingRoutesTest : public zentodbtest::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    ZENTO_NEED_SERVICE(broker_, "ZENTO_TEST_KAFKA");
    // The files hold the same tokens that the queries send.
    std::ofstream("admin.tok") << kAdmin;
    std::ofstream("user.tok") << kUser;
    // The counter outlives a test, and one test expects exactly 1 after its request.
    zento::BUSY.store(0);
    algoutils::UpdateSettings([&](algoutils::Settings& s) {
      s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = broker_;
      // Set again for each test, because one of them switches registry writes off.
      s.WRITETOZENTODB = "1";
    });
    kafkaproducer::StartupConfigurations configs;
    configs.kafkaconfig0 = testsupport::PlainConfig();
    configs.kafkaconfig1 = testsupport::PlainConfig();
    kafkaproducer::SetStartupConfigurations(configs);
    // The producer is opened by the first test that gets here and then reused, since it is a
    // static member.
    if (!producer_) {
      auto opened = kafkaproducer::InitKafkaEventClient({broker_}, testsupport::PlainConfig(), 0);
      ASSERT_TRUE(opened.ok()) << opened.error().text;
      producer_ = opened.value();
    }
    // Needed on every run, as TearDown takes the producer out again.
    UseProducer(producer_);
    // Started last, once settings, configurations and producer are in place for its requests.
    server_ = std::make_unique<zentotest::RouteServer>(Handlers(), "/areyoubusy");
  }
  void TearDown() override {
    // The server goes first, so the pause hook and the producer are withdrawn only when no server
    // is left to use them.
    server_.reset();
    // Removes the hook that the batch test installs, which would otherwise affect later tests.
    zento::SetBatchPause(nullptr);
    UseProducer(nullptr);
    RegistryTest::TearDown();
  }

  static void UseProducer(kafkaproducer::ProducerPtr p) {
    kafkaproducer::StartupProducers producers;
    // Only this connection is filled. Passing nullptr leaves the routes without a producer, which
    // one test uses to make a send fail.
    producers.Mainproducerconn0 = std::move(p);
    kafkaproducer::SetStartupProducers(producers);
  }

  std::string Get(const std::string& target) {
    auto res = server_->client().Get(target);
    EXPECT_TRUE(res) << target;
    // Without a response status_ keeps the value of the previous request, so it means something
    // only after an answer.
    if (!res) return "<no answer>";
    status_ = res->status;
    return res->body;
  }

  std::string NewKafkaTopic(const std::string& prefix) {
    // The random ending gives each test a topic of its own on a broker that keeps topics between
    // runs.
    std::string topic = prefix + "-" + algoutils::RandomIdentifier(8);
    auto admin = kafkaproducer::ClusterAdmin::Open({broker_}, *testsupport::PlainConfig());
    EXPECT_TRUE(admin.ok());
    // An ASSERT cannot be used in a function that returns a value, so the check is repeated as a
    // plain condition.
    if (admin.ok()) {
      EXPECT_TRUE((*admin)->CreateTopic(topic, 1, 1).ok());
    }
    return topic;
  }
  void Send(const std::string& topic, const std::string& value) {
    auto sent = kafkaproducer::Startproducerfast(producer_, topic, value, "k");
    // A send can fail without an error object, when it was just not confirmed, so the pointer is
    // tested before its text is read. The assertion leaves only this helper, not the calling test.
    ASSERT_TRUE(sent.ok()) << (sent.error ? sent.error->text : "not confirmed");
  }
  // Messages of the joined topic as the join writes them: one snapshot each,
  // the stream and its records named with `prefix` ("topicid3_": topic id 3).
  void SendSnapshots(const std::string& topic, int rows, const std::string& prefix = "") {
    for (int i = 0; i < rows; ++i) {
      // Row 0 has power 10, temp 20 and load 3; row 1 has 11.5, 21 and 4. The dependent has to
      // vary, since one that is equal in every row is refused for training.
      std::string records = Sample(prefix + "power", 10 + i * 1.5) + "," +
                            Sample(prefix + "temp", 20 + i) + "," +
                            Sample(prefix + "load", 3 + (i % 3));
      Send(topic, R"([{"StreamTopicDetails":{"StreamTopic":")" + prefix +
                      R"(s","LastOffset":1,"TopicReads":[)" + records + "]}}]");
    }
  }
  // Sub-stream records of topic id N in the main topic; `flat` gives the
  // dependent the same value in every row.
  void SendSubStreams(const std::string& topic, int64_t n, int rows, bool flat = false) {
    const std::string p = "topicid" + std::to_string(n) + "_";
    // Each row becomes three separate messages, so 8 rows put 24 records in the topic.
    for (int i = 0; i < rows; ++i) {
      Send(topic, Sample(p + "power", flat ? 7.0 : 10 + i * 1.5));
      Send(topic, Sample(p + "temp", 20 + i * 0.5));
      Send(topic, Sample(p + "load", 3 + (i % 3)));
    }
  }
  static std::vector<std::string> UsageFiles(const std::string& suffix) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception; the folder
    // may not exist before the first usage file is written.
    for (const auto& e : fs::directory_iterator("zentologs", ec)) {
      const std::string name = e.path().filename().string();
      if (name.size() > suffix.size() && name.ends_with(suffix)) out.push_back(name);
    }
    return out;
  }
  // The usage file of the topic once its background task wrote it.
  static std::string UsageLine(const std::string& topic, const std::string& suffix) {
    // Looks up to 500 times, 20 ms apart, so about ten seconds at least before giving up with an
    // empty string.
    for (int i = 0; i < 500; ++i) {
      for (const std::string& name : UsageFiles(suffix)) {
        if (name.starts_with(topic + "-")) {
          std::ifstream in("zentologs/" + name);
          std::string line;
          std::getline(in, line);
          // The file can be seen before its line is written, so an empty line means looking again.
          if (!line.empty()) return line;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  // Shared by all tests of both subclasses; the other members are new for each test.
  static kafkaproducer::ProducerPtr producer_;
  std::string broker_;
  std::unique_ptr<zentotest::RouteServer> server_;
  int status_ = 0;
};

kafkaproducer::ProducerPtr TrainingRoutesTest::producer_;

// ---- "/createtrainingdata" ----

class CreateTrainingDataTest : public TrainingRoutesTest {
 protected:
  void SetUp() override {
    TrainingRoutesTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it must be
    // checked here before the broker is used.
    if (IsSkipped() || HasFatalFailure()) return;
    joined_ = NewKafkaTopic("joined");
    out_ = NewKafkaTopic("dataset");
    // Only the topic that is read gets a registry entry, and it gets it before the subscription to
    // it.
    NewTopic(joined_);
    // The route answers an error for a consumer id that is not subscribed, so a real one is made
    // here.
    consumer_ = Subscribe("bob@acme.test", joined_);
    ASSERT_FALSE(consumer_.empty());
  }
  std::string Query(const std::string& extra = "") const {
    // The order of the parameters matters to the refusal test, which cuts this text at
    // "&consumerid=" and "&producerid".
    return "/createtrainingdata?zentotoken=" + std::string(kAdmin) + "&consumefrom=" + joined_ +
           "&produceto=" + out_ + "&dependentvariable=power&independentvariables=temp,load" +
           "&companyname=Acme&consumerid=" + consumer_ + "&producerid=p1&maxrows=20" + extra;
  }
  std::string joined_, out_, consumer_;
};

TEST_F(CreateTrainingDataTest, PublishesTheDatasetAndAnswersWhereItWent) {
  SendSnapshots(joined_, 8);
  const std::string body = Get(Query());
  auto answer = nlohmann::ordered_json::parse(body, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << body;
  EXPECT_EQ(answer["Topicid"], -999);
  EXPECT_EQ(answer["Partition"], 0);
  // The output topic is new and has one partition, so the first message lands at partition 0,
  // offset 0.
  EXPECT_EQ(answer["Offset"], 0);
  EXPECT_TRUE(answer["Createdon"].is_string());
  EXPECT_GT(answer["Unixtime"].get<int64_t>(), 0);
  EXPECT_NE(body.find("power"), std::string::npos);

  // The message is the document itself; the answer extends it.
  auto messages = testsupport::ReadTopic(broker_, out_);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].key.starts_with("KJW-")) << messages[0].key;
  // Four characters of prefix and 30 more.
  EXPECT_EQ(messages[0].key.size(), 34u);
  const std::string& document = messages[0].value;
  ASSERT_FALSE(document.empty());
  EXPECT_EQ(body.substr(0, document.size() - 1), document.substr(0, document.size() - 1));
  // Where the document closes with a brace, the answer goes on with a comma and its extra fields.
  EXPECT_EQ(body.at(document.size() - 1), ',');

  // The read is booked to the topic read, the write counts the answer.
  const std::string read = UsageLine(joined_, "-read.txt");
  EXPECT_TRUE(read.starts_with(consumer_ + ",-1," + joined_ + ",")) << read;
  const std::string write = UsageLine(out_, "-write.txt");
  EXPECT_TRUE(write.starts_with(out_ + ",na,-1,na," + std::to_string(body.size()) + ",")) << write;
  // SetUp zeroed the counter, so one request leaves it at 1 even after the answer has been given.
  EXPECT_EQ(zento::BUSY.load(), 1);
}

TEST_F(CreateTrainingDataTest, TopicIdPrefixesTheVariableNames) {
  // Records of topic id 3 only answer to the prefixed names.
  SendSnapshots(joined_, 6, "topicid3_");
  // The query still names plain power, temp and load; the route adds "topicid3_" itself.
  const std::string body = Get(Query("&topicid=3"));
  auto answer = nlohmann::json::parse(body, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << body;
  EXPECT_EQ(answer["Topicid"], 3);
  EXPECT_NE(body.find("topicid3_power"), std::string::npos);
}

TEST_F(CreateTrainingDataTest, RefusalsAnswerAnErrorAndPublishNothing) {
  SendSnapshots(joined_, 8);
  struct Case {
    const char* name;
    std::string target;
    int status;
    std::string answer_has;
  };
  // Cut and joined again below to swap the consumer id while keeping the producer id.
  const std::string full = Query();
  const std::vector<Case> cases = {
      {"wrong token", "/createtrainingdata?zentotoken=nope&consumefrom=" + joined_, 200,
       "Looks like you have the wrong token"},
      {"user token", "/createtrainingdata?zentotoken=" + std::string(kUser), 200,
       "Only ZENTO administrators can create topics."},
      {"missing field", Query().substr(0, Query().find("&producerid")), 200,
       "Please enter Consumefrom"},
      {"offset not a number", Query("&offset=abc"), 400, "abc"},
      {"TLS without certificates", Query("&enabletls=1"), 200, "You have enabled TLS"},
      {"unsubscribed consumer",
       full.substr(0, full.find("&consumerid=")) + "&consumerid=ConsumerId-none&producerid=p1", 200,
       "Your consumer id is not working"},
      {"dependent not in the data", Replaced(full, "dependentvariable=power", "dependentvariable=flat"),
       200, "ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = Get(c.target);
    EXPECT_EQ(status_, c.status) << body;
    EXPECT_NE(body.find(c.answer_has), std::string::npos) << body;
    // Refusals with status 200 carry an "ERROR" key in a JSON object; for status 400 only the text
    // is checked.
    if (c.status == 200) {
      EXPECT_TRUE(nlohmann::json::parse(body, nullptr, false).contains("ERROR")) << body;
    }
  }
  // Read once after all cases, so a message from any of them would be found.
  EXPECT_TRUE(testsupport::ReadTopic(broker_, out_).empty());
}

TEST_F(CreateTrainingDataTest, EmptyTopicAndFailedProduceAreErrors) {
  // Nothing to read: no JSON object and nothing published.
  std::string body = Get(Query());
  EXPECT_TRUE(nlohmann::json::parse(body, nullptr, false).contains("ERROR")) << body;

  // No producer: the send fails and no bytes are booked as written.
  SendSnapshots(joined_, 8);
  // Taken away while the server is running, so the read still works and only the send fails.
  UseProducer(nullptr);
  body = Get(Query());
  EXPECT_TRUE(nlohmann::json::parse(body, nullptr, false).contains("ERROR")) << body;
  UseProducer(producer_);
  // The usage files are written in the background. Waiting for the read entry first keeps the next
  // check from looking before that task has had time to run.
  EXPECT_FALSE(UsageLine(joined_, "-read.txt").empty());
  EXPECT_TRUE(UsageFiles("-write.txt").empty());
  EXPECT_TRUE(testsupport::ReadTopic(broker_, out_).empty());
}

// ---- "/zentovruxtraining" ----

class VruxTrainingTest : public TrainingRoutesTest {
 protected:
  void SetUp() override {
    TrainingRoutesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    main_ = NewKafkaTopic("main");
    // "out" is created in the registry, where the model is stored; this fixture makes no Kafka
    // topic for it.
    NewTopic("out");
  }
  std::string Query(const std::string& extra = "", const char* token = kUser) const {
    return "/zentovruxtraining?zentotoken=" + std::string(token) + "&maintopic=" + main_ +
           "&consumefrom=" + main_ + "&produceto=out&companyname=Acme" +
           "&dependentvariable=power&independentvariables=temp,load&rollbackoffsets=100" +
           "&vruxhost=" + engine_.host() + "&vruxport=" + std::to_string(engine_.port()) +
           "&timeout=30" + extra;
  }
  std::string Stored(const std::string& key) { return Field("TopicId-out", key); }
  // The query with another main topic.
  std::string OnTopic(const std::string& query, const std::string& topic) const {
    // The main topic also stands as "consumefrom" in the query, and Replaced changes both places.
    return Replaced(query, main_, topic);
  }

  VruxStandIn engine_;
  std::string main_;
};

TEST_F(VruxTrainingTest, TrainsATopicIdAndStoresTheModel) {
  SendSubStreams(main_, 3, 8);
  const std::string body = Get(Query("&topicid=3&identifier=run%207"));
  EXPECT_EQ(status_, 200);
  // Success is an empty body with status 200; failures come back as text.
  EXPECT_EQ(body, "");

  auto seen = engine_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/zentotraining");
  EXPECT_EQ(seen[0].params["topicid"], "3");
  // The escaped blank is decoded by the route and reaches the engine as a blank again.
  EXPECT_EQ(seen[0].params["trainingidentifier"], "run 7");
  // Not part of the query: this is the Identifier carried by the sample records.
  EXPECT_EQ(seen[0].params["identifier"], "dev-1");
  // The query names no consumer, so the default is sent.
  EXPECT_EQ(seen[0].params["consumerid"], "StreamConsumer");
  EXPECT_EQ(seen[0].params["numpartition"], "1");
  EXPECT_EQ(seen[0].params["trainingdatafilepath"], "./models/trainingdata_topicid3_.json");
  ASSERT_TRUE(seen[0].dataset_file_read);
  // The file holds the dataset as one JSON string.
  auto file = nlohmann::json::parse(seen[0].dataset_file, nullptr, false);
  ASSERT_TRUE(file.is_string()) << seen[0].dataset_file;
  EXPECT_NE(file.get<std::string>().find("topicid3_power"), std::string::npos);
  // The mask keeps just the permission bits, which must be exactly 0644.
  EXPECT_EQ(fs::status("models/trainingdata_topicid3_.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  EXPECT_EQ(Stored("DependentVariable"), "topicid3_power");
  EXPECT_EQ(Stored("Independentvariables"), "topicid3_temp,topicid3_load");
  EXPECT_EQ(Stored("Algo"), "Linear_regression");
  EXPECT_EQ(Stored("Deployed"), "1");
}

TEST_F(VruxTrainingTest, LogisticTrainingSendsTheLabelledDataset) {
  SendSubStreams(main_, 3, 8);
  // The rule applies to topicid3_temp, which runs from 20 to 23.5 in steps of 0.5. Five rows lie
  // within 21 to 23 and three outside, so both classes occur.
  EXPECT_EQ(Get(Query("&topicid=3&islogistic=1&processlogic=temp=21,23:classification_name=hot")), "");
  auto seen = engine_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].params["islogistic"], "1");
  auto file = nlohmann::json::parse(seen[0].dataset_file, nullptr, false);
  ASSERT_TRUE(file.is_string()) << seen[0].dataset_file;
  EXPECT_NE(file.get<std::string>().find("hot"), std::string::npos);
  // The builder's temporary dependent name must have given way to "hot" before the file was
  // written.
  EXPECT_EQ(file.get<std::string>().find("__placeholder"), std::string::npos);
}

TEST_F(VruxTrainingTest, FailedEngineCallsLeaveTheRegistryAsItWas) {
  SendSubStreams(main_, 3, 8);
  for (Mode mode : {Mode::kStatus500, Mode::kNotJsonObject, Mode::kTruncated}) {
    SCOPED_TRACE(static_cast<int>(mode));
    engine_.set_mode(mode);
    const std::string body = Get(Query("&topicid=3"));
    EXPECT_TRUE(nlohmann::json::parse(body, nullptr, false).contains("ERROR")) << body;
    // "out" has a record but no model fields yet, so a missing key shows that nothing was stored.
    EXPECT_EQ(Stored("DependentVariable"), "<no key>");
  }
  // Registry writes off: a good answer stores nothing either.
  engine_.set_mode(Mode::kAnswer);
  algoutils::UpdateSettings([](algoutils::Settings& s) { s.WRITETOZENTODB = "0"; });
  EXPECT_EQ(Get(Query("&topicid=3")), "");
  EXPECT_EQ(Stored("DependentVariable"), "<no key>");
}

TEST_F(VruxTrainingTest, BadInputsTrainNothingOrAnswerAnError) {
  SendSubStreams(main_, 3, 8);
  // Id 3 is trainable, so its cases fail only through the parameter they change. Ids 4 and 5 fail
  // through their data: one value throughout, and just two rows.
  SendSubStreams(main_, 4, 8, /*flat=*/true);
  SendSubStreams(main_, 5, 2);
  const std::string empty = NewKafkaTopic("empty");
  struct Case {
    const char* name;
    std::string target;
    int status;
    bool error_answer;  // an {"ERROR":...} answer: a run that trained nothing is no success
    // Zero in each case: the input has to be refused before the engine is asked.
    size_t engine_calls;
  };
  // In the second case 14 is the length of "&produceto=out". Its position can be taken from the
  // plain Query() because extra parameters are added at the end.
  const std::vector<Case> cases = {
      {"wrong token", Query("&topicid=3", "nope"), 200, true, 0},
      {"no output topic", Query("&topicid=3").replace(Query().find("&produceto=out"), 14, ""), 200,
       true, 0},
      {"timeout not a number", Replaced(Query("&topicid=3"), "timeout=30", "timeout=x"), 400, false,
       0},
      {"path outside the folder", Query("&topicid=3&fullpathtotrainingdata=../elsewhere"), 200, true,
       0},
      {"absolute path outside", Query("&topicid=3&fullpathtotrainingdata=/tmp/x"), 200, true, 0},
      {"TLS without certificates", Query("&topicid=3&enabletls=1"), 200, true, 0},
      {"topic id without sub-streams", Query("&topicid=9"), 200, true, 0},
      {"all-equal dependent", Query("&topicid=4"), 200, true, 0},
      {"too few rows", Query("&topicid=5"), 200, true, 0},
      {"no topic id found in the main topic", OnTopic(Query("&topicid=-1"), empty), 200, true, 0},
      {"logistic rules that label nothing", Query("&topicid=3&islogistic=1&processlogic=temp=-n,n"),
       200, true, 0},
      {"another scheme", Replaced(Query("&topicid=3"), "vruxhost=http:", "vruxhost=ftp:"), 200, true, 0},
      {"no engine port", Replaced(Query("&topicid=3"), "vruxport=" + std::to_string(engine_.port()),
                                  "vruxport=-1"),
       200, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine keeps the requests of all cases, so only the difference belongs to this one.
    const size_t before = engine_.requests().size();
    const std::string body = Get(c.target);
    EXPECT_EQ(status_, c.status) << body;
    if (c.status == 200 && c.error_answer) {
      EXPECT_TRUE(nlohmann::json::parse(body, nullptr, false).contains("ERROR")) << body;
    } else if (c.status == 200) {
      EXPECT_EQ(body, "");
    }
    EXPECT_EQ(engine_.requests().size() - before, c.engine_calls);
  }
  EXPECT_EQ(Stored("DependentVariable"), "<no key>");
  // The refused relative path must not have created a folder on the way.
  EXPECT_FALSE(fs::exists("elsewhere"));
  EXPECT_FALSE(fs::exists("models/trainingdata_topicid4_.json"));
  EXPECT_FALSE(fs::exists("models/trainingdata_topicid9_.json"));
}

TEST_F(VruxTrainingTest, WithoutTopicIdTheEngineIsCalledWithoutADataset) {
  EXPECT_EQ(Get(Query("&consumerid=c7")), "");
  auto seen = engine_.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Without a topic id the route falls back to -999, sends an empty dataset path and passes on the
  // caller's consumer id in place of the default.
  EXPECT_EQ(seen[0].params["topicid"], "-999");
  EXPECT_EQ(seen[0].params["trainingdatafilepath"], "");
  EXPECT_EQ(seen[0].params["consumerid"], "c7");
  EXPECT_FALSE(fs::exists("models"));
}

TEST_F(VruxTrainingTest, TopicIdsFoundInTheMainTopicAreTrainedInTurn) {
  SendSubStreams(main_, 3, 8);
  SendSubStreams(main_, 6, 8);
  // With -1 the route collects the ids from the records of the main topic and trains each one
  // found.
  EXPECT_EQ(Get(Query("&topicid=-1")), "");
  std::vector<std::string> ids;
  for (auto& seen : engine_.requests()) ids.push_back(seen.params["topicid"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "6"}));
  EXPECT_TRUE(fs::exists("models/trainingdata_topicid6_.json"));
}

TEST_F(VruxTrainingTest, SeveralFailingIdsAnswerOneJsonText) {
  SendSubStreams(main_, 3, 8);
  SendSubStreams(main_, 4, 8, /*flat=*/true);
  SendSubStreams(main_, 5, 2);
  const std::string body = Get(Query("&topicid=-1"));
  auto answer = nlohmann::json::parse(body, nullptr, false);
  // Two failures come back as one array, with an object for each; a single failure is answered as
  // a plain object.
  ASSERT_TRUE(answer.is_array()) << body;
  ASSERT_EQ(answer.size(), 2u) << body;
  for (const auto& failure : answer) EXPECT_TRUE(failure.contains("ERROR")) << body;
  std::vector<std::string> ids;
  for (auto& seen : engine_.requests()) ids.push_back(seen.params["topicid"]);
  // Ids 4 and 5 never reach the engine, and their failure does not undo the training of id 3.
  EXPECT_EQ(ids, (std::vector<std::string>{"3"}));
}

// ---- "/zentovruxtrainingbatch" ----

TEST_F(VruxTrainingTest, BatchTrainsEveryIdOfItsList) {
  SendSubStreams(main_, 3, 8);
  SendSubStreams(main_, 6, 8);
  // One pass: the pause between passes ends the loop.
  zento::SetBatchPause([](std::chrono::milliseconds d) { return d != std::chrono::seconds(9); });
  // The counter belongs to the process and may not start at zero, so the checks compare with this
  // value.
  const int64_t counter = zento::BatchCounter(zento::BatchKind::kTraining).load();
  const std::string batch = Query("&topicid=3,6&timedelay=9");
  // The batch route takes the same parameters as the single one, so only the path in front of the
  // question mark is exchanged.
  const std::string body = Get("/zentovruxtrainingbatch" + batch.substr(batch.find('?')));
  EXPECT_EQ(status_, 200);
  EXPECT_EQ(body, "");
  std::vector<std::string> ids;
  for (auto& seen : engine_.requests()) ids.push_back(seen.params["topicid"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "6"}));
  EXPECT_EQ(zento::BatchCounter(zento::BatchKind::kTraining).load(), counter + 1);
  EXPECT_EQ(Stored("DependentVariable"), "topicid3_power");

  // Refusals leave the counter alone.
  EXPECT_NE(Get("/zentovruxtrainingbatch?zentotoken=nope&topicid=3").find("wrong token"),
            std::string::npos);
  Get("/zentovruxtrainingbatch?zentotoken=" + std::string(kUser) + "&topicid=3&timedelay=x");
  EXPECT_EQ(status_, 400);
  // Still one more than at the start: neither the wrong token nor the unreadable delay was counted
  // as a batch.
  EXPECT_EQ(zento::BatchCounter(zento::BatchKind::kTraining).load(), counter + 1);
}

}  // namespace
