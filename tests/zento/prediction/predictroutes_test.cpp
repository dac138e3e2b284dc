// The prediction and optimisation routes against the real broker with a
// stand-in VRUX engine: model records and input windows in topics, model info
// files in the working folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/settings.h"
#include "support/logcapture.h"
#include "support/workdir.h"
#include "vrux/vruxstandin.h"
#include "zento/batchscheduler.h"
#include "zento/brokerroutes.h"
#include "zento/prediction/modelinfo.h"

namespace {

namespace fs = std::filesystem;
using vruxtest::VruxStandIn;
using Mode = VruxStandIn::Mode;
using zento::CounterStore;
using zentotest::kUserToken;

// Each test gets its own topics and its own engine, so message counts and engine calls start from
// zero. Models come either from records in the topic `models_` or from files written by ModelFile,
// input windows from `main_`, and the results are read back from `out_`.
class PredictRoutesTest : public zentotest::BrokerRouteTest {
 protected:
  // Pairs each route name under test with the CounterStore member that handles it.
  PredictRoutesTest()
      : BrokerRouteTest({{"zentovruxpredict", &CounterStore::zentovruxpredict},
                         {"zentovruxpredictbatch", &CounterStore::zentovruxpredictbatch},
                         {"zentovruxpredictprocess", &CounterStore::zentovruxpredictprocess},
                         {"zentovruxoptimize", &CounterStore::zentovruxoptimize},
                         {"zentovruxoptimizebatch", &CounterStore::zentovruxoptimizebatch}}) {}

  // The base class must be set up first, because NewTopic needs its broker.
  void SetUp() override {
    BrokerRouteTest::SetUp();
    // A skip or fatal failure in the base SetUp only leaves that function, so it has to be checked
    // here before topics are created.
    if (IsSkipped() || HasFatalFailure()) return;
    models_ = NewTopic("models");
    main_ = NewTopic("main");
    out_ = NewTopic("out");
  }
  // The pause hook is global and may refer to local variables of the test that has just ended, so
  // it must be removed before anything else runs.
  void TearDown() override {
    zento::SetBatchPause(nullptr);
    BrokerRouteTest::TearDown();
  }

  std::string Engine() const {
    return "vruxhost=" + engine_.host() + "&vruxport=" + std::to_string(engine_.port()) + "&timeout=20";
  }
  // The request's common part; `extra` starts with "&".
  std::string Query(const std::string& extra = "") const {
    return "consumefrom=" + models_ + "&produceto=" + out_ +
           "&companyname=Acme&consumerid=c1&producerid=p1&" + Engine() + extra;
  }
  std::string Sub(const std::string& extra = "") const {
    return Query("&maintopic=" + main_ + "&streamstojoin=a,b&maxrows=100" + extra);
  }

