// The messages built from engine answers: the prediction output message, the
// aggregated messages of several models and the optimisation message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algoutils/json.h"
#include "zento/prediction/optimizemessage.h"
#include "zento/prediction/predictaggregate.h"
#include "zento/prediction/predictsend.h"

namespace {

using namespace zento::prediction;

// The answer's "kafkakey" must give way to the request's. It disappears from its old place and
// stands with the request's members, so the message holds the name once.
TEST(PredictionOutputMessageTest, AnswerMembersFirstThenTheRequestsOwn) {
  const std::string answer =
      "{\n  \"Hyperprediction\": 12.50,\n  \"Model\": \"fit \\\"v2\\\"\",\n"
      "  \"Count\": 12345678901234567890,\n  \"kafkakey\": \"old\"\n}";
  PredictionMembers m;
  m.unixtime = 1700000000123456789;
  m.consumerid = "c\x01\\1";  // a control character and a backslash are cleaned away
  m.producerid = "p1";
  m.vruxhost = "http://engine";
  m.vruxport = 8080;
  m.consumefrom = "models";
  m.brokerhost = "k1:9092,k2:9092";
  m.brokerport = 0;
  m.kafkakey = "KJW-abc";
  m.depvar = "topicid3_y";
  auto message = PredictionOutputMessage(answer, m);
  ASSERT_TRUE(message.ok());
  // The whole text is compared because the order of members is part of the result. 12.50 is
  // written as 12.5, while the 20-digit count keeps its digits.
  EXPECT_EQ(*message,
            R"({"Hyperprediction":12.5,"Model":"fit \"v2\"","Count":12345678901234567890,)"
            R"("Unixtime":1700000000123456789,"ConsumeridVRUX":"c1","Producerid":"p1",)"
            R"("VRUXHOST":"http://engine","VRUXPORT":8080,"Consumefrom":"models",)"
            R"("Brokerhost":"k1:9092,k2:9092","Brokerport":0,"kafkakey":"KJW-abc",)"
            R"("DependentVariable":"topicid3_y"})");
  // "[1]" and "12" are valid JSON but not objects, so there is nowhere to add the request's
  // members and they are refused like broken text.
  for (const char* bad : {"", "[1]", "<html>", "12"}) {
    EXPECT_FALSE(PredictionOutputMessage(bad, m).ok()) << bad;
  }
}

TEST(OptimizationMessageTest, CountsTheBytesUpToThePort) {
  // The values are given in the order of the struct's fields, so reordering those fields would
  // silently shift the texts here.
  OptimizeDetails d{"c1", "p1", "m", "o", "h", 9092, "KJW-k"};
  // Compacts to 16 bytes.
  auto message = OptimizationMessage("{ \"x\": 1,\n  \"y\": 2345 }", d);
  ASSERT_TRUE(message.ok());
  // 139 is the length of the text before ,"BytesWritten". The answer without its closing brace has
  // 15 bytes, the opening of "AdditionDetails" 20, and the members from "Consumerid" through
  // "Brokerport":9092 have 104.
  EXPECT_EQ(*message,
            R"({"x":1,"y":2345,"AdditionDetails":{"Consumerid":"c1","Producerid":"p1",)"
            R"("Consumefrom":"m","Produceto":"o","Brokerhost":"h","Brokerport":9092,)"
            R"("BytesWritten":139,"kafkakey":"KJW-k"}})");

  // An escaped quote survives and counts as emitted; the answer's own
  // "AdditionDetails" gives way to the request's.
  d.consumerid = "c\"1";
  auto escaped = OptimizationMessage(R"({"x":1,"AdditionDetails":"engine","y":2345})", d);
  ASSERT_TRUE(escaped.ok());
  auto parsed = algoutils::ParseJson(*escaped);
  ASSERT_TRUE(parsed.ok()) << *escaped;
  EXPECT_EQ((*parsed)["AdditionDetails"]["Consumerid"], "c\"1");
  // The quote in the consumer id is emitted with a backslash, so c"1 takes two bytes more than c1:
  // 139 + 2 = 141.
  EXPECT_EQ((*parsed)["AdditionDetails"]["BytesWritten"], 141);
  // The first and the last occurrence are the same place, so the name stands in the text once.
  EXPECT_EQ(escaped->find("\"AdditionDetails\""), escaped->rfind("\"AdditionDetails\""));

  EXPECT_FALSE(OptimizationMessage("not json", d).ok());
  EXPECT_FALSE(OptimizationMessage("[]", d).ok());
}

// The prediction output message of topic id N predicting `value`.
ModelPrediction Model(int64_t id, const std::string& value) {
  // `value` is pasted in as JSON, so a test can also hand over a prediction that is a quoted text.
  return {id, R"({"Hyperprediction":)" + value + R"(,"kafkakey":"key)" + std::to_string(id) + R"("})"};
}

