/*
 * Checks custom conditions from their text to their verdict. Parse turns a short list such as
 * "sum,greaterthan,3" into a full condition text and parses it, and Records turns JSON texts into
 * values. An aggregate condition is then judged by EvaluateAggregate over a whole window of
 * records, any other by MatchRecord on one record. The clock is fixed because a data age is
 * measured from the current time.
 */
#include "zento/customjson/condition.h"

#include <gtest/gtest.h>

#include "algoutils/jsonpath.h"
#include "support/workdir.h"

namespace zento::customjson {
namespace {

using algoutils::jsonpath::Document;
using algoutils::jsonpath::Value;

// These five items, left empty, follow custom and condition to make the seven that a condition
// text must have.
const std::string kTail = "~toplevelarray:~returnarray:~customattrs:~customarray:~chatgpt:";

// A refused text fails the test but still returns an empty condition, so the remaining cases run.
CustomCondition Parse(const std::string& path, const std::string& list) {
  auto c = ParseCustomCondition("custom:" + path + "~condition:" + list + kTail);
  EXPECT_TRUE(c.ok()) << list;
  return c.ok() ? *c : CustomCondition{};
}

// Documents stay alive for the values read from them.
struct Records {
  std::vector<Document> docs;
  std::vector<Value> values;
  explicit Records(const std::vector<std::string>& texts) {
    // This loop ends before the next one starts, because a growing vector moves its documents and
    // the values are read from them.
    for (const auto& t : texts) docs.push_back(*Document::Parse(t));
    for (const auto& d : docs) values.push_back(d.Root());
  }
};

class ConditionTest : public testsupport::FixedClockTest {
 protected:
  void SetUp() override {
    FixedClockTest::SetUp();
    SetNow(std::chrono::system_clock::from_time_t(1741097109));  // 2025-03-04T14:05:09Z
  }
};

TEST_F(ConditionTest, TextIsRefusedWithoutItsSevenItems) {
  // The first text lacks the chatgpt item, the second has no path after custom, the third has no
  // list after condition, and the last is empty.
  const std::string refused[] = {"custom:a~condition:sum,greaterthan,3~toplevelarray:~returnarray:~customattrs:~customarray:",
                                 "custom~condition:sum,greaterthan,3" + kTail, "custom:a~condition" + kTail, ""};
  for (const std::string& text : refused) {
    auto c = ParseCustomCondition(text);
    ASSERT_FALSE(c.ok()) << text;
    EXPECT_EQ(c.error().text, kConditionRefusal);
  }
  EXPECT_EQ(Parse("component.0.valueQuantity.value", "sum,greaterthan,1").path, "component.#.valueQuantity.value");
  // Only an index key means every element; a key holding a 0 stays as written.
  EXPECT_EQ(Parse("value10.0", "sum,greaterthan,1").path, "value10.#");
  // The flag tells which evaluator applies: a time difference needs several records, a text test
  // needs one.
  EXPECT_TRUE(Parse("v", "timediff_0_minute,greaterthan,5").aggregate);
  EXPECT_FALSE(Parse("v", "containsor,x").aggregate);
}

TEST_F(ConditionTest, AggregatesOverTheWindow) {
  struct Case {
    std::string list;
    std::vector<std::string> records;
    bool met;
    double value;
  };
  // The gaps are 5 and 5 minutes, so the value is 5, and "greaterthan,5" is met because it
  // includes equality. FIN is found in "final", and one such record is enough for fieldcontainsor,
  // while fieldcontainsand fails on "prelim".
  const std::vector<std::string> five_minutes = {R"({"t":"2025-01-01T10:00:00","status":"final"})",
                                                 R"({"t":"2025-01-01T10:05:00","status":"final"})",
                                                 R"({"t":"2025-01-01T10:10:00","status":"prelim"})"};
  // The same date-times as a window of several partitions reads them.
  const std::vector<std::string> partitioned = {five_minutes[2], five_minutes[0], five_minutes[1]};
  // The text "1" counts as a number and "x" is left out, also from the divisor: the sum is 1 + 2 =
  // 3 and the average 3 / 2 = 1.5. A bad limit or an unknown comparison is not met but still
  // reports the sum.
  const std::vector<std::string> sums = {R"({"t":"1"})", R"({"t":"x"})", R"({"t":2})"};
  const Case cases[] = {
      {"timediff_0_minute,greaterthan,5", five_minutes, true, 5},
      {"timediff_0_minute,greaterthan,6", five_minutes, false, 5},
      {"timediff_0_minute,lessthan,5", five_minutes, true, 5},  // "lessthan" includes equality
      {"timediff_0_minute,greaterthan,1,count,greaterthan,3", five_minutes, false, -1},  // two gaps only
      {"timediff_0_minute,greaterthan,1,fieldcontainsor,status,FIN", five_minutes, true, 5},
      {"timediff_0_minute,greaterthan,1,fieldcontainsand,status,final", five_minutes, false, 5},
      {"timediff_0_minute,greaterthan,1,FieldContainsAnd,status,final", five_minutes, true, 5},  // no field test
      {"timediff_0_minute,greaterthan,5", partitioned, true, 5},
      {"sum,greaterthan,3", sums, true, 3},
      {"sum,greaterthan,3.5", sums, false, 3},
      {"avg,equalto,1.5", sums, true, 1.5},
      {"sum,greaterthan,x", sums, false, 3},
      {"sum,above,1", sums, false, 3},
  };
  for (const auto& c : cases) {
    Records r(c.records);
    const AggregateOutcome out = EvaluateAggregate(Parse("t", c.list), r.values);
    EXPECT_EQ(out.met, c.met) << c.list;
    EXPECT_DOUBLE_EQ(out.value, c.value) << c.list;
  }
  // No record has t. A sum of 0 would meet "greaterthan,0", since equality counts, so a window
  // without values has to be refused in its own right.
  Records none({R"({"u":1})"});
  EXPECT_FALSE(EvaluateAggregate(Parse("t", "sum,greaterthan,0"), none.values).met);
}

TEST_F(ConditionTest, PerMessageTests) {
  struct Case {
    std::string list;
    std::string value;  // JSON
    bool matched;
  };
  // equalor ignores case on both sides, unlike containsor. For the age cases, 2025-01-01 lies 62
  // days before the fixed clock, which is over the limit of 30.
  const Case cases[] = {
      {"containsor,Heart", R"("heart rate")", true},
      {"containsor,Heart", R"("Heart rate")", false},  // test values are lowered, the value is not
      {"containsand,rate,heart", R"("heart rate")", true},
      {"containsand,rate,lung", R"("heart rate")", false},
      {"equalor,a,B", R"("A")", true},
      {"equalor,a,B", R"("b")", true},
      {"equalor,a,B", R"("c")", false},
      {"equaland,a,A", R"("a")", true},
      {"greaterthan,5", "7", true},
      {"greaterthan,5", "5", true},
      {"greaterthan,5", R"("x")", false},
      {"greaterthan,x", "7", false},
      {"lessthan,5", "7", false},
      {"equalto,7", R"("7.0")", true},
      {"Equalor,a", R"("a")", false},  // names are compared exactly
      {"equalor,a", "null", false},
      {"dataage_0_day,greaterthan,30", R"("2025-01-01T00:00:00")", true},
      {"dataage_0_day,lessthan,30", R"("2025-01-01T00:00:00")", false},
      {"dataage_0_day,lessthan,30", R"("not a date")", false},
      {"dataage_day,greaterthan,1", R"("2025-01-01T00:00:00")", false},  // refused: two pieces
  };
  for (const auto& c : cases) {
    // The value is spliced in as raw JSON, which is why texts in the table carry their own quotes
    // and numbers and null do not.
    auto doc = Document::Parse(R"({"v":)" + c.value + "}");
    EXPECT_EQ(MatchRecord(Parse("v", c.list), doc->Root()).matched, c.matched) << c.list << " " << c.value;
  }
  // This is exactly two days before the fixed clock, so the age is 2 and its text has two decimals
  // and the unit.
  auto doc = Document::Parse(R"({"v":"2025-03-02T14:05:09"})");
  const RecordMatch age = MatchRecord(Parse("v", "dataage_0_day,greaterthan,1"), doc->Root());
  EXPECT_DOUBLE_EQ(age.computed, 2);
  EXPECT_EQ(age.matched_text, "2.00 in day");
  auto plain = Document::Parse(R"({"v":"x"})");
  // -999 stands for "no number computed", as in a text test.
  EXPECT_EQ(MatchRecord(Parse("v", "equalor,x"), plain->Root()).computed, -999);
}

}  // namespace
}  // namespace zento::customjson
