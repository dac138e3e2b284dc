// "/preprocessproducetotopicstream" and "/preprocessbatch" against the real
// test broker: values produced to topics, preprocessed through the routes,
// and the preprocessed messages read back with the stream reader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "kafkaproducer/kafkatest.h"
#include "kafkaproducer/send.h"
#include "streamreader/reader.h"
#include "support/logcapture.h"
#include "support/services.h"
#include "zento/batchscheduler.h"
#include "zento/endpoint.h"
#include "zento/routeserver.h"

namespace {

using algoutils::OJson;

// SetUp() writes this token to user.tok and Call() sends it, so both sides have to use the same
// constant.
constexpr const char* kUser = "user-token-preprocess-0123456789";

// Fixture for both routes. A test produces records with Produce(), sends a request with Call() and
// reads the outcome with Published(), which first waits for the background passes. The producer
// registration, the busy counter and the batch pause are shared by the process, so SetUp() and
// TearDown() put them in order around each test.
class PreprocessEndpointTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    ZENTO_NEED_SERVICE(broker_, "ZENTO_TEST_KAFKA");
    testsupport::WriteFile("user.tok", kUser);
    producer_ = kafkatest::ServeFromTestBroker(broker_);
    ASSERT_TRUE(producer_);
    // The counter outlives a test, so it is zeroed here to let a test expect exactly 1 after one
    // request.
    zento::BUSY.store(0);
    server_ = std::make_unique<zentotest::RouteServer>(
        zentotest::HandlerMap{{"areyoubusy", &zento::CounterStore::areyoubusy},
                              {"preprocessproducetotopicstream",
                               &zento::CounterStore::preprocessproducetotopicstream},
                              {"preprocessbatch", &zento::CounterStore::preprocessbatch}},
        "/areyoubusy");
  }
  void TearDown() override {
    // The batch fixture installs a pause that captures its own `this`, so it must be removed
    // before the fixture is destroyed. When SetUp() ended early, server_ is still null and reset()
    // does nothing.
    zento::SetBatchPause(nullptr);
    server_.reset();
    kafkaproducer::SetStartupProducers({});
    WorkdirTest::TearDown();
  }

  // A unique name keeps a test from reading messages that another test left on the broker.
  std::string NewTopic(const std::string& prefix, int partitions = 1) {
    std::string topic = kafkatest::UniqueTopic(prefix);
    kafkatest::CreateTopic(broker_, topic, partitions);
    return topic;
  }
  // Records as the produce route writes them, one minute apart.
  void Produce(const std::string& topic, const std::string& stream, const std::vector<OJson>& values) {
    // `stream` goes into the record's "Topic" field and may differ from the Kafka topic, which is
    // how several sub-streams share one topic. stamp_ is raised before use and never reset within
    // a test: the first record is stamped one minute after the base time, and a second call
    // continues with later times and new keys.
    for (const OJson& v : values) {
      OJson record;
      record["hyperprediction"] = v;
      record["Topic"] = stream;
      record["Unixtime"] = 1141207200000000000LL + 60000000000LL * ++stamp_;
      record["Identifier"] = "dev-1";
      auto sent = kafkaproducer::Startproducerfast(producer_, topic, algoutils::DumpJson(record),
                                                   "key-" + std::to_string(stamp_));
      // A fatal failure here leaves only this helper; the calling test goes on.
      ASSERT_TRUE(sent.ok()) << (sent.error ? sent.error->text : "");
    }
  }
  // A GET of the route; the answer's status and body.
  std::pair<int, std::string> Call(const std::string& route, const std::string& query) {
    auto res = server_->client().Get(route + "?zentotoken=" + kUser + "&" + query);
    EXPECT_TRUE(res) << route << "?" << query;
    if (!res) return {0, ""};
    return {res->status, res->body};
  }
  // The preprocessed messages of the topic by their "Topic", once the
  // passes the request left running have ended.
  std::multimap<std::string, OJson> Published(const std::string& topic) {
    // The route may answer while a pass is still running, so reading without this wait could miss
    // its messages.
    EXPECT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(60)));
    streamreader::StreamReadRequest r;
    r.mpval = {topic};
    r.kafkacluster = broker_;
    r.maxrows = 1000;
    r.FROMPREDICTIONOPT = 4;
    // A multimap keeps repeated messages of one stream, so size() counts messages and not names.
    std::multimap<std::string, OJson> out;
    const std::string envelope = streamreader::consumetopicstream(r).envelope;
    if (envelope.empty()) return out;
    // The envelope text holds the elements without an enclosing array; the brackets make it one
    // JSON document, whatever their number.
    auto parsed = algoutils::ParseJson("[" + envelope + "]");
    EXPECT_TRUE(parsed.ok()) << envelope;
    if (!parsed.ok()) return out;
    for (const OJson& element : *parsed) {
      for (const OJson& m : element["StreamTopicDetails"]["TopicReads"]) {
        out.emplace(m["Topic"].get<std::string>(), m);
      }
    }
    return out;
  }

  std::string broker_;
  kafkaproducer::ProducerPtr producer_;
  std::unique_ptr<zentotest::RouteServer> server_;
  long long stamp_ = 0;
};

