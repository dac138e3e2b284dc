// "/streamcorr" against the real broker: the window is read from a topic, the
// summary and the single correlation messages are read back from theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "kafkaproducer/kafkatest.h"
#include "kafkaproducer/send.h"
#include "streamreader/reader.h"
#include "support/logcapture.h"
#include "support/services.h"
#include "support/workdir.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/routeserver.h"
#include "zentodb/mysqltest.h"
#include "zentodb/qzttable.h"

namespace {

using algoutils::OJson;

constexpr const char* kUser = "user-token-streamcorr-0123456789";

class StreamcorrRouteTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    ZENTO_NEED_SERVICE(broker_, "ZENTO_TEST_KAFKA");
    testsupport::WriteFile("admin.tok", "admin-token-streamcorr-0123456789");
    testsupport::WriteFile("user.tok", kUser);
    zento::BUSY.store(0);
    algoutils::UpdateSettings([&](algoutils::Settings& s) {
      s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = broker_;
      s.ONPREM = "1";
    });
    kafkaproducer::SetStartupConfigurations({kafkatest::PlainConfig(), kafkatest::PlainConfig(), {}, {}});
    auto p = kafkaproducer::InitKafkaEventClient({broker_}, kafkatest::PlainConfig(), 1);
    ASSERT_TRUE(p.ok()) << p.error().text;
    producer_ = p.value();
    UseProducer(producer_);
    static const zentotest::HandlerMap handlers = {
        {"areyoubusy", &zento::CounterStore::areyoubusy},
        {"streamcorr", &zento::CounterStore::streamcorr},
    };
    server_ = std::make_unique<zentotest::RouteServer>(handlers, "/areyoubusy");
  }
  void TearDown() override {
    server_.reset();
    algoutils::WaitForBackgroundTasks(std::chrono::seconds(30));
    UseProducer(nullptr);
    producer_.reset();
    WorkdirTest::TearDown();
  }

  static void UseProducer(kafkaproducer::ProducerPtr p) {
    kafkaproducer::StartupProducers producers;
    producers.Mainproducerconn0 = std::move(p);
    kafkaproducer::SetStartupProducers(producers);
  }

  std::string NewTopic(const std::string& prefix) {
    std::string topic = kafkatest::UniqueTopic(prefix);
    kafkatest::CreateTopic(broker_, topic, 1);
    return topic;
  }
  void Produce(const std::string& topic, const std::vector<OJson>& messages) {
    for (const auto& m : messages) {
      auto sent = kafkaproducer::Startproducerfast(producer_, topic, algoutils::DumpJson(m), "k");
      ASSERT_TRUE(sent.ok()) << (sent.error ? sent.error->text : "");
    }
  }
  // Every message of the topic, through the stream reader.
  std::vector<OJson> ReadBack(const std::string& topic) {
    streamreader::StreamReadRequest r;
    r.mpval = {topic};
    r.kafkacluster = broker_;
    r.maxrows = 1000;
    r.FROMPREDICTIONOPT = 5;
    std::vector<OJson> out;
    auto parsed = algoutils::ParseJson("[" + streamreader::consumetopicstream(r).envelope + "]");
    EXPECT_TRUE(parsed.ok());
    if (!parsed.ok()) return out;
    for (const auto& o : *parsed) {
      for (const auto& m : o["StreamTopicDetails"]["TopicReads"]) out.push_back(m);
    }
    return out;
  }

  // Status and body of a GET of "/streamcorr" with the query as written.
  std::pair<int, std::string> Call(const std::string& query) {
    auto res = server_->client().Get("/streamcorr?" + query);
    EXPECT_TRUE(res);
    if (!res) return {0, ""};
    return {res->status, res->body};
  }
  std::string Token() const { return std::string("zentotoken=") + kUser; }

  // Preprocessed messages of three sub-streams of a topic id (7 by default):
  // fan follows pump, valve runs against it.
  std::vector<OJson> Preprocessed(int topicid = 7) {
    std::vector<OJson> out;
    auto read = [topicid](const std::string& stream, double value, int64_t t) {
      return OJson{{"hyperprediction", algoutils::DumpJson(algoutils::JsonNumber(value))},
                   {"Topic", "topicid" + std::to_string(topicid) + "_" + stream},
                   {"Unixtime", 1709546400000000000 + t},
                   {"Identifier", stream + "~site1"},
                   {"Preprocesstype", "Avg"}};
    };
    for (int i = 0; i < 8; ++i) {
      out.push_back(read("pump", i, i));
      out.push_back(read("fan", 2 * i + (i % 2), i));
      out.push_back(read("valve", 10 - i * i, i));
    }
    return out;
  }

  std::string broker_;
  kafkaproducer::ProducerPtr producer_;
  std::unique_ptr<zentotest::RouteServer> server_;
};

