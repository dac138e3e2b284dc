// The stream query condition evaluator over small topic reads documents:
// operators, case, sub-queries, AND/OR, topic-id keys and refused conditions.
#include <gtest/gtest.h>

#include <string>

#include "algoutils/json.h"
#include "support/logcapture.h"
#include "zento/analytics/queryeval.h"

namespace {

using algoutils::OJson;
using zento::analytics::parseQresults;
using zento::analytics::queryjson;

OJson Parsed(const std::string& text) {
  auto parsed = algoutils::ParseJson(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : OJson();
}

// Two reads of x (3 and 7), one of a stream named in mixed case, one of y,
// and one whose x is a text: each record carries one stream's value.
const OJson kWindow = Parsed(R"({"topicreads":[
  {"x":3,"unixtime":1709546400000000000,"identifier":"a"},
  {"x":7,"unixtime":1709546400000000001,"identifier":"b"},
  {"Pump_Preprocessed_Max":12.5,"unixtime":1709546400000000002},
  {"y":2,"unixtime":1709546400000000003},
  {"x":"9","unixtime":1709546400000000004}]})");

// The same streams under topic id 7.
const OJson kTopicIdWindow = Parsed(R"({"topicreads":[
  {"topicid7_x":3},{"topicid7_x":7},{"topicid7_Pump":1}]})");