constexpr const char* kStream = "/preprocessproducetotopicstream";

TEST_F(PreprocessEndpointTest, WholeTopicsWithoutTopicId) {
  // The second topic has three partitions, so its average is right only if the records of all of
  // them are joined.
  const std::string a = NewTopic("pp-a"), b = NewTopic("pp-b", 3), out = NewTopic("pp-out");
  Produce(a, a, {1, 2, "3"});
  Produce(b, b, {10, 20});
  // The lists pair up by position: max and p1 go with the first topic, avg and p2 with the second.
  auto [status, body] = Call(kStream, "topicname=" + a + "," + b +
                                          "&preprocesslogic=max,avg&preprocesstopic=" + out +
                                          "&producerid=p1,p2&identifier=run-1");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "");
  EXPECT_EQ(zento::BUSY.load(), 1);
  auto published = Published(out);
  ASSERT_EQ(published.size(), 2u);
  // A result for a whole topic carries the source topic's own name as "Topic", so it can be looked
  // up by it. The maximum of 1, 2 and "3" is 3.000: a number held in a string counts too.
  // "Identifier" comes from the records, and the request's identifier lands in
  // "PreprocessIdentifier".
  const OJson& max = published.find(a)->second;
  EXPECT_EQ(max["hyperprediction"], "3.000");
  EXPECT_EQ(max["Preprocesstype"], "Max");
  EXPECT_EQ(max["ProducerId"], "p1");
  EXPECT_EQ(max["Identifier"], "dev-1");
  EXPECT_EQ(max["PreprocessIdentifier"], "run-1");
  EXPECT_EQ(max["Numberofmessages"], 3);
  // Only results of sub-streams name a "Maintopic"; the next test checks that side.
  EXPECT_FALSE(max.contains("Maintopic"));
  const OJson& avg = published.find(b)->second;
  EXPECT_EQ(avg["hyperprediction"], "15.000");
  EXPECT_EQ(avg["ProducerId"], "p2");
}