TEST_F(StreamcorrRouteTest, SubStreamsOfATopicIdToSummaryAndSingleMessages) {
  const std::string main = NewTopic("corr-main");
  const std::string out = NewTopic("corr-out");
  const std::string singles = NewTopic("corr-singles");
  Produce(main, Preprocessed());

  auto [status, body] = Call(Token() + "&topicname=" + main + "&topicid=7&streamstojoin=pump,fan,valve" +
                             "&correlationtype=pearson&identifierextractpos=0&preprocesstopic=" + out +
                             "&writecorrstotopic=" + singles + "&outputtopicnames=1");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "");
  EXPECT_EQ(zento::BUSY.load(), 1);

  auto summaries = ReadBack(out);
  ASSERT_EQ(summaries.size(), 1u);
  const OJson& s = summaries[0];
  EXPECT_EQ(s["Topic"], "topicid7_" + out + "_preprocessed_streamcorrelation");
  EXPECT_EQ(s["Maintopic"], main);
  EXPECT_EQ(s["Topicid"], 7);
  EXPECT_EQ(s["Streamsjoined"], "pump,fan,valve");
  EXPECT_EQ(s["TotalPearsonCorrelations"], 3);
  EXPECT_EQ(s["TopPearsonCorrelations"][0], "fan_Avg:pump_Avg:r=0.995");
  EXPECT_EQ(s["WindowStartUnixTime"], "1709546400000000000");
  EXPECT_EQ(s["WindowEndUnixTime"], "1709546400000000007");
  EXPECT_EQ(s["Topicscorrelated"], OJson::array({"topicid7_fan=fan_Avg", "topicid7_pump=pump_Avg"}));

  ASSERT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(30)));
  auto messages = ReadBack(singles);
  ASSERT_EQ(messages.size(), 3u);
  std::vector<std::string> variables;
  for (const auto& m : messages) {
    EXPECT_EQ(m["Preprocesstype"], "Pearson");
    EXPECT_EQ(m["Maintopic"], singles);
    variables.push_back(m["VariablesCorrelated"]);
  }
  std::sort(variables.begin(), variables.end());
  EXPECT_EQ(variables, (std::vector<std::string>{"fan_Avg AND pump_Avg", "fan_Avg AND valve_Avg",
                                                  "pump_Avg AND valve_Avg"}));
}

// Topic id -1 correlates the sub-streams of every topic id of the main
// topic: here pump, fan and valve of topic id 1 with those of topic id 2
// (their identifiers name them apart).
TEST_F(StreamcorrRouteTest, EveryTopicIdOfTheMainTopic) {
  const std::string main = NewTopic("corr-every");
  const std::string out = NewTopic("corr-everyout");
  std::vector<OJson> records = Preprocessed(1);
  for (OJson m : Preprocessed(2)) {
    m["Identifier"] = "2" + m["Identifier"].get<std::string>();
    records.push_back(std::move(m));
  }
  Produce(main, records);

  auto [status, body] = Call(Token() + "&topicname=" + main + "&topicid=-1&correlationtype=pearson" +
                             "&identifierextractpos=0&outputtopicnames=1&preprocesstopic=" + out);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "");
  auto summaries = ReadBack(out);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["Topicid"], -1);
  EXPECT_EQ(summaries[0]["Topic"], "topicid-1_" + out + "_preprocessed_streamcorrelation");
  // Six series, fifteen pairs: every pair of the two topic ids, pump of
  // topic id 1 with pump of topic id 2 among them.
  EXPECT_EQ(summaries[0]["TotalPearsonCorrelations"], 15);
  const OJson& pairs = summaries[0]["PearsonCorrelation"];
  EXPECT_NE(std::find(pairs.begin(), pairs.end(), "pump_Avg:2pump_Avg:r=1.000"), pairs.end()) << pairs.dump();
}

// Raw records of two devices, one topic each: "v.?" counts each record's
// list ("%3F" is the "?" that stands for the path language's "#").
constexpr const char* kRawCriteria =
    "uid=dev,filter:allrecords~subtopics=code~values=v.%3F~identifiers=name~datetime=ts~msgid=id";