// The entries are out of id order on purpose, yet "Tids" must come out sorted.
TEST(AggregatePredictionsTest, ChoosesAndCalculates) {
  // Topic ids 4, 1, 3, 2 predict 3, 1, 4, 2.
  const std::vector<ModelPrediction> four = {Model(4, "3"), Model(1, "1"), Model(3, "4"),
                                             Model(2, R"("2")")};
  struct Case {
    const char* processtype;
    std::vector<ModelPrediction> entries;
    std::string text;
  };
  // For an even count the median takes the upper of the middle two: of 1, 2, 3, 4 it is 3, from
  // topic id 4. The average is 10 / 4 = 2.5, which counts the quoted "2" as a number, and the
  // message is built on the model predicting 3. Four models are given -999.00000 for the trend;
  // six models rising by 2 per id give 2.00000.
  const std::vector<Case> cases = {
      {"max", four, R"({"Hyperprediction":4,"kafkakey":"key3","Processtype":"Max","Tids":"1,2,3,4","Tidcount":4})"},
      {"min", four, R"({"Hyperprediction":1,"kafkakey":"key1","Processtype":"Min","Tids":"1,2,3,4","Tidcount":4})"},
      {"median", four, R"({"Hyperprediction":3,"kafkakey":"key4","Processtype":"Median","Tids":"1,2,3,4","Tidcount":4})"},
      {"avg", four,
       R"({"Hyperprediction":3,"kafkakey":"key4","Processtype":"Avg","Calculated":2.50000,"Tids":"1,2,3,4","Tidcount":4})"},
      {"trend", four,
       R"({"Hyperprediction":3,"kafkakey":"key4","Processtype":"Trend","Calculated":-999.00000,"Tids":"1,2,3,4","Tidcount":4})"},
      {"median", {Model(9, "5")}, R"({"Hyperprediction":5,"kafkakey":"key9","Processtype":"Median","Tids":"9","Tidcount":1})"},
      // Equal predictions: the lowest id.
      {"max", {Model(8, "5"), Model(2, "5"), Model(5, "1")},
       R"({"Hyperprediction":5,"kafkakey":"key2","Processtype":"Max","Tids":"2,5,8","Tidcount":3})"},
      {"min", {Model(8, "5"), Model(2, "5")},
       R"({"Hyperprediction":5,"kafkakey":"key2","Processtype":"Min","Tids":"2,8","Tidcount":2})"},
      // A failed model is left out.
      {"min", {Model(1, "7"), {2, ""}, Model(3, "6")},
       R"({"Hyperprediction":6,"kafkakey":"key3","Processtype":"Min","Tids":"1,3","Tidcount":2})"},
      // Regressed in id order, built on the last id.
      {"trend", {Model(1, "1"), Model(2, "3"), Model(3, "5"), Model(4, "7"), Model(5, "9"), Model(6, "11")},
       R"({"Hyperprediction":11,"kafkakey":"key6","Processtype":"Trend","Calculated":2.00000,"Tids":"1,2,3,4,5,6","Tidcount":6})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processtype);
    auto out = AggregatePredictions(c.entries, c.processtype);
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out->size(), 1u);
    // Comparing text also pins the five decimals of "Calculated", which parsing would lose.
    EXPECT_EQ((*out)[0].text, c.text);
    EXPECT_TRUE(algoutils::IsValidJson((*out)[0].text));
    // The Kafka key is the message's own "kafkakey".
    EXPECT_EQ((*out)[0].key, algoutils::ParseJson((*out)[0].text)->at("kafkakey"));
  }
}

// "all" gives one message per model that answered, in id order and not in the order of the
// entries.
TEST(AggregatePredictionsTest, AllAndFailures) {
  auto all = AggregatePredictions({Model(3, "1"), {4, ""}, Model(1, "2"), Model(2, "3")}, "all");
  ASSERT_TRUE(all.ok());
  std::vector<std::string> keys;
  for (const auto& m : *all) {
    keys.push_back(m.key);
    // "Processtype" is the last member here, so no "Tids" or "Tidcount" follows as it does for the
    // choosing types.
    EXPECT_TRUE(m.text.ends_with(R"(,"Processtype":"All"})")) << m.text;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"key1", "key2", "key3"}));

  // When every model has failed there is nothing to choose or pass on, and both kinds report the
  // same error.
  for (const char* processtype : {"max", "all"}) {
    auto none = AggregatePredictions({{1, ""}, {2, ""}}, processtype);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text, "Processed JSON is empty");
  }
  // An unknown type is refused even with a usable model at hand.
  EXPECT_FALSE(AggregatePredictions({Model(1, "1")}, "sum").ok());
  EXPECT_FALSE(AggregatePredictions({Model(1, "1")}, "MAX").ok());  // the route lowers the case
  EXPECT_TRUE(KnownProcesstype("median"));
  EXPECT_FALSE(KnownProcesstype(""));
}

}  // namespace