  // A model record as the engine publishes it; topic id -999 has no prefix.
  static std::string ModelRecord(int64_t n, const std::string& extra = "") {
    // Topic id 5 gives the fields topicid5_y,topicid5_a,topicid5_b; -999 gives y,a,b. `extra` goes
    // in before the closing brace and so must start with a comma.
    const std::string p = n == -999 ? "" : "topicid" + std::to_string(n) + "_";
    return R"({"Algokey":"StreamConsumer_topicid)" + std::to_string(n) + R"(_json_k","Algo":"lr",)"
           R"("Topicid":)" + std::to_string(n) + R"(,"Fieldnames":")" + p + "y," + p + "a," + p +
           R"(b","DependentVariable":")" + p + R"(y","Fullpathtomodels":"","Islogistic":"0",)"
           R"("Identifier":"run1","HasConstantTerm":1,"MachineLearningAlgorithm":"OLS")" + extra + "}";
  }
  // Records of the sub-stream topicid<N>_<name> in the main topic.
  void SubStream(int64_t n, const std::string& name, const std::vector<double>& values) {
    // Values travel as text: 1 is sent as "1.000000".
    std::vector<std::string> records;
    for (double v : values) {
      algoutils::OJson r;
      r["Topic"] = "topicid" + std::to_string(n) + "_" + name;
      r["hyperprediction"] = std::to_string(v);
      r["Identifier"] = "dev-1";
      // The time goes up with each record, across calls too, so no two records of a test share a
      // moment and later calls are newer.
      r["Unixtime"] = ++unixtime_;
      records.push_back(algoutils::DumpJson(r));
    }
    Produce(main_, records);
  }
  // A model info file of topic id N whose model predicts `value`.
  void ModelFile(int64_t n, double value) {
    // The model takes a single input, "a", unlike the records of ModelRecord, which take "a" and
    // "b".
    fs::create_directories("models");
    const std::string p = "topicid" + std::to_string(n) + "_";
    testsupport::WriteFile(
        "models/" + zento::prediction::ModelInfoFileName(n),
        R"({"Algokey":"key)" + std::to_string(n) + R"(","Algo":"lr","Identifier":"i","Fieldnames":")" +
            p + "y," + p + R"(a","DependentVariable":")" + p + R"(y","Fullpathtomodels":"",)"
            R"("Minmax":"","MachineLearningAlgorithm":"OLS","ParameterEstimates":"","HasConstantTerm":1})");
    // The engine looks the prediction up by algorithm key, so this key must be the same as the
    // "Algokey" written to the file.
    engine_.set_prediction("key" + std::to_string(n), value);
  }
  // The query with the value of `name` replaced (the first value binds).
  static std::string With(std::string query, const std::string& name, const std::string& value) {
    // The name must occur in the query, and its first occurrence is taken. With "timeout" and "1",
    // "x=0&timeout=20&y=3" becomes "x=0&timeout=1&y=3".
    const size_t at = query.find(name + "=") + name.size() + 1;
    // For the last parameter there is no further "&"; the count is then larger than the rest, and
    // replace stops at the end of the text.
    return query.replace(at, query.find('&', at) - at, value);
  }
  // The count runs on through the whole test, so later checks compare with the total and not with
  // the last call.
  size_t EngineCalls() const { return engine_.requests().size(); }
  // A successful call answers with an empty body, which is no JSON object and therefore no error.
  static bool IsError(const std::string& body) {
    auto parsed = algoutils::ParseJson(body);
    return parsed.ok() && parsed->is_object() && parsed->contains("ERROR");
  }

  VruxStandIn engine_;
  std::string models_, main_, out_;
  // The last time handed out, in nanoseconds. SubStream raises it before each record.
  int64_t unixtime_ = 1700000000000000000;
};

// The record of topic id 6 is the newest, so the route must select by the requested id and not by
// age. The data of topicid6_a lies in the same topic and must stay out of the rows.
TEST_F(PredictRoutesTest, ModelRecordAndInputWindowGiveOneMessagePerRow) {
  Produce(models_, {ModelRecord(5), ModelRecord(6)});
  SubStream(5, "a", {1, 2, 3});
  SubStream(5, "b", {10, 20, 30});
  SubStream(6, "a", {100});
  const std::string body = Call("/zentovruxpredict", Sub("&topicid=5"));
  EXPECT_EQ(last_status_, 200);
  EXPECT_EQ(body, "");
  EXPECT_EQ(zento::BUSY.load(), 1);

  // A multiset checks the values without relying on the order in which the messages were
  // published.
  std::multiset<double> predicted;
  for (const auto& m : Read(out_)) {
    auto message = zentotest::ParseMessage(m.value);
    predicted.insert(message["Hyperprediction"].get<double>());
    EXPECT_EQ(message["kafkakey"], m.key);
    EXPECT_EQ(message["DependentVariable"], "topicid5_y");
    EXPECT_EQ(message["Model"], "fit \"v2\"");
    EXPECT_EQ(message["Brokerhost"], broker_);
    EXPECT_EQ(message["ConsumeridVRUX"], "c1");
    EXPECT_EQ(message["VRUXPORT"], engine_.port());
  }
  EXPECT_EQ(predicted, (std::multiset<double>{11, 22, 33}));
  for (const auto& seen : engine_.requests()) {
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/hyperpredict");
    EXPECT_EQ(seen.params.at("algokey"), "StreamConsumer_topicid5_json_k");
    EXPECT_EQ(seen.params.at("topicid"), "5");
    EXPECT_EQ(seen.params.at("fieldnames"), "topicid5_y,topicid5_a,topicid5_b");
    // The record's path is empty, so the engine is sent the replacement path.
    EXPECT_EQ(seen.params.at("fullpathtomodels"), "./models");
  }
  // One engine call per row, and none for topic id 6.
  EXPECT_EQ(EngineCalls(), 3u);
}

