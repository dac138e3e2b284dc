// The condition result message: the records of its "Payload" keep every
// number's text, and the message around them stays valid JSON in its order.
#include "zento/customjson/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algoutils/json.h"

namespace {

using zento::customjson::BuildConditionMessage;
using zento::customjson::ConditionMessage;

ConditionMessage Aggregate(std::vector<std::string> records) {
  ConditionMessage m;
  m.topic = "out";
  m.sourcetopic = "src";
  m.condition = "custom:v~condition:greaterthan,5";
  m.kafkakey = "KJW-key";
  m.checked_at = "1700000000000000000";
  m.computed = 7.256;
  m.records = std::move(records);
  return m;
}

TEST(ConditionMessage, PayloadRecordsKeepTheirNumbers) {
  const struct {
    std::string record;
    std::string payload;  // the record as it stands in the payload list
  } cases[] = {
      {R"({"dev":89014103211118510720,"v":20.000})", R"({"dev":89014103211118510720,"v":20.000})"},
      {R"({ "a" : -9223372036854775809, "b" : [1e3, -0.0] })", R"({"a":-9223372036854775809,"b":[1e3,-0.0]})"},
      // Beyond the double range no JSON reader here takes it: the record is
      // kept as its text.
      {R"({"a":1e400})", R"("{\"a\":1e400}")"},
      {R"({"s":"x<y","u":"\u00e9"})", "{\"s\":\"x<y\",\"u\":\"\xC3\xA9\"}"},
      // Not JSON: the cleaned text as a string.
      {"{\"broken\":", R"("{\"broken\":")"},
  };
  std::vector<std::string> records;
  std::string expected = R"({"Payload":[)";
  for (const auto& c : cases) {
    records.push_back(c.record);
    expected += (records.size() > 1 ? "," : "") + c.payload;
  }
  expected += R"(],"Computedvalue":7.26,"Payloadcount":5,"Condition":)";
  const std::string text = BuildConditionMessage(Aggregate(records), std::chrono::system_clock::time_point());
  EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
  auto parsed = algoutils::ParseJson(text);
  ASSERT_TRUE(parsed.ok()) << text;
  EXPECT_EQ(parsed->back(), parsed->at("UTCOffset"));
  EXPECT_EQ(parsed->at("Kafkakey"), "KJW-key");

  ConditionMessage one = Aggregate({});
  one.records.reset();
  one.record = R"({"dev":89014103211118510720})";
  const std::string single = BuildConditionMessage(one, std::chrono::system_clock::time_point());
  EXPECT_EQ(single.rfind(R"({"Payload":"{\"dev\":89014103211118510720}","Computedvalue")", 0), 0u) << single;
}

}  // namespace
