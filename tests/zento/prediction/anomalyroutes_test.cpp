// The anomaly routes against the real broker and a stand-in VRUX engine:
// datasets from the sub-streams of a topic id (files) or from a topic
// (messages), what the engine is told, each engine outcome and the files it
// leaves, the refusals, and the batch routes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/json.h"
#include "support/workdir.h"
#include "vrux/vruxstandin.h"
#include "zento/batchscheduler.h"
#include "zento/brokerroutes.h"

namespace {

namespace fs = std::filesystem;
using vruxtest::VruxStandIn;
using Mode = VruxStandIn::Mode;
using zentotest::kUserToken;

// Maps each route to the member function that serves it. The map is static because it is returned
// by reference.
const zentotest::HandlerMap& Handlers() {
  using zento::CounterStore;
  static const zentotest::HandlerMap handlers = {
      {"zentoanomalytrain", &CounterStore::zentoanomalytrain},
      {"zentoanomalypredict", &CounterStore::zentoanomalypredict},
      {"zentoanomalytrainbatch", &CounterStore::zentoanomalytrainbatch},
      {"zentoanomalypredictbatch", &CounterStore::zentoanomalypredictbatch},
  };
  return handlers;
}

// The value goes out as text even when it is a number. Turning "1.5" into the number 1.5 is left
// to the route, and the dataset checks below rely on that.
std::string Record(const std::string& topic, const std::string& value) {
  static std::atomic<int64_t> seq{0};
  algoutils::OJson r;
  r["Topic"] = topic;
  r["hyperprediction"] = value;
  r["Identifier"] = "dev-1";
  r["Seq"] = seq++;  // the reader drops repeated records
  return algoutils::DumpJson(r);
}

// A file written as one JSON string literal, decoded.
std::string Literal(const std::string& path) {
  // The file holds a document inside a JSON string, so this takes off the outer layer only and
  // callers parse the result again. Anything but a string fails the test and gives "".
  auto parsed = algoutils::ParseJson(testsupport::ReadFile(path));
  EXPECT_TRUE(parsed.ok() && parsed->is_string()) << path;
  return parsed.ok() && parsed->is_string() ? parsed->get<std::string>() : "";
}

// The variables of a dataset document and their values, as JSON text.
std::string Values(const std::string& document) {
  // Writes name=values; for each variable in the document's order, such as a=[4,5];b=["on"]; so
  // one comparison covers order, names and whether a value is a number or text.
  auto doc = zentotest::ParseMessage(document);
  std::string out;
  for (const auto& entry : doc["RowsAlignedData"][0]["TrainingData"]) {
    out += entry["Independentvariable"].get<std::string>() + "=" + algoutils::DumpJson(entry["Values"]) + ";";
  }
  return out;
}

class AnomalyRoutesTest : public zentotest::BrokerRouteTest {
 protected:
  AnomalyRoutesTest() : BrokerRouteTest(Handlers()) {}
  void SetUp() override {
    BrokerRouteTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before topics are made.
    if (IsSkipped() || HasFatalFailure()) return;
    main_ = NewTopic("anomaly-main");
    out_ = NewTopic("anomaly-out");
  }
  void TearDown() override {
    // Drops the pause hook that AnomalyBatchTest sets. The hook refers to the fixture, so it must
    // be gone before the fixture is.
    zento::SetBatchPause(nullptr);
    BrokerRouteTest::TearDown();
  }
  // Sub-stream records of topic id N: "a" holds 1.5, abc, 2; "b" text with
  // commas and blanks, and NaN.
  void SendSubStreams(int64_t n) {
    // For n = 7 the sub-streams are "topicid7_a" and "topicid7_b", while the queries name them
    // just "a" and "b".
    const std::string p = "topicid" + std::to_string(n) + "_";
    Produce(main_, {Record(p + "a", "1.5"), Record(p + "a", "abc"), Record(p + "a", "2"),
                    Record(p + "b", "x,y z"), Record(p + "b", "NaN")});
  }
  // One joined-stream snapshot message of the records in the main topic.
  void ProduceSnapshot(const std::string& records) {
    // `records` is one or more Record texts joined by commas, without brackets: it is put between
    // those of TopicReads.
    Produce(main_, {R"([{"StreamTopicDetails":{"StreamTopic":"s","LastOffset":1,"TopicReads":[)" + records +
                    "]}}]"});
  }
  // Whether a usage file of the topic appears (written in the background).
  static bool UsageFileOf(const std::string& topic, const std::string& suffix) {
    // Looks every 20 ms, 250 times, so it gives up after about 5 s. With the error code, a folder
    // that does not exist yet is an empty round instead of an exception.
    for (int round = 0; round < 250; ++round) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator("zentologs", ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(topic + "-") && name.ends_with(suffix)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string Engine() const {
    return "vruxhost=" + engine_.host() + "&vruxport=" + std::to_string(engine_.port());
  }
  std::string Train(const std::string& query, const char* token = kUserToken) {
    return Call("/zentoanomalytrain", Engine() + "&" + query, token);
  }
  std::string Predict(const std::string& query, const char* token = kUserToken) {
    return Call("/zentoanomalypredict", Engine() + "&" + query, token);
  }
  // The usual training request by topic id. The blanks around the stream names (%20) and the
  // "FLAGS=" before abc are there to be stripped by the route. `extra` goes at the end and starts
  // with its own "&".
  std::string TrainById(const std::string& extra = "") {
    return Train("rollbackoffsets=50&maintopic=" + main_ + "&topicid=7&streamstoanalyse=%20a,%20b%20&produceto=" + out_ +
                 "&flags=FLAGS%3Dabc" + extra);
  }

  // GoogleTest builds a new fixture for every test, so the recorded requests are those of the
  // current test alone.
  VruxStandIn engine_;
  std::string main_, out_;
};

// Files are named after the topic id, so ids 7 and 8 do not overwrite each other. "./models" is
// the folder used when the query names none.
constexpr const char* kTrainFile = "./models/anomaly_trainingdata_topicid7_.json";
constexpr const char* kPeerFile = "./models/anomaly_peergroup_topicid7_.json";

// Follows one run with files: the sub-streams are read, the dataset is written, the engine is
// asked with its path, and the engine's answer is both stored as the peer-group file and returned
// to the caller.
TEST_F(AnomalyRoutesTest, TrainingByTopicIdKeepsDatasetAndPeerGroupsInFiles) {
  SendSubStreams(7);
  EXPECT_EQ(TrainById(), VruxStandIn::kPeerGroups);
  EXPECT_EQ(last_status_, 200);

  const std::string dataset = Literal(kTrainFile);
  // Inside a text value commas and blanks become "_", so "x,y z" is "x_y_z". "1.5" and "2" become
  // numbers; "NaN" stays text, as JSON has no such number.
  EXPECT_EQ(Values(dataset), R"(topicid7_a=[1.5,"abc",2];topicid7_b=["x_y_z","NaN"];)");
  auto doc = zentotest::ParseMessage(dataset);
  EXPECT_EQ(doc["RowsAlignedData"][0]["Consumerid"], "StreamAnomalyConsumer");
  EXPECT_EQ(doc["RowsAlignedData"][0]["Producerid"], "StreamAnomalyProducer");
  EXPECT_EQ(Literal(kPeerFile), VruxStandIn::kPeerGroups);
  EXPECT_EQ(testsupport::FileMode(kPeerFile), 0644);
  // With a topic id the files take the place of the output topic, so nothing is published to it.
  EXPECT_TRUE(Read(out_).empty());

  auto seen = engine_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/zentoanomalytrainvrux");
  EXPECT_EQ(seen[0].params["maintrainingfile"], kTrainFile);
  EXPECT_EQ(seen[0].files["maintrainingfile"], testsupport::ReadFile(kTrainFile));
  // The engine's consumefrom is the request's produceto. Partition and offset are empty because no
  // message was written that they could point at.
  EXPECT_EQ(seen[0].params["consumefrom"], out_);
  EXPECT_EQ(seen[0].params["partition"], "");
  EXPECT_EQ(seen[0].params["offset"], "");
  EXPECT_EQ(seen[0].params["topicid"], "7");
  EXPECT_EQ(seen[0].params["flags"], "abc");
  EXPECT_EQ(seen[0].params["zthresh"], "3.5");
  EXPECT_EQ(seen[0].params["fullpathtotrainingdata"], "./models");
  // A run that got as far as the engine leaves BUSY at 1; the refusals test below expects 0.
  EXPECT_EQ(zento::BUSY.load(), 1);
}

// Without a topic id the dataset travels as one message in the output topic, and the engine is
// told where to find it instead of being given a file.
TEST_F(AnomalyRoutesTest, TrainingWithoutTopicIdPublishesTheDataset) {
  const std::string records = Record("a", "4") + "," + Record("a", "5") + "," + Record("b", "on");
  ProduceSnapshot(records);
  EXPECT_EQ(Train("consumefrom=" + main_ + "&produceto=" + out_ +
                  "&streamstoanalyse=a,b&consumerid=c-1&producerid=p-1&flags=flags%3D"),
            VruxStandIn::kPeerGroups);

  auto messages = Read(out_);
  ASSERT_EQ(messages.size(), 1u);
  // Here the variables carry the plain stream names, with no "topicid7_" before them.
  EXPECT_EQ(Values(messages[0].value), R"(a=[4,5];b=["on"];)");
  auto doc = zentotest::ParseMessage(messages[0].value);
  // The document names the key of the message that carries it, so the two must agree.
  EXPECT_EQ(doc["RowsAlignedData"][0]["Kafkakey"], messages[0].key);
  EXPECT_EQ(doc["RowsAlignedData"][0]["Consumerid"], "c-1");
  EXPECT_FALSE(fs::exists("models"));

  auto seen = engine_.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The output topic is new, so the dataset is its first message: partition 0, offset 0.
  EXPECT_EQ(seen[0].params["partition"], "0");
  EXPECT_EQ(seen[0].params["offset"], "0");
  EXPECT_EQ(seen[0].params["numpartition"], "1");
  EXPECT_EQ(seen[0].params["maintrainingfile"], "");
  EXPECT_EQ(seen[0].params["flags"], "flags=");  // the prefix alone stays

  // The read is booked to the topic read, the write to the output topic.
  EXPECT_TRUE(UsageFileOf(main_, "-read.txt")) << main_;
  EXPECT_TRUE(UsageFileOf(out_, "-write.txt")) << out_;
}

TEST_F(AnomalyRoutesTest, EngineFailuresLeaveTheGoodPeerGroupFile) {
  SendSubStreams(7);
  // A good run first, so that there is a peer-group file the failures below could damage.
  ASSERT_EQ(TrainById(), VruxStandIn::kPeerGroups);
  struct Case {
    const char* name;
    Mode mode;
  } cases[] = {
      {"status 500", Mode::kStatus500},
      {"body cut short", Mode::kTruncated},
      {"no answer in time", Mode::kSilent},
  };
  for (const auto& c : cases) {
    engine_.set_mode(c.mode);
    // The timeout of 1 keeps the silent engine from holding up the test.
    auto answer = zentotest::ParseMessage(TrainById("&timeout=1"));
    EXPECT_TRUE(answer.contains("ERROR")) << c.name;
    EXPECT_EQ(Literal(kPeerFile), VruxStandIn::kPeerGroups) << c.name;
  }
  // A body of any other text is stored as it came.
  engine_.set_mode(Mode::kNotJsonObject);
  // Has to come after the loop: this answer replaces the good peer-group file that every case
  // there compares with.
  EXPECT_EQ(TrainById(), "<html>busy</html>");
  EXPECT_EQ(Literal(kPeerFile), "<html>busy</html>");
}

TEST_F(AnomalyRoutesTest, RefusalsReadAndWriteNothing) {
  SendSubStreams(7);
  // Gives the path with ".." a real folder to start from. It must still be empty at the end.
  fs::create_directory("elsewhere");
  const std::string noid = Engine() + "&rollbackoffsets=50&maintopic=" + main_ + "&produceto=" + out_;
  const std::string noengine = "rollbackoffsets=50&maintopic=" + main_ + "&produceto=" + out_ + "&topicid=7";
  const std::string base = noid + "&topicid=7";
  struct Case {
    const char* name;
    std::string query;
    int status;
    std::string error_has;  // empty: the answer is compared whole below
  } cases[] = {
      {"folder outside the root", base + "&streamstoanalyse=a&fullpathtotrainingdata=/tmp/x", 200,
       "must lie in"},
      {"folder with ..", base + "&streamstoanalyse=a&fullpathtotrainingdata=elsewhere/../..", 200,
       "must not contain"},
      {"no streams", base + "&streamstoanalyse=", 200, "streamstoanalyse"},
      {"blank streams", base + "&streamstoanalyse=%20,%20", 200, "streamstoanalyse"},
      {"engine address with a path", noengine + "&streamstoanalyse=a&vruxport=80&vruxhost=http://h/x", 200,
       "only a scheme and a host"},
      {"no engine port", noengine + "&streamstoanalyse=a&vruxhost=http://h", 200, "is not a port"},
      {"no topic to read", Engine() + "&streamstoanalyse=a&produceto=" + out_, 200, "consumefrom"},
      {"topic id list outside a batch", noid + "&streamstoanalyse=a&topicid=1,2", 400, ""},
  };
  for (const auto& c : cases) {
    const std::string body = Call("/zentoanomalytrain", c.query);
    // Most refusals answer 200 with an ERROR object. Only the list of topic ids is a 400, and its
    // text has no "ERROR" in it.
    EXPECT_EQ(last_status_, c.status) << c.name;
    if (!c.error_has.empty()) {
      auto answer = zentotest::ParseMessage(body);
      ASSERT_TRUE(answer.is_object()) << c.name << ": " << body;
      EXPECT_NE(answer.value("ERROR", "").find(c.error_has), std::string::npos) << c.name << ": " << body;
    } else {
      EXPECT_EQ(body.find("ERROR"), std::string::npos) << c.name << ": " << body;
    }
  }
  // Apart from the token here, and the TLS flag in the next call, the request is a good one, so
  // each answer comes from that one check.
  EXPECT_EQ(Train(base + "&streamstoanalyse=a", "nope"), zento::kWrongTokenAnswer);
  EXPECT_EQ(Train(base + "&streamstoanalyse=a&enabletls=1"), zento::TlsGuardAnswer());
  // Checked once after all the calls: a single refusal that came too late would leave a request, a
  // folder, a message or a raised BUSY behind.
  EXPECT_TRUE(engine_.requests().empty());
  EXPECT_FALSE(fs::exists("models"));
  EXPECT_TRUE(fs::is_empty("elsewhere"));
  EXPECT_TRUE(Read(out_).empty());
  EXPECT_EQ(zento::BUSY.load(), 0);
}

// Nothing is produced here, so the read finds no records. The error names the full sub-stream
// names, and the run stops before the dataset file and the engine.
TEST_F(AnomalyRoutesTest, EmptyWindowIsAnError) {
  auto answer = zentotest::ParseMessage(TrainById());
  EXPECT_NE(answer.value("ERROR", "").find("No records of topicid7_a,topicid7_b"), std::string::npos);
  EXPECT_TRUE(engine_.requests().empty());
  EXPECT_FALSE(fs::exists(kTrainFile));
}

// Both paths lie in the folder named by fullpathtopeergroupdata. No training runs first: the test
// data file is written by this call, while the peer-group file is only named to the engine.
TEST_F(AnomalyRoutesTest, PredictionByTopicIdNamesBothFiles) {
  SendSubStreams(7);
  const std::string query = "rollbackoffsets=50&maintopic=" + main_ + "&topicid=7&streamstoanalyse=a&consumefrom=" + main_ +
                            "&fullpathtopeergroupdata=data&partition=2&produceridinputstreamtest=tester&producerid=p1";
  EXPECT_EQ(Predict(query), VruxStandIn::kAnomalies);
  const std::string testfile = "data/anomaly_predict_testdata_topicid7_.json";
  // Only stream "a" was asked for, so the records of "b" in the same topic stay out.
  EXPECT_EQ(Values(Literal(testfile)), R"(topicid7_a=[1.5,"abc",2];)");
  // The test data names the producer of the test stream; only the engine
  // hears of "StreamAnomalyProducer".
  auto doc = zentotest::ParseMessage(Literal(testfile));
  EXPECT_EQ(doc["RowsAlignedData"][0]["Consumerid"], "StreamAnomalyConsumer");
  EXPECT_EQ(doc["RowsAlignedData"][0]["Producerid"], "tester");

  auto seen = engine_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/zentoanomalypredictvrux");
  EXPECT_EQ(seen[0].params["fullpathtopeergroupdata"], "data/anomaly_peergroup_topicid7_.json");
  EXPECT_EQ(seen[0].params["fullpathtotestdata"], testfile);
  EXPECT_EQ(seen[0].files["fullpathtotestdata"], testsupport::ReadFile(testfile));
  EXPECT_EQ(seen[0].params["offset"], "");
  EXPECT_EQ(seen[0].params["inputstreampartition"], "");
  // The request's partition is that of the peer groups. The test data is in a file, so its own
  // partition and offset are empty.
  EXPECT_EQ(seen[0].params["peergrouppartition"], "2");
  EXPECT_EQ(seen[0].params["consumeridinputstream"], "StreamAnomalyConsumer");
  // The producerid=p1 of the request does not reach the engine when a topic id is given.
  EXPECT_EQ(seen[0].params["producerid"], "StreamAnomalyProducer");

  // With a topic id the peer-group folder must be named.
  auto answer = zentotest::ParseMessage(Predict("rollbackoffsets=50&maintopic=" + main_ + "&topicid=7&streamstoanalyse=a"));
  EXPECT_NE(answer.value("ERROR", "").find("fullpathtopeergroupdata is empty"), std::string::npos);
  // Still the one request from before: the missing folder is found before the engine is asked.
  EXPECT_EQ(engine_.requests().size(), 1u);
}

TEST_F(AnomalyRoutesTest, PredictionWithoutTopicIdPublishesTheTestData) {
  const std::string records = Record("a", "9") + "," + Record("a", "8");
  ProduceSnapshot(records);
  EXPECT_EQ(Predict("consumeinputstream=" + main_ + "&produceinputstreamtest=" + out_ +
                    "&streamstoanalyse=a&consumeridinputstream=ci&flags=Flags%3Dx1"),
            VruxStandIn::kAnomalies);
  auto messages = Read(out_);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(Values(messages[0].value), "a=[9,8];");
  auto seen = engine_.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The engine reads the test data from the topic the route has just written to, at the partition
  // and offset of that message.
  EXPECT_EQ(seen[0].params["inputstream"], out_);
  EXPECT_EQ(seen[0].params["inputstreampartition"], "0");
  EXPECT_EQ(seen[0].params["offset"], "0");
  EXPECT_EQ(seen[0].params["fullpathtopeergroupdata"], "");
  EXPECT_EQ(seen[0].params["fullpathtotestdata"], "");
  // The request named no partition for the peer groups, and the engine gets -1.
  EXPECT_EQ(seen[0].params["peergrouppartition"], "-1");
  // The prefix goes whatever its case: "Flags=x1" here and "FLAGS=abc" in training both lose it.
  EXPECT_EQ(seen[0].params["flags"], "x1");

  // The engine down: an error; the published test data stays.
  engine_.set_mode(Mode::kStatus500);
  auto answer = zentotest::ParseMessage(Predict("consumeinputstream=" + main_ +
                                                "&produceinputstreamtest=" + out_ + "&streamstoanalyse=a"));
  EXPECT_TRUE(answer.contains("ERROR"));
  // One message from each of the two calls: the second was published before the engine failed and
  // is not taken back.
  EXPECT_EQ(Read(out_).size(), 2u);
}

TEST_F(AnomalyRoutesTest, PublishingFailureStopsTheRun) {
  // Takes the producer from the routes only. The snapshot below still gets into the topic, so the
  // read succeeds and it is the write that fails.
  UseProducer(nullptr);
  const std::string records = Record("a", "1");
  ProduceSnapshot(records);
  auto answer = zentotest::ParseMessage(
      Train("consumefrom=" + main_ + "&produceto=" + out_ + "&streamstoanalyse=a"));
  EXPECT_NE(answer.value("ERROR", "").find("Cannot write the dataset"), std::string::npos);
  EXPECT_TRUE(engine_.requests().empty());
}

// The batch waits pass at once; `stop_` ends every loop at its next wait.
class AnomalyBatchTest : public AnomalyRoutesTest {
 protected:
  void SetUp() override {
    AnomalyRoutesTest::SetUp();
    // Stands in for the wait between rounds. It ignores the length asked for, sleeps 5 ms so that
    // the loop does not spin, and ends the loop by returning false once stop_ is set.
    zento::SetBatchPause([this](std::chrono::milliseconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return !stop_.load();
    });
  }
  // A batch call returns only when its loop ends, so it runs on a thread of its own. The route and
  // the query are copied because that thread may outlast the caller's strings.
  std::future<std::string> Start(const std::string& route, const std::string& query) {
    return std::async(std::launch::async, [this, route, query] { return Call(route, Engine() + "&" + query); });
  }
  // Waits until the engine was asked for every topic id given.
  bool AskedFor(const std::vector<std::string>& ids) {
    // Asks every 50 ms for at most about 30 s, each time with a new copy of the engine's requests.
    // Ids may come in any order and more than once.
    for (int round = 0; round < 600; ++round) {
      bool all = true;
      auto seen = engine_.requests();
      for (const auto& id : ids) {
        bool found = false;
        for (auto& s : seen) found = found || s.params["topicid"] == id;
        all = all && found;
      }
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The peer-group file is written after the engine answered, a moment
  // after it was asked.
  static bool Written(const std::string& path) {
    for (int round = 0; round < 600 && !fs::exists(path); ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fs::exists(path);
  }
  // Atomic because the test sets it while the batch's thread reads it in the pause hook.
  std::atomic<bool> stop_{false};
};

TEST_F(AnomalyBatchTest, TrainingBatchRunsEveryIdUntilASecondCall) {
  SendSubStreams(7);
  SendSubStreams(8);
  const std::string common = "rollbackoffsets=50&maintopic=" + main_ + "&streamstoanalyse=a&timedelay=0";
  auto first = Start("/zentoanomalytrainbatch", common + "&topicid=7,8");
  ASSERT_TRUE(AskedFor({"7", "8"}));
  EXPECT_TRUE(Written(kPeerFile));
  EXPECT_TRUE(Written("./models/anomaly_peergroup_topicid8_.json"));

  // A second call ends the first loop; its answer holds the engine's answers.
  auto second = Start("/zentoanomalytrainbatch", common + "&topicid=8");
  // stop_ is still false here, so it can only be the second call that ended the first loop.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(first.get().find(VruxStandIn::kPeerGroups), std::string::npos);
  // No third call follows, so the second loop is ended through the pause hook.
  stop_ = true;
  ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  second.get();
}

TEST_F(AnomalyBatchTest, PredictionBatchRunsEveryId) {
  SendSubStreams(7);
  SendSubStreams(8);
  auto batch = Start("/zentoanomalypredictbatch", "rollbackoffsets=50&maintopic=" + main_ +
                                                      "&streamstoanalyse=a&timedelay=0&fullpathtopeergroupdata=data&topicid=7,8");
  // Both ids must have reached the engine before the loop is told to stop, or id 8 might never get
  // its turn.
  ASSERT_TRUE(AskedFor({"7", "8"}));
  stop_ = true;
  ASSERT_EQ(batch.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(batch.get().find(VruxStandIn::kAnomalies), std::string::npos);
  // Needs no waiting as in the training test: the test data is written before the engine is asked,
  // and the batch has already returned.
  EXPECT_TRUE(fs::exists("data/anomaly_predict_testdata_topicid8_.json"));
}

}  // namespace