// Without a topic id or a main topic, the row in the request itself is the input.
TEST_F(PredictRoutesTest, NewestModelRecordWithTheRequestsRow) {
  Produce(models_, {ModelRecord(-999)});
  EXPECT_EQ(Call("/zentovruxpredict", Query("&inputdata=1.5,2")), "");
  auto messages = Read(out_);
  ASSERT_EQ(messages.size(), 1u);
  auto message = zentotest::ParseMessage(messages[0].value);
  // The row 1.5,2 fits the two inputs "a" and "b", and its sum is 3.5.
  EXPECT_EQ(message["Hyperprediction"], 3.5);
  EXPECT_EQ(message["Inputdata"], "1.5,2");
  ASSERT_EQ(EngineCalls(), 1u);
  EXPECT_EQ(engine_.requests()[0].params.at("topicid"), "-999");

  // A row of another width than the model's is refused.
  for (const char* row : {"1", "1,2,3"}) {
    EXPECT_TRUE(IsError(Call("/zentovruxpredict", Query(std::string("&inputdata=") + row)))) << row;
  }
  // The refusal comes before the engine is asked, so the count is still that of the first call.
  EXPECT_EQ(EngineCalls(), 1u);
  EXPECT_EQ(Read(out_).size(), 1u);
}

// Topic id -1 asks for all ids found in the window, and each is matched with the model file of the
// same id.
TEST_F(PredictRoutesTest, EveryTopicIdOfTheJoinTopicWithItsOwnModel) {
  ModelFile(3, 30);
  ModelFile(6, 60);
  SubStream(3, "a", {1, 2});
  SubStream(6, "a", {4});
  SubStream(8, "a", {5});  // no model info file
  const std::string body =
      Call("/zentovruxpredict", Query("&topicid=-1&maintopic=" + main_ +
                                      "&streamstojoin=a&maxrows=100&pathtoalgos=models"));
  // Topic id 8 has data but no model, and it is left out without turning the answer into an error.
  EXPECT_EQ(body, "");
  std::multiset<std::string> keys;
  // Key and topic id are joined so that a model used for the wrong id would show up. Id 3 has two
  // rows and therefore two calls.
  for (const auto& seen : engine_.requests()) keys.insert(seen.params.at("algokey") + "@" + seen.params.at("topicid"));
  EXPECT_EQ(keys, (std::multiset<std::string>{"key3@3", "key3@3", "key6@6"}));
  EXPECT_EQ(Read(out_).size(), 3u);
}

