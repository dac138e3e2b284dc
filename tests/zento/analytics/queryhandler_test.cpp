// "/streamquery" and "/streamquerybatch" against the real broker:
// preprocessed messages produced to a topic, queried, and the result
// messages read back; refusals and bad input; the batch loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/tasks.h"
#include "algoutils/urltext.h"
#include "streamreader/reader.h"
#include "support/logcapture.h"
#include "zento/analytics/queryrun.h"
#include "zento/batchscheduler.h"
#include "zento/brokerroutes.h"

namespace {

using algoutils::OJson;
using zentotest::kAdminToken;
using zentotest::kUserToken;
using zentotest::ParseMessage;

// Conditions contain spaces, semicolons and comparison signs, so they are escaped to travel as one
// value of the query string.
std::string Escaped(const std::string& text) { return algoutils::EscapeQueryComponent(text); }

// Fixture that starts each test with a new topic holding exactly two preprocessed messages, one of
// pump and one of fan. Tests build a query over them, call the route and read the result topic
// back.
class StreamQueryTest : public zentotest::BrokerRouteTest {
 protected:
  StreamQueryTest()
      : BrokerRouteTest({{"streamqueryprocessing", &zento::CounterStore::streamqueryprocessing},
                         {"streamqueryprocessingbatch", &zento::CounterStore::streamqueryprocessingbatch}}) {}

  void SetUp() override {
    BrokerRouteTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is checked
    // again here before anything is produced to the broker.
    if (IsSkipped() || HasFatalFailure()) return;
    // Preprocessed messages of topic id 7: the maximum of pump (9) and the
    // minimum of fan (40), each over three values.
    preprocessed_ = NewTopic("query-pp");
    // The minute is added in nanoseconds, 60000000000 to each. Pump at minute 0 is therefore
    // stamped 1709546400000000000 and fan at minute 1 is stamped 1709546460000000000, the two
    // window bounds the first test expects.
    auto message = [](const std::string& stream, const char* value, const char* type, int minute) {
      return algoutils::DumpJson({{"hyperprediction", value},
                                  {"Topic", "topicid7_" + stream + "_preprocessed_" + type},
                                  {"Type", "External"},
                                  {"Unixtime", 1709546400000000000 + minute * 60000000000LL},
                                  {"kafkakey", "KJW-" + stream},
                                  {"Preprocesstype", type},
                                  {"Identifier", "line,1"},
                                  {"Numberofmessages", 3}});
    };
    Produce(preprocessed_, {message("pump", "9.000", "Max", 0), message("fan", "40.000", "Min", 1)});
  }
  void TearDown() override {
    // The batch fixture installs a pause hook that captures `this`. It is taken out here, before
    // the base teardown, so that no hook refers to a fixture that is gone.
    zento::SetBatchPause(nullptr);
    BrokerRouteTest::TearDown();
  }

  // The query of the preprocessed streams of topic id 7, with its conditions.
  std::string Query(const std::string& conditions, const std::string& out, const std::string& topicid = "7",
                    const std::string& where = "n/a,n/a") const {
    // Two streams are joined, so the default where condition has two items, one per stream;
    // passing fewer provokes the refusal tested in BadInput. The conditions are escaped here, so
    // callers pass them as plain text.
    return "topicname=" + preprocessed_ + "&topicid=" + topicid +
           "&streamstojoin=pump_preprocessed_Max,fan_preprocessed_Min&wherecondition=" + where +
           "&preprocessconditions=" + Escaped(conditions) + "&preprocesstopic=" + out;
  }
  // Gives back what the topic holds from its beginning, not just what is new since the last call.
  // A test that calls it repeatedly has to remember how many messages it has already looked at.
  std::vector<OJson> Messages(const std::string& topic) {
    std::vector<OJson> out;
    for (const auto& m : Read(topic)) out.push_back(ParseMessage(m.value));
    return out;
  }