TEST_F(StreamcorrRouteTest, RawRecordsOfTwoTopics) {
  const std::string first = NewTopic("corr-raw1");
  const std::string second = NewTopic("corr-raw2");
  const int counts[] = {1, 3, 2, 5, 4, 6};
  for (int i = 0; i < 6; ++i) {
    const std::string ts = "2024-03-04T10:00:0" + std::to_string(i);
    const auto first_count = static_cast<size_t>(counts[i]);
    const auto second_count = static_cast<size_t>(counts[i] + i % 2);
    Produce(first, {{{"dev", "d1"}, {"code", "temp"}, {"v", std::vector<int>(first_count, 0)}, {"ts", ts},
                     {"name", "bed 1"}}});
    Produce(second, {{{"dev", "d2"}, {"code", "temp"}, {"v", std::vector<int>(second_count, 0)},
                      {"ts", ts}, {"name", "bed 2"}}});
  }
  const std::string query = Token() + "&topicname=" + first + "," + second +
                            "&correlationtype=pearson&jsoncriteria=" + kRawCriteria;

  // Without the QZT id table the devices are numbered in order of finding
  // (the topics are read side by side, so either may come first).
  const std::string out = NewTopic("corr-rawout");
  EXPECT_EQ(Call(query + "&preprocesstopic=" + out).first, 200);
  auto summaries = ReadBack(out);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["PearsonCorrelation"], OJson::array({"bed-1:bed-2:r=0.984"}));
  EXPECT_EQ(summaries[0]["Maintopic"], first + "," + second);

  // With it, a device keeps the id the table holds for it, and the head
  // series (d2, last in key order) gives the summary its topic id.
  if (kafkatest::Env("ZENTO_TEST_MYSQL_HOST").empty()) {
    if (testsupport::ServicesRequired()) FAIL() << "ZENTO_TEST_MYSQL_HOST is not set";
    return;
  }
  mysqltest::OwnDatabase db;
  ASSERT_TRUE(zentodb::opendb().ok());
  db.Sql("INSERT INTO " + db.table() + " (DSN, OEM, IDENTIFIER, QZTID, LATITUDE, LONGITUDE, LOCATION) " +
         "VALUES ('d2', 'n/a', 'n/a', 40, 'n/a', 'n/a', 'n/a')");
  const std::string mysql_out = NewTopic("corr-rawdb");
  EXPECT_EQ(Call(query + "&usemysql=1&preprocesstopic=" + mysql_out).first, 200);
  summaries = ReadBack(mysql_out);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["Topicid"], 40);
  EXPECT_EQ(summaries[0]["Topic"], "topicid40_" + mysql_out + "_preprocessed_streamcorrelation");
  EXPECT_EQ(db.Sql("SELECT QZTID FROM " + db.table() + " WHERE DSN = 'd1'").size(), 1u);
}