// Data exists for topic id 1 alone, yet all three models predict from it, because the folder run
// matches inputs by the name after the prefix.
TEST_F(PredictRoutesTest, ModelsOfAFolderAggregated) {
  ModelFile(1, 3);
  ModelFile(2, 5);
  ModelFile(4, 4);
  SubStream(1, "a", {7});
  const std::string query = "&pathtoalgos=models&maintopic=" + main_ + "&streamstojoin=a&maxrows=100";
  // "MIN" is in capitals to show that the route lowers the case before it checks the type.
  for (const char* processtype : {"max", "MIN", "avg"}) {
    EXPECT_EQ(Call("/zentovruxpredictprocess", Query(query + "&processtype=" + processtype)), "")
        << processtype;
  }
  auto messages = Read(out_);
  ASSERT_EQ(messages.size(), 3u);
  struct Expected {
    const char* processtype;
    double prediction;
    const char* key_of;  // the algorithm key of the base model
  };
  // In the order of the calls above. The average of 3, 5 and 4 is 4, which is exactly the
  // prediction of key4, so that model is the base.
  const Expected expected[] = {{"Max", 5, "key2"}, {"Min", 3, "key1"}, {"Avg", 4, "key4"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].processtype);
    auto message = zentotest::ParseMessage(messages[i].value);
    EXPECT_EQ(message["Processtype"], expected[i].processtype);
    EXPECT_EQ(message["Hyperprediction"], expected[i].prediction);
    EXPECT_EQ(message["Algokey"], expected[i].key_of);
    EXPECT_EQ(message["Tids"], "1,2,4");
    EXPECT_EQ(message["Tidcount"], 3);
    EXPECT_EQ(message["kafkakey"], messages[i].key);
  }
  // Searched in the raw text, because parsing would turn 4.00000 into a plain 4.
  EXPECT_NE(messages[2].value.find(R"("Calculated":4.00000,)"), std::string::npos);

  // A failing model is left out; "all" publishes each of the others.
  engine_.fail_algokey("key2");
  // The answer reports the failed model even though the other two were published, so an error
  // answer does not mean that nothing was sent.
  const std::string body = Call("/zentovruxpredictprocess", Query(query + "&processtype=all"));
  EXPECT_NE(body.find("ERROR"), std::string::npos) << body;
  messages = Read(out_);
  // Read gives the topic from its start: three messages from before plus two new ones.
  ASSERT_EQ(messages.size(), 5u);
  for (size_t i = 3; i < 5; ++i) {
    auto message = zentotest::ParseMessage(messages[i].value);
    EXPECT_EQ(message["Processtype"], "All");
    EXPECT_NE(message["Algokey"], "key2");
  }
}

// The record without a prefix is the newest, so the key of topic id 5 below proves that the
// requested id decides.
TEST_F(PredictRoutesTest, OptimisationPublishesTheEnginesAnswer) {
  Produce(models_, {ModelRecord(5), ModelRecord(-999)});
  EXPECT_EQ(Call("/zentovruxoptimize", Query("&ismin=1&topicid=5")), "");
  auto messages = Read(out_);
  ASSERT_EQ(messages.size(), 1u);
  const std::string& text = messages[0].value;
  auto message = zentotest::ParseMessage(text);
  // The engine's own members come first and keep their order.
  EXPECT_EQ(message.begin().key(), "Optimal");
  EXPECT_EQ(message["Note"], "bounds \"stretched\"");
  auto& details = message["AdditionDetails"];
  EXPECT_EQ(details["Consumefrom"], models_);
  EXPECT_EQ(details["Produceto"], out_);
  EXPECT_EQ(details["kafkakey"], messages[0].key);
  // The stated count is checked against the message itself: it is the position at which
  // ,"BytesWritten" begins.
  EXPECT_EQ(details["BytesWritten"], text.find(R"(,"BytesWritten")"));
  ASSERT_EQ(EngineCalls(), 1u);
  const vruxtest::SeenRequest seen = engine_.requests()[0];
  EXPECT_EQ(seen.path, "/vruxoptimize");
  EXPECT_EQ(seen.params.at("algokey"), "StreamConsumer_topicid5_json_k");
  EXPECT_EQ(seen.params.at("ismin"), "1");
  // The request names none of these next four parameters, so the values are the ones the route
  // fills in.
  EXPECT_EQ(seen.params.at("a1constype"), "1");
  EXPECT_EQ(seen.params.at("constraints"), "best");
  EXPECT_EQ(seen.params.at("epsilon"), "20");
  EXPECT_EQ(seen.params.at("stretchbounds"), "10");
  EXPECT_EQ(seen.params.at("topicid"), "5");
}