  std::string preprocessed_;
};

// Follows one request through the broker: the HTTP answer stays empty on success, and the outcome
// is found in the messages published to the output topic.
TEST_F(StreamQueryTest, ConditionsOverPreprocessedMessages) {
  const std::string out = NewTopic("query-out");
  // The semicolon separates two conditions, each of which yields one message. With pump at 9 and
  // fan at 40, `9 > 8` holds, while `40 < 10 or 9 > 9` does not because the comparison is strict.
  // The flags are therefore 1 and 0, in the order the conditions were written.
  const std::string query = Query("pump_preprocessed_max > 8;fan_preprocessed_min < 10 or pump_preprocessed_max > 9", out);
  EXPECT_EQ(Call("/streamquery", query + "&rawdataoutput=1&description=" + Escaped("a,b") + "&identifier=q1"), "");
  EXPECT_EQ(last_status_, 200);
  EXPECT_EQ(zento::BUSY.load(), 1);

  const std::vector<OJson> messages = Messages(out);
  ASSERT_EQ(messages.size(), 2u);
  const OJson& hit = messages[0];
  EXPECT_EQ(hit["hyperprediction"], "1");
  // The text names the stream in the lower case used by the condition, while the keys of the raw
  // data below keep the upper-case `Max` and `Min` of the stored topics.
  EXPECT_EQ(hit["Results"], "1 matches found for topicid7_pump_preprocessed_max;");
  EXPECT_EQ(hit["Maintopic"], preprocessed_);
  EXPECT_EQ(hit["Produceto"], out);
  EXPECT_EQ(hit["Topic"], "topicid7_" + out + "_preprocessed_streamquery");
  EXPECT_EQ(hit["Preprocesstype"], "streamquery");
  // The comma sent in the description comes back as a semicolon, and so does the one in the
  // identifier of the raw records further down.
  EXPECT_EQ(hit["Description"], "a;b");
  EXPECT_EQ(hit["Identifier"], "q1");
  // This counts the records in the window, one of pump and one of fan. It is not taken from the
  // Numberofmessages of 3 that each input carries.
  EXPECT_EQ(hit["Numberofmessages"], 2);
  ASSERT_EQ(hit["RawData"].size(), 2u);
  // The input held the text "9.000"; the raw record carries it as a number, so it is compared with
  // 9.
  EXPECT_EQ(hit["RawData"][0]["topicid7_pump_preprocessed_Max"], 9);
  EXPECT_EQ(hit["RawData"][1]["topicid7_fan_preprocessed_Min"], 40);
  EXPECT_EQ(hit["RawData"][0]["identifier"], "line;1");
  EXPECT_EQ(hit["WindowStartUnixTime"], "1709546400000000000");
  EXPECT_EQ(hit["WindowEndUnixTime"], "1709546460000000000");
  EXPECT_EQ(messages[1]["hyperprediction"], "0");
  // Both sides of the `or` fail, yet a message is still published with a count of 0. Only the
  // first stream of the sub-query is named.
  EXPECT_EQ(messages[1]["Results"], "0 matches found for topicid7_fan_preprocessed_min;");
}

// Every refused or unusable request answers as the table says and publishes
// nothing it could not evaluate.
// The refusal of a condition none of whose sub-queries can be evaluated.
std::string Unusable(const std::string& condition, const std::string& why) {
  // The condition is quoted as the caller wrote it, before any escaping, so the table can pass the
  // same text here and to Query.
  return zento::ErrorObject("preprocessconditions: the condition \"" + condition + "\" cannot be evaluated: " + why);
}

// The cases share one output topic and run in table order. Each is judged by its answer, its
// status and the messages it added to that topic.
TEST_F(StreamQueryTest, BadInput) {
  struct Case {
    std::string name;
    std::string query;  // after the token
    const char* token;
    int status;
    std::string body;
    // One hyperprediction per message the case adds, in order. An empty list demands that the case
    // publishes nothing.
    std::vector<std::string> flags;  // of the messages published
  };
  const std::string out = NewTopic("query-bad");
  const std::string good = Query("pump_preprocessed_max > 8", out);
  std::string many = "x>1";
  // The text already starts with one condition, so adding kQueryConditionsMost more gives one
  // above the limit: 1,000 + 1 = 1,001.
  for (size_t i = 0; i < zento::analytics::kQueryConditionsMost; ++i) many += ";x>1";
  // In this table a value that does not convert is the one case answered with 400; the other
  // refusals come with status 200 and the error in the body. In the last case a colon joins two
  // sub-queries. One of them can be evaluated, so the condition is not refused, but its flag is 0
  // even though 9 > 8 holds.
  const Case cases[] = {
      {"user token", good, kUserToken, 200, "", {"1"}},
      {"administrator token", good, kAdminToken, 200, "", {"1"}},
      {"wrong token", good, "wrong", 200, std::string(zento::kWrongTokenAnswer), {}},
      {"value that does not convert", good + "&maxrows=ten", kUserToken, 400,
       "cannot read maxrows: parsing \"ten\": invalid syntax\n", {}},
      {"batch worker after a value that does not convert",
       Query("pump_preprocessed_max > 8", out, "seven") + "&topicidbatch=7", kUserToken, 200, "", {"1"}},
      {"TLS without certificates", good + "&enabletls=1", kUserToken, 200, zento::TlsGuardAnswer(), {}},
      {"topic id that names nothing", Query("pump_preprocessed_max > 8", out, "99"), kUserToken, 200, "", {}},
      {"more streams than where items", Query("pump_preprocessed_max > 8", out, "7", "n/a"), kUserToken, 200,
       zento::ErrorObject(zento::analytics::kWhereItemsText), {}},
      {"two streams without where items", Query("pump_preprocessed_max > 8", out, "7", ""), kUserToken, 200,
       zento::ErrorObject(zento::analytics::kWhereItemsText), {}},
      // A condition that no window could evaluate is refused, not run to
      // publish nothing.
      {"mixed AND and OR", Query("pump_preprocessed_max > 8 and fan_preprocessed_min > 1 or x > 1", out), kUserToken,
       200, Unusable("pump_preprocessed_max > 8 and fan_preprocessed_min > 1 or x > 1",
                     "Unable to process query - you can only do AND/OR, not both."), {}},
      {"four comparisons", Query("x>1 and x>2 and x>3 and x>4", out), kUserToken, 200,
       Unusable("x>1 and x>2 and x>3 and x>4",
                "Too many streams to query: MAX is 3 and/or.  You can do additional conditions just separate with "
                "semi-colon."), {}},
      {"quoted number", Query("pump_preprocessed_max > \"8\"", out), kUserToken, 200,
       Unusable("pump_preprocessed_max > \"8\"",
                "Unable to process query - \"\"8\"\" is not a number in \"pump_preprocessed_max > \"8\"\""), {}},
      {"unknown operator", Query("pump_preprocessed_max != 8", out), kUserToken, 200,
       Unusable("pump_preprocessed_max != 8", "Unable to process query - unknown operator in \"pump_preprocessed_max != 8\""), {}},
      {"empty condition", Query("", out), kUserToken, 200,
       zento::ErrorObject("preprocessconditions cannot be empty: they are the conditions to evaluate."), {}},
      {"one sub-query refused", Query("pump_preprocessed_max > 8:pump_preprocessed_max > ~8", out), kUserToken, 200,
       "", {"0"}},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call("/streamquery", c.query, c.token), c.body);
    EXPECT_EQ(last_status_, c.status);
    const std::vector<OJson> messages = Messages(out);
    // The topic only grows, so a smaller count would mean the read came back short. Stopping here
    // keeps that from being taken for a case that published nothing.
    ASSERT_GE(messages.size(), seen);
    std::vector<std::string> flags;
    for (size_t i = seen; i < messages.size(); ++i) flags.push_back(messages[i]["hyperprediction"]);
    seen = messages.size();
    EXPECT_EQ(flags, c.flags);
  }
  // A topic the cluster does not have gives no empty window but a failure.
  std::string nosuch = Query("pump_preprocessed_max > 8", out);
  // `find` returns the first occurrence, which is the value of topicname at the front of the
  // query, so the rest of the request stays as it was.
  nosuch.replace(nosuch.find(preprocessed_), preprocessed_.size(), "nosuch-query-topic");
  EXPECT_EQ(Call("/streamquery", nosuch, kUserToken),
            zento::ErrorObject("Cannot read the window of nosuch-query-topic: no topic read has partitions on the cluster"));
  // More conditions than a call asks (sent in a form body, as they are long).
  auto res = server_->client().Post("/streamquery?zentotoken=" + std::string(kUserToken), Query(many, out),
                                    "application/x-www-form-urlencoded");
  // The request may have ended without a response, so this must hold before `res->` is used.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->body, zento::ErrorObject("preprocessconditions has 1,001 conditions; a stream query takes at most 1,000"));
  // `seen` still has the count after the last table case, so this shows that neither the unknown
  // topic nor the oversized request published anything.
  EXPECT_EQ(Messages(out).size(), seen);
}