TEST(QueryEvalTest, Conditions) {
  struct Case {
    const char* condition;
    int flag;
    const char* results;
  };
  const Case cases[] = {
      {"x > 5", 1, "1 matches found for x;"},
      {"X > 5", 1, "1 matches found for x;"},
      {"x>5", 1, "1 matches found for x;"},
      {"x < 5", 1, "1 matches found for x;"},
      {"x = 3", 1, "1 matches found for x;"},
      {"x >= 7", 1, "1 matches found for x;"},
      {"x <= 7", 1, "2 matches found for x;"},
      {"x = 4", 0, "0 matches found for x;"},
      // A single comparison keeps its fraction.
      {"x > 5.5", 1, "1 matches found for x;"},
      {"x > 6.99", 1, "1 matches found for x;"},
      {"x > 5.5 and x < 9", 1, "1 matches found for x;"},
      {"x > 1 AND x < 5", 1, "1 matches found for x;"},
      {"x > 1 & x < 5", 1, "1 matches found for x;"},
      {"x > 1 and x > 2 and x < 4", 1, "1 matches found for x;"},
      // Each record holds one stream: AND across streams matches nothing,
      // OR counts the records of either.
      {"x > 1 and y >= 2", 0, "0 matches found for x;"},
      {"x > 1 or y >= 2", 1, "3 matches found for x;"},
      {"x>6|y>1", 1, "2 matches found for x;"},
      {"x > 1 Or y > 1 oR x < 0", 1, "3 matches found for x;"},
      // Sub-queries must all match.
      {"x>5:x<2", 0, "1 matches found for x;0 matches found for x;"},
      {"x>5:y=2", 1, "1 matches found for x;1 matches found for y;"},
      // Keys compare in lower case on both sides.
      {"pump_preprocessed_max > 12", 1, "1 matches found for pump_preprocessed_max;"},
      {"PUMP_PREPROCESSED_MAX > 1 and pump_preprocessed_max < 13", 1,
       "1 matches found for pump_preprocessed_max;"},
      // Other keys of the records, a path and a missing stream.
      {"unixtime >= 1709546400000000000", 1, "5 matches found for unixtime;"},
      {"x.y > 1", 0, "0 matches found for x.y;"},
      {"z > 0", 0, "0 matches found for z;"},
      {" x > 5 ", 1, "1 matches found for x;"},
      {"x > -1e3", 1, "2 matches found for x;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    const auto out = queryjson(kWindow, c.condition, -999);
    EXPECT_EQ(out.flag, c.flag);
    EXPECT_EQ(out.results, c.results);
    EXPECT_EQ(out.skipped, 0);
  }
}

TEST(QueryEvalTest, TopicIdPrefixesEveryKey) {
  const auto one = queryjson(kTopicIdWindow, "x > 5", 7);
  EXPECT_EQ(one.results, "1 matches found for topicid7_x;");
  EXPECT_EQ(one.flag, 1);
  const auto several = queryjson(kTopicIdWindow, "Pump = 1 or x = 3:x < 4 and x > 2", 7);
  EXPECT_EQ(several.results, "2 matches found for topicid7_pump;1 matches found for topicid7_x;");
  EXPECT_EQ(several.flag, 1);
  // Without the prefix nothing of topic id 7 is addressed; another id finds nothing.
  EXPECT_EQ(queryjson(kTopicIdWindow, "x > 5", -999).results, "0 matches found for x;");
  EXPECT_EQ(queryjson(kTopicIdWindow, "x > 5", 8).results, "0 matches found for topicid8_x;");
}

// A sub-query that cannot be evaluated is logged and leaves the condition
// without a success flag; the sub-queries beside it are still evaluated.
TEST(QueryEvalTest, RefusedSubQueries) {
  struct Case {
    const char* condition;
    const char* logged;
    const char* results;
  };
  const Case cases[] = {
      {"x>1 and x>2 or x>3", "you can only do AND/OR, not both.", ""},
      {"x>1 & x>2 | x>3", "you can only do AND/OR, not both.", ""},
      {"x>1 and x>2 and x>3 and x>4", "Too many streams to query: MAX is 3", ""},
      {"", "no conditions found", ""},
      {"  ", "no conditions found", ""},
      {"x 5", "no operator", ""},
      {"x != 5", "unknown operator", ""},
      {"x=>5", "unknown operator", ""},
      {"x <> 5", "unknown operator", ""},
      {"x > 5 > 6", "more than one operator", ""},
      {"x == 5", "more than one operator", ""},
      {"> 5", "no stream key", ""},
      {"x > abc", "\"abc\" is not a number", ""},
      {"x > \"5\"", "is not a number", ""},
      {"x > ~5", "\"~5\" is not a number", ""},
      {"x > ", "\"\" is not a number", ""},
      {"x > nan", "is not a number", ""},
      {"x > 1e999", "is not a number", ""},
      {"x > 5 and x < b", "\"b\" is not a number", ""},
      {"x>5:x>1 and x>2 or x>3", "not both", "1 matches found for x;"},
      {"x>5:", "no conditions found", "1 matches found for x;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    testsupport::LogCapture log;
    const auto out = queryjson(kWindow, c.condition, -999);
    EXPECT_EQ(out.flag, 0);
    EXPECT_EQ(out.results, c.results);
    EXPECT_EQ(out.skipped, 1);
    EXPECT_TRUE(log.Contains(std::string("ERROR [queryjson Unable to process query")) ||
                log.Contains("ERROR [queryjson Too many streams"));
    EXPECT_TRUE(log.Contains(c.logged));
  }
}

TEST(QueryEvalTest, DocumentsWithoutRecords) {
  for (const char* text : {R"({"topicreads":[]})", R"({"other":[{"x":9}]})", R"([{"x":9}])",
                           R"({"topicreads":[1,"x",null,[{"x":9}]]})"}) {
    SCOPED_TRACE(text);
    const auto out = queryjson(Parsed(text), "x > 1", -999);
    EXPECT_EQ(out.flag, 0);
    EXPECT_EQ(out.results, "0 matches found for x;");
  }
}

TEST(QueryEvalTest, ParseQresultsWantsAMatchInEveryList) {
  EXPECT_EQ(parseQresults({}), 1);
  EXPECT_EQ(parseQresults({{0}, {1, 2}}), 1);
  EXPECT_EQ(parseQresults({{0}, {}}), 0);
}

}  // namespace