// Each case has one thing wrong and is otherwise a complete request, so the expected words in the
// answer can only come from the check meant. The last lines prove that no case reached the engine
// or the output topic.
TEST_F(PredictRoutesTest, BadInputIsAnsweredAndNothingIsPublished) {
  Produce(models_, {ModelRecord(-999)});
  // The opening brace of a normal record is cut off and "Islogistic":"1" put in front. The name
  // then stands twice in the record, and the first value is the one that counts.
  const std::string logistic = NewTopic("logistic");
  // The newest record names a logistic model.
  Produce(logistic, {R"({"Islogistic":"1",)" + ModelRecord(-999).substr(1)});
  const std::string notjson = NewTopic("notjson");
  Produce(notjson, {"not a model record"});
  const std::string empty = NewTopic("empty");
  // The folder exists but is empty, which gives another error text than a missing folder.
  fs::create_directories("nomodels");
  SubStream(1, "a", {7});

  // Two values for the two inputs of the model, so the row itself is never the reason for a
  // refusal.
  const std::string row = "&inputdata=1,2";
  // Erases the parameter together with the "&" after it, so it must not be the last one in the
  // query.
  auto without = [&](const std::string& name) {
    std::string q = Query(row);
    const size_t at = q.find(name + "=");
    return q.erase(at, q.find('&', at) - at + 1);
  };
  // The value is replaced in place and not appended, because a second value of the same name would
  // be ignored.
  auto with = [&](const std::string& name, const std::string& value, const std::string& extra) {
    return With(Query(extra), name, value);
  };
  // Swaps the model topic by its first occurrence, which is the value of "consumefrom".
  auto on = [&](const std::string& topic, const std::string& extra) {
    std::string q = Query(extra);
    return q.replace(q.find(models_), models_.size(), topic);
  };
  // Refusals are mostly answered with status 200 and an "ERROR" member, hence the defaults. The
  // exception is an integer that does not convert, which gives 400.
  struct Case {
    const char* name;
    const char* says;  // in the answer
    std::string route;
    std::string query;
    int status = 200;
    const char* token = kUserToken;
  };
  const std::string process = "/zentovruxpredictprocess";
  // In the fragment case %23 is an encoded "#", so it arrives as part of the host value instead of
  // cutting the request short.
  const std::vector<Case> cases = {
      {"wrong token", "wrong token", "/zentovruxpredict", Query(row), 200, "nope"},
      {"no consumefrom", "Consumefrom, produceto", "/zentovruxpredict", without("consumefrom")},
      {"no produceto", "Consumefrom, produceto", "/zentovruxpredict", without("produceto")},
      {"no companyname", "Consumefrom, produceto", "/zentovruxpredict", without("companyname")},
      {"no vruxhost", "Consumefrom, produceto", "/zentovruxpredict", without("vruxhost")},
      {"vruxhost with a path", "only a scheme and a host", "/zentovruxpredict", with("vruxhost", "http://127.0.0.1/x", row)},
      {"vruxhost with a fragment", "only a scheme and a host", "/zentovruxpredict", with("vruxhost", "http://127.0.0.1%23x", row)},
      {"another scheme", "must start with http", "/zentovruxoptimize", with("vruxhost", "ftp://127.0.0.1", "")},
      {"no engine port", "is not a port", "/zentovruxoptimize", with("vruxport", "-1", "")},
      {"integer that does not convert", "abc", "/zentovruxpredict", with("timeout", "abc", row), 400},
      {"TLS without certificates", "You have enabled TLS", "/zentovruxpredict", Query(row + "&enabletls=1")},
      {"empty model topic", "No data ", "/zentovruxpredict", on(empty, row)},
      {"model record not JSON", "Key not found", "/zentovruxpredict", on(notjson, row)},
      {"no model in the registry", "Key not found", "/zentovruxpredict", Query(row + "&algokey=k")},
      {"empty model topic (optimisation)", "Topic is empty", "/zentovruxoptimize", on(empty, "")},
      {"logistic model", "logistic models", "/zentovruxoptimize", on(logistic, "")},
      {"cluster down", "No data ", "/zentovruxpredict", Query(row + "&brokerhost=127.0.0.1&brokerport=1")},
      {"folder without model info files", "No files found: nomodels", process, Query("&processtype=max&pathtoalgos=nomodels")},
      {"folder outside", "must not contain", process, Query("&processtype=max&pathtoalgos=../models")},
      {"absolute folder", "must lie in", process, Query("&processtype=max&pathtoalgos=/tmp")},
      {"no folder", "Cannot read directory", process, Query("&processtype=max")},
      {"unknown processtype", "must be one of max", process, Query("&processtype=sum&pathtoalgos=models")},
      {"no processtype", "must be one of max", process, Query("&pathtoalgos=models")},
      // Input data that is no row of numbers names a topic: it is held to
      // the topic rule before it becomes a registry key or a log line.
      {"input data naming no topic", R"(Invalid topic name \"no such\" in inputdata)", "/zentovruxpredict",
       Query("&inputdata=no%20such")},
      {"input data of a document's size", R"(Invalid topic name \"xxxx)", process,
       Query("&processtype=max&pathtoalgos=models&inputdata=" + std::string(5000, 'x'))},
  };
  // Fills the folder "models", so the cases that name it fail for their process type or input data
  // and not for lack of a model.
  ModelFile(1, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so the lines checked below belong to this case alone.
    testsupport::LogCapture log;
    const std::string body = Call(c.route, c.query, c.token);
    EXPECT_EQ(last_status_, c.status) << body;
    EXPECT_NE(body.find(c.says), std::string::npos) << body;
    // The 400 answer is checked by its words only, since it need not have the form of the other
    // errors.
    if (c.status == 200) {
      EXPECT_TRUE(IsError(body)) << body;
    }
    // Outside text is quoted as an excerpt, in the answer and the log.
    EXPECT_LT(body.size(), 2000u);
    // One case sends 5000 times "x"; a run of 1000 in a log line would mean the text was written
    // out and not shortened.
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find(std::string(1000, 'x')), std::string::npos);
  }
  EXPECT_EQ(EngineCalls(), 0u);
  EXPECT_TRUE(Read(out_).empty());
}