TEST_F(PreprocessEndpointTest, SubStreamsByTopicId) {
  // Four streams share this topic. "pump" has no topic id in its name and "topicid12_hum" is not
  // among the joined streams, so neither may show up in the results.
  const std::string plant = NewTopic("pp-plant", 2);
  Produce(plant, "topicid3_temp", {1, 3});
  Produce(plant, "topicid12_temp", {5, 7});
  Produce(plant, "topicid12_hum", {50, 70});
  Produce(plant, "pump", {100, 200});
  struct Case {
    const char* topicid;
    std::map<std::string, std::string> expected;  // "Topic" -> value
  };
  // -1 takes the temp streams of all ids: (1 + 3) / 2 = 2 and (5 + 7) / 2 = 6. With 12 only the
  // second remains.
  for (const Case& c : std::vector<Case>{
           {"-1", {{"topicid3_temp_preprocessed_Avg", "2.000"}, {"topicid12_temp_preprocessed_Avg", "6.000"}}},
           {"12", {{"topicid12_temp_preprocessed_Avg", "6.000"}}}}) {
    SCOPED_TRACE(c.topicid);
    // A new output topic per case, or the second case would also read the results of the first.
    const std::string out = NewTopic("pp-sub");
    auto [status, body] = Call(kStream, "topicname=" + plant + "&topicid=" + c.topicid +
                                            "&streamstojoin=temp&preprocesslogic=avg&preprocesstopic=" + out);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "");
    std::map<std::string, std::string> got;
    for (const auto& [topic, m] : Published(out)) {
      got[topic] = m["hyperprediction"].get<std::string>();
      EXPECT_EQ(m["Maintopic"], out);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(PreprocessEndpointTest, StatisticsOfOrderOverSeveralPartitionsTakeTheRecordsInTimeOrder) {
  // A rising series of nine values a minute apart, three to a partition, the
  // newest in partition 0: the window reads 7, 8, 9, 1, 2, 3, 4, 5, 6.
  const std::string plant = NewTopic("pp-order", 3), out = NewTopic("pp-order-out");
  std::vector<std::pair<int32_t, std::string>> values;
  // The loop must stay below ten values, as the minute in TimeStamp is built from a single digit.
  for (int i = 0; i < 9; ++i) {
    OJson record;
    record["hyperprediction"] = std::to_string(i + 1);
    record["Topic"] = "topicid1_temp";
    record["Unixtime"] = 1141207200000000000LL + 60000000000LL * i;
    record["TimeStamp"] = "2006-03-01 10:0" + std::to_string(i) + ":00";
    // The integer division sends i = 0 to 2 to partition 2, i = 3 to 5 to partition 1 and i = 6 to
    // 8 to partition 0, so reading partition by partition gives the wrong time order.
    values.emplace_back((8 - i) / 3, algoutils::DumpJson(record));
  }
  kafkatest::ProduceToPartitions(broker_, plant, values);
  // The three requests share one output topic and one stream, so their results are told apart
  // below by "Preprocesstype".
  for (const char* keyword : {"trend", "timediff", "dataage_0_second"}) {
    auto [status, body] = Call(kStream, "topicname=" + plant + "&topicid=1&streamstojoin=temp&preprocesslogic=" +
                                            keyword + "&preprocesstopic=" + out);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "");
  }
  std::map<std::string, OJson> got;
  for (const auto& [topic, m] : Published(out)) got[m["Preprocesstype"].get<std::string>()] = m;
  ASSERT_EQ(got.size(), 3u);
  // In time order the series rises by 1 per record. The first and last records are eight minutes
  // apart, 480 seconds, and the latest is the one of 10:08. Taken as read, the window would start
  // at value 7 and end at 6, and the difference would be wrong.
  EXPECT_EQ(got["Trend"]["hyperprediction"], "1.000");
  EXPECT_EQ(got["Timediff"]["hyperprediction"], "480.00");
  EXPECT_EQ(got["dataage_0_second"]["Dataage_LatestTime"], "2006-03-01T10:08:00");
}

TEST_F(PreprocessEndpointTest, SaveAsArrayPublishesOneEnvelope) {
  const std::string a = NewTopic("pp-a"), out = NewTopic("pp-out");
  Produce(a, a, {2, 4});
  Call(kStream, "topicname=" + a + "&preprocesslogic=sum&saveasarray=1&identifier=run-2&preprocesstopic=" + out);
  auto published = Published(out);
  // With saveasarray the result sits in the "Row" array of a single message, whose "Topic" is a
  // fixed name and whose "Identifier" is the request's, not the records' "dev-1". The sum is 2 +
  // 4.
  ASSERT_EQ(published.size(), 1u);
  const OJson& envelope = published.begin()->second;
  EXPECT_EQ(envelope["Topic"], "_array_");
  EXPECT_EQ(envelope["Identifier"], "run-2");
  ASSERT_EQ(envelope["Row"].size(), 1u);
  EXPECT_EQ(envelope["Row"][0]["hyperprediction"], "6.000");
}

// Requests that must publish nothing, with what each answers.
TEST_F(PreprocessEndpointTest, BadInputPublishesNothing) {
  const std::string a = NewTopic("pp-a"), words = NewTopic("pp-words"), out = NewTopic("pp-out");
  Produce(a, a, {1, 2});
  Produce(words, words, {"x", "y"});
  // Appended to each query, so that every case names the same real output topic and the one check
  // at the end covers them all.
  const std::string to = "&preprocesstopic=" + out;
  struct Case {
    std::string query;
    int status;
    // Compared only when the status is 200; for the 400 row it stays empty and unread.
    std::string body;
    std::string log;  // a line the request prints
  };
  // Conditions are split at ":", so "x=1,2:y=3,4" counts as two for one topic. The topic of words
  // is a valid request whose values are not numbers: it gets an empty answer and still publishes
  // nothing.
  const std::vector<Case> cases = {
      // Lists that do not agree can publish nothing: answered, not only logged.
      {"topicname=" + a + to, 200, zento::ErrorObject("Preprocess is empty"),
       "preprocessproducetotopicstream Preprocess is empty"},
      {"topicname=" + a + "," + words + "&preprocesslogic=max" + to, 200,
       zento::ErrorObject("Preprocess items must equal topics: preprocess=max, topics=" + a + "," + words),
       "Preprocess items must equal topics: preprocess=max, topics=" + a + "," + words},
      {"topicname=" + a + "&preprocesslogic=max&preprocessconditions=x=1,2:y=3,4" + to, 200,
       zento::ErrorObject("Preprocess conditions must equal topics: preprocessconditions=x=1,2:y=3,4, topics=" + a),
       "Preprocess conditions must equal topics"},
      // A list that names no statistic could never publish.
      {"topicname=" + a + "&preprocesslogic=nosuchstatistic" + to, 200,
       zento::ErrorObject("Preprocess names no statistic: preprocess=nosuchstatistic"),
       "preprocessproducetotopicstream Preprocess names no statistic: preprocess=nosuchstatistic"},
      {"topicname=" + words + "&preprocesslogic=max" + to, 200, "", ""},
      {"topicname=" + a + "&preprocesslogic=max&partition=x" + to, 400, "", "preprocessproducetotopicstream Error="},
      // A window that cannot be read is no empty window.
      {"topicname=" + a + "&preprocesslogic=max&brokerhost=127.0.0.1&brokerport=1" + to, 200,
       zento::ErrorObject("Cannot read the window of " + a + ": the cluster does not answer"),
       "consumetopicstream Cannot connect to Kafka cluster administrator"},
      {"preprocesslogic=max" + to, 200,
       zento::ErrorObject("topicname cannot be empty: it names the streams to preprocess."),
       "preprocessproducetotopicstream topicname cannot be empty"},
      {"topicname=nosuch-pp-topic&preprocesslogic=max" + to, 200,
       zento::ErrorObject("Cannot read the window of nosuch-pp-topic: no topic read has partitions on the cluster"),
       "consumelinuxchannels No partitions found for topic=nosuch-pp-topic"},
      {"topicname=" + a + "&preprocesslogic=max&enabletls=1" + to, 200, zento::TlsGuardAnswer(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // A new capture per case, so a line printed by an earlier request cannot satisfy a later one.
    testsupport::LogCapture log;
    auto [status, body] = Call(kStream, c.query);
    EXPECT_EQ(status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(body, c.body);
    }
    if (!c.log.empty()) {
      EXPECT_TRUE(log.Contains(c.log));
    }
    // Passes still running must end before the next case begins, and before the final look at the
    // output topic.
    EXPECT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(60)));
  }
  // Built by hand because Call() sends the valid token.
  auto res = server_->client().Get(std::string(kStream) + "?zentotoken=wrong&topicname=" + a +
                                   "&preprocesslogic=max" + to);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, zento::kWrongTokenAnswer);
  EXPECT_TRUE(Published(out).empty());
}