TEST_F(StreamcorrRouteTest, RefusalsAndBatchTopicIds) {
  const std::string main = NewTopic("corr-batch");
  Produce(main, Preprocessed());
  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"zentotoken=wrong&topicid=7&topicname=" + main, 200, std::string(zento::kWrongTokenAnswer)},
      {Token() + "&mincorrvectorlen=five&topicid=7&topicname=" + main, 400,
       "cannot read mincorrvectorlen: parsing \"five\": invalid syntax\n"},
      {Token() + "&enabletls=1&topicid=7&topicname=" + main, 200, zento::TlsGuardAnswer()},
      {Token() + "&topicid=7", 200,
       zento::ErrorObject("topicname cannot be empty: it names the streams to correlate.")},
      // A type list that names no type could never publish anything.
      {Token() + "&topicid=7&topicname=" + main + "&correlationtype=bogus", 200,
       zento::ErrorObject("correlationtype names no correlation type: \"bogus\" (pearson, kendall, spearman or ks, "
                          "separated by \",\")")},
      {Token() + "&topicid=7&topicname=" + main + "&correlationtype=%20kendall,", 200,
       zento::ErrorObject("correlationtype names no correlation type: \" kendall,\" (pearson, kendall, spearman or "
                          "ks, separated by \",\")")},
      // A value that does not convert is refused, also beside a batch's
      // topic id: the call is not run with every later parameter at its
      // default.
      {Token() + "&topicname=" + main + "&topicidbatch=7&offset=x&topicid=5", 400,
       "cannot read offset: parsing \"x\": invalid syntax\n"},
  };
  for (const auto& c : cases) {
    auto [status, body] = Call(c.query);
    EXPECT_EQ(status, c.status) << c.query;
    EXPECT_EQ(body, c.body) << c.query;
  }
  EXPECT_EQ(zento::BUSY.load(), 0);
  EXPECT_EQ(ReadBack(main).size(), 24u);

  // A topic the cluster does not have: no window, which is answered.
  EXPECT_EQ(Call(Token() + "&topicname=nosuch-corr-topic&topicid=7&streamstojoin=a,b&correlationtype=pearson"),
            (std::pair<int, std::string>{200, zento::ErrorObject("Cannot read the window of nosuch-corr-topic: no "
                                                                 "topic read has partitions on the cluster")}));

  // A run that publishes nothing is answered with why: sub-streams without
  // records, and series of which no pair is kept.
  const std::string none = NewTopic("corr-none");
  EXPECT_EQ(Call(Token() + "&topicname=" + main + "&topicid=7&streamstojoin=nosuch,other&preprocesstopic=" + none),
            (std::pair<int, std::string>{200, zento::ErrorObject("Nothing to correlate: the window of " + main +
                                                                 " holds no records of the streams asked for; "
                                                                 "nothing was published")}));
  EXPECT_EQ(Call(Token() + "&topicname=" + main + "&topicid=7&mincorrvectorlen=9&preprocesstopic=" + none),
            (std::pair<int, std::string>{
                200, zento::ErrorObject("No pair of series was correlated (too few series or common values, or "
                                        "none within threshhold and pvalue): nothing was published")}));
  EXPECT_TRUE(ReadBack(none).empty());

  // Records of whole topics are read by the criteria: without them no series
  // can be built, which is answered, not only logged.
  EXPECT_EQ(Call(Token() + "&topicname=" + main + "&correlationtype=pearson"),
            (std::pair<int, std::string>{200, zento::ErrorObject("Cannot get all topics: ERROR:Cannot parse json or "
                                                                 "filter criteria. Check if its a valid JSON.")}));
  EXPECT_EQ(ReadBack(main).size(), 24u);

  // A batch call's topic id replaces the bound one when "topicid" (its comma
  // list, the last row) does not convert; every other value is bound: no
  // streams (all of topic id 7), the summary to "preprocesstopic".
  auto [status, body] = Call(Token() + "&topicname=" + main + "&correlationtype=kendall" +
                             "&identifierextractpos=0&topicidbatch=7&topicid=5,6&preprocesstopic=" + main);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "");
  std::vector<OJson> summaries;
  for (auto& m : ReadBack(main)) {
    if (m["Preprocesstype"] == "streamcorrelations") summaries.push_back(m);
  }
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["Topicid"], 7);
  EXPECT_EQ(summaries[0]["Topic"], "topicid7_" + main + "_preprocessed_streamcorrelation");
  EXPECT_EQ(summaries[0]["Produceto"], main);
  EXPECT_EQ(summaries[0]["Streamsjoined"], "all");
  EXPECT_EQ(summaries[0]["TotalKendallCorrelations"], 3);
}

TEST_F(StreamcorrRouteTest, SummaryThatCannotBeSentGoesToItsFile) {
  const std::string main = NewTopic("corr-file");
  Produce(main, Preprocessed());
  UseProducer(nullptr);
  auto [status, body] = Call(Token() + "&topicname=" + main + "&topicid=7&correlationtype=pearson" +
                             "&identifierextractpos=0&preprocesstopic=corr.out");
  EXPECT_EQ(status, 200);
  // Kept, but not published: the caller hears of it.
  EXPECT_EQ(body, zento::ErrorObject("Cannot write the correlation summary to corr.out; it was written to "
                                     "topicid7_corr.out_preprocessed_streamcorrelation.json in the working folder"));
  const auto file = workdir_->path() / "topicid7_corr.out_preprocessed_streamcorrelation.json";
  auto stored = algoutils::ParseJson(testsupport::ReadFile(file));
  ASSERT_TRUE(stored.ok());
  auto message = algoutils::ParseJson(stored->get<std::string>());
  ASSERT_TRUE(message.ok());
  EXPECT_EQ((*message)["TotalPearsonCorrelations"], 3);
}

}  // namespace