// The request is valid in each call, so the error has to come from the engine's behaviour or from
// the lack of a producer.
TEST_F(PredictRoutesTest, EngineAndBrokerFailuresPublishNothing) {
  Produce(models_, {ModelRecord(-999)});
  for (Mode mode : {Mode::kStatus500, Mode::kNotJsonObject, Mode::kTruncated, Mode::kSilent}) {
    SCOPED_TRACE(static_cast<int>(mode));
    engine_.set_mode(mode);
    for (const char* route : {"/zentovruxpredict", "/zentovruxoptimize"}) {
      // The short timeout keeps the silent engine from holding up the test for the usual 20.
      const std::string body = Call(route, With(Query("&inputdata=1,2"), "timeout", "1"));
      EXPECT_TRUE(IsError(body)) << route << " " << body;
    }
  }
  // The engine answers again from here on, so the next errors can be due to the missing producer
  // alone.
  engine_.set_mode(Mode::kAnswer);
  UseProducer(nullptr);
  for (const char* route : {"/zentovruxpredict", "/zentovruxoptimize"}) {
    EXPECT_TRUE(IsError(Call(route, Query("&inputdata=1,2")))) << route;
  }
  // The producer is put back before the topic is read and the fixture is taken down.
  UseProducer(producer_);
  EXPECT_TRUE(Read(out_).empty());
}