TEST_F(StreamQueryTest, ResultsThatCannotBePublishedAreAnsweredAsAnError) {
  const std::string out = NewTopic("query-lost");
  // With no producer the query itself still runs and finds its one result, but that result cannot
  // be written. The answer therefore counts 1 of 1 as lost instead of being empty.
  UseProducer(nullptr);
  EXPECT_EQ(Call("/streamquery", Query("pump_preprocessed_max > 8", out)),
            R"({"ERROR":"1 of 1 stream query results could not be written to )" + out + "\"}");
}

// The batch's waits are short; `stop` ends every loop at its next wait.
class StreamQueryBatchTest : public StreamQueryTest {
 protected:
  void SetUp() override {
    StreamQueryTest::SetUp();
    // The requested pause is ignored in favour of 50 ms, which keeps passes quick whatever delay
    // the batch asks for. Returning false is what tells the loop to end.
    zento::SetBatchPause([this](std::chrono::milliseconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return !stop_.load();
    });
  }
  // The query is copied into the task because the call outlives this function. A future from
  // std::async waits for its task when destroyed, so a loop has to be ended before its future goes
  // out of scope.
  std::future<std::string> Start(const std::string& query) {
    // The client opens a connection per request, so calls run side by side.
    return std::async(std::launch::async, [this, query] { return Call("/streamquerybatch", query); });
  }
  // Messages in the topic so far (its newest offset).
  int64_t Count(const std::string& topic) { return streamreader::getlastoffsetadd(broker_, {topic}, 0); }
  // Waits until the topic holds at least `count` messages.
  bool Holds(const std::string& topic, int64_t count) {
    // 600 rounds of 100 ms give the topic about a minute to fill. After that the answer is false,
    // so the test fails instead of hanging.
    for (int round = 0; round < 600; ++round) {
      if (Count(topic) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Atomic because the test sets it while the batch loop reads it through the pause hook on
  // another thread.
  std::atomic<bool> stop_{false};
};

TEST_F(StreamQueryBatchTest, ALaterCallReplacesTheRunningLoop) {
  const std::string first_out = NewTopic("query-first"), second_out = NewTopic("query-second");
  // Topic id 8 names nothing; each pass queries 7 and 8 with the batch's
  // where items and raw data choice.
  const std::string conditions = "&preprocessconditions=" + Escaped("pump_preprocessed_max > 8");
  const std::string common = "topicname=" + preprocessed_ + "&streamstojoin=pump_preprocessed_Max" +
                             "&wherecondition=n/a&rawdataoutput=1&timedelay=0" + conditions;
  auto first = Start(common + "&topicid=7,8&preprocesstopic=" + first_out);
  // A pass adds one message here, as there is one condition and topic id 8 contributes none. Two
  // messages thus show that the loop has gone round more than once.
  ASSERT_TRUE(Holds(first_out, 2));

  auto second = Start(common + "&topicid=7&preprocesstopic=" + second_out);
  // The first call's answer ends, empty, while the second loop goes on.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(first.get(), "");
  // Taken after the first call has ended. The second loop then publishes two messages, and the
  // first topic must not have grown meanwhile, which shows that the old loop has really stopped.
  const int64_t first_count = Count(first_out);
  ASSERT_TRUE(Holds(second_out, 2));
  EXPECT_EQ(Count(first_out), first_count);
  // A wait of zero only polls: `timeout` means the second call is still running.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  stop_ = true;
  ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(second.get(), "");
  for (const OJson& m : Messages(first_out)) {
    EXPECT_EQ(m["Topic"], "topicid7_" + first_out + "_preprocessed_streamquery");
    // Only pump is among the joined streams, so the fan record of the same topic id must not
    // appear in the raw data.
    EXPECT_EQ(m["RawData"].size(), 1u);
  }
}

// The counter is compared with its value before the calls and not with a fixed number, since other
// batch calls in the same process may already have moved it.
TEST_F(StreamQueryBatchTest, RefusedCallsLeaveTheCounterAlone) {
  std::atomic<int64_t>& counter = zento::BatchCounter(zento::BatchKind::kStreamQuery);
  const int64_t before = counter.load();
  EXPECT_EQ(Call("/streamquerybatch", "topicid=7&rawdataoutput=yes"), "cannot read rawdataoutput: parsing \"yes\": invalid syntax\n");
  EXPECT_EQ(last_status_, 400);
  EXPECT_EQ(Call("/streamquerybatch", "topicid=7&timedelay=later"), "cannot read timedelay: parsing \"later\": invalid syntax\n");
  EXPECT_EQ(Call("/streamquerybatch", "topicid=7", "wrong"), zento::kWrongTokenAnswer);
  EXPECT_EQ(counter.load(), before);
}

}  // namespace