// The batch's waits pass at once; `stop` ends every loop at its next wait.
class PreprocessBatchTest : public PreprocessEndpointTest {
 protected:
  void SetUp() override {
    PreprocessEndpointTest::SetUp();
    // Replaces the loop's wait: it sleeps 5 ms whatever duration is asked for, and returns false
    // once stop_ is set, which tells the loop to end. It captures `this`, and the base TearDown()
    // removes it.
    zento::SetBatchPause([this](std::chrono::milliseconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return !stop_.load();
    });
  }
  // The query is captured by copy because the call runs on after Start() has returned. The future
  // of std::async blocks in its destructor until the call is finished, so a test that starts an
  // endless loop has to end it before the future goes out of scope.
  std::future<std::pair<int, std::string>> Start(const std::string& query) {
    // The client opens a connection per request, so calls can run side by side.
    return std::async(std::launch::async, [this, query] { return Call("/preprocessbatch", query); });
  }
  // Waits until the topic holds messages of every stream name given.
  bool PublishedAll(const std::string& topic, const std::vector<std::string>& names) {
    for (int round = 0; round < 300; ++round) {
      auto published = Published(topic);
      bool all = true;
      for (const auto& n : names) all = all && published.count(n) > 0;
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Atomic because the test thread sets it while a batch loop reads it through the pause.
  std::atomic<bool> stop_{false};
};

TEST_F(PreprocessBatchTest, ALaterCallReplacesTheRunningLoop) {
  const std::string plant = NewTopic("pp-plant");
  Produce(plant, "topicid3_temp", {1, 3});
  Produce(plant, "topicid12_temp", {5, 7});
  const std::string first_out = NewTopic("pp-first"), second_out = NewTopic("pp-second");
  const std::string common = "topicname=" + plant + "&streamstojoin=temp&preprocesslogic=max&timedelay=0";

  // Ids are separated by commas and their identifiers by "|", paired by position: 3 with "a", 12
  // with "b". The call is started in the background because its answer comes only when the loop
  // ends.
  auto first = Start(common + "&topicid=3,12&identifier=a|b&preprocesstopic=" + first_out);
  ASSERT_TRUE(PublishedAll(first_out, {"topicid3_temp_preprocessed_Max", "topicid12_temp_preprocessed_Max"}));
  // The loop may have published a stream several times by now; each copy must carry the identifier
  // of its id.
  for (const auto& [topic, m] : Published(first_out)) {
    EXPECT_EQ(m["PreprocessIdentifier"], topic.starts_with("topicid3_") ? "a" : "b");
  }

  auto second = Start(common + "&topicid=12&preprocesstopic=" + second_out);
  // The first call's answer completes, empty, while the second loop goes on.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(first.get(), (std::pair<int, std::string>{200, ""}));
  ASSERT_TRUE(PublishedAll(second_out, {"topicid12_temp_preprocessed_Max"}));
  // Asked only after the second loop has published, so a timeout here means that it is running,
  // not that it has yet to start.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // Nothing replaces the second loop, so it has to be stopped through the pause before its answer
  // can arrive.
  stop_ = true;
  ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(second.get().second, "");
}

TEST_F(PreprocessBatchTest, RefusedCallsLeaveTheCounterAlone) {
  std::atomic<int64_t>& counter = zento::BatchCounter(zento::BatchKind::kPreprocess);
  // The counter is shared by the process and other tests may have moved it, so it is compared with
  // its value before the calls and not with a fixed number.
  const int64_t before = counter.load();
  // The first row has one statistic and one topic but joins two streams, and is refused all the
  // same: each joined stream needs its own statistic. The last row gives two conditions, "a" and
  // "b", for one. This test creates no topic, as the refusals rest on the parameters alone.
  struct Case {
    std::string query, answer;
  } cases[] = {
      {"topicname=plant&topicid=3&streamstojoin=temp,hum&preprocesslogic=max",
       "Preprocess items must equal topics: preprocess=max, topics=plant"},
      {"topicname=plant&topicid=3&streamstojoin=temp", "Preprocess is empty"},
      {"topicname=plant&topicid=3&streamstojoin=temp&preprocesslogic=max&preprocessconditions=a:b",
       "Preprocess conditions must equal topics: preprocessconditions=a:b, topics=plant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Call("/preprocessbatch", c.query), (std::pair<int, std::string>{200, zento::ErrorObject(c.answer)}));
  }
  auto res = server_->client().Get("/preprocessbatch?zentotoken=wrong&topicname=plant&preprocesslogic=max");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, zento::kWrongTokenAnswer);
  EXPECT_EQ(counter.load(), before);
}

TEST_F(PreprocessBatchTest, WholeTopicsRunOnePassAndAnswerAtOnce) {
  const std::string a = NewTopic("pp-a"), out = NewTopic("pp-out");
  Produce(a, a, {4, 8});
  // Without a topicid the batch does not loop, so a plain Call() returns although stop_ is never
  // set. The single message, (4 + 8) / 2 = 6, shows that just one pass ran.
  EXPECT_EQ(Call("/preprocessbatch", "topicname=" + a + "&preprocesslogic=avg&preprocesstopic=" + out),
            (std::pair<int, std::string>{200, ""}));
  auto published = Published(out);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published.begin()->second["hyperprediction"], "6.000");
}

}  // namespace