TEST_F(PredictRoutesTest, PredictionBatchRunsEveryTopicId) {
  Produce(models_, {ModelRecord(5), ModelRecord(6)});
  SubStream(5, "a", {1});
  SubStream(5, "b", {2});
  SubStream(6, "a", {3});
  SubStream(6, "b", {4});
  // One pass: the pause between passes ends the loop.
  zento::SetBatchPause([](std::chrono::milliseconds d) { return d != std::chrono::seconds(9); });
  // The counter outlives a single test, so the checks compare with its value from before the call.
  const int64_t before = zento::BatchCounter(zento::BatchKind::kPredict).load();
  // A delay of 9 makes the pause between passes 9 seconds, the one length for which the hook above
  // returns false. Other pauses return true at once and do not end the run.
  EXPECT_EQ(Call("/zentovruxpredictbatch", Sub("&topicid=5,6&timedelay=9")), "");
  EXPECT_EQ(last_status_, 200);
  std::multiset<std::string> ids;
  for (const auto& seen : engine_.requests()) ids.insert(seen.params.at("topicid"));
  // Each id occurs once, so exactly one pass was made.
  EXPECT_EQ(ids, (std::multiset<std::string>{"5", "6"}));
  EXPECT_EQ(Read(out_).size(), 2u);
  EXPECT_EQ(zento::BatchCounter(zento::BatchKind::kPredict).load(), before + 1);

  // A refused token leaves the counter alone.
  EXPECT_TRUE(IsError(Call("/zentovruxpredictbatch", "topicid=5", "nope")));
  EXPECT_EQ(zento::BatchCounter(zento::BatchKind::kPredict).load(), before + 1);
}

// Two calls of the same route overlap. The first must end because the second arrives, while the
// hook still tells both to go on.
TEST_F(PredictRoutesTest, OptimisationBatchEndsWhenASecondCallComes) {
  Produce(models_, {ModelRecord(5), ModelRecord(6)});
  // Atomic, because the hook reads it while the test thread sets it.
  std::atomic<bool> stop{false};
  // Pauses are cut to at most 5 milliseconds, so passes follow quickly, but the hook still sleeps
  // and does not spin.
  zento::SetBatchPause([&stop](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(std::min(d, std::chrono::milliseconds(5)));
    return !stop.load();
  });
  const std::string path = "/zentovruxoptimizebatch?zentotoken=" + std::string(kUserToken) + "&" +
                           Query("&topicid=5,6&timedelay=1");
  std::atomic<bool> first_done{false};
  std::thread first([&] {
    Get(path);
    first_done = true;
  });
  // Polls for up to 6000 times 10 milliseconds, about a minute, and then tests the condition a
  // last time.
  auto wait_for = [](const std::function<bool()>& done) {
    for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  // Two ids make two calls per pass, so four calls mean two passes. The check is EXPECT and not
  // ASSERT: returning here would destroy a thread that has not been joined and end the program.
  EXPECT_TRUE(wait_for([&] { return EngineCalls() >= 4; }));  // two passes
  std::thread second([&] { server_->client().Get(path); });
  // `stop` is still false at this point, so the second call must be what ended the first.
  EXPECT_TRUE(wait_for([&] { return first_done.load(); }));
  // The second call loops as well and would never end by itself; without this the join below would
  // wait forever.
  stop = true;
  second.join();
  first.join();
  std::multiset<std::string> ids;
  for (const auto& seen : engine_.requests()) ids.insert(seen.params.at("topicid"));
  // A lower bound, because the number of passes depends on timing and the second call may add its
  // own.
  EXPECT_GE(ids.count("5"), 2u);
  EXPECT_GE(ids.count("6"), 2u);
}

}  // namespace
