#include "zento/customjson/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algoutils/topicids.h"
#include "streamreader/envelope.h"

namespace zento::customjson {
namespace {

TEST(Window, RecordListsAreCutBetweenRecords) {
  struct Case {
    std::string list;
    std::vector<std::string> records;
  } cases[] = {
      {"", {}},
      {" \n", {}},
      {R"({"a":1},)", {R"({"a":1})"}},
      {R"({"a":"x,y"},{"b":[1,{"c":","}]},)", {R"({"a":"x,y"})", R"({"b":[1,{"c":","}]})"}},
      // escaped quotes, and a backslash that ends a string
      {R"({"a":"q\",{"},{"b":"\\"},{"c":"\\\"},"})", {R"({"a":"q\",{"})", R"({"b":"\\"})", R"({"c":"\\\"},"})"}},
      {R"([1,2],"s,t",3,)", {"[1,2]", R"("s,t")", "3"}},
      // a string that never closes keeps the rest: it fails to parse
      {R"({"a":"x,{"b":1},)", {R"({"a":"x,{"b":1})"}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> got = SplitRecords(c.list);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.records) << c.list;
  }
}

// The document is the one the envelope text parses to, streams and records
// in order; a record that is not JSON fails the window.
TEST(Window, ParsedAsTheEnvelopeWouldBe) {
  auto streams = [] {
    return std::vector<streamreader::sname>{
        {"t1", 7, R"({"v":1.50,"s":"a,b","n":-0},{"v":[2,3],"o":{"k":"\u00e9"}},)", 2},
        {"t\"2", 0, "", 1},
        {"t3", 12345678901234567, R"({"id":123456789012345678901},)", 1}};
  };
  auto parsed = ParseWindow(streams());
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  auto whole = algoutils::jsonpath::Document::Parse(
      algoutils::PreprocessDocument(streamreader::BuildStreamEnvelope(streams())));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(parsed->Root().Raw(), whole->Root().Raw());
  EXPECT_EQ(parsed->Get("Preprocessdata.0.StreamTopicDetails.TopicReads.1.v.1").Text(), "3");

  const std::string bad[] = {R"({"v":1},{"v":},)", R"({"v":1}{"w":2},)", std::string("{\"v\":\"\0\"},", 10)};
  for (const auto& records : bad) {
    std::vector<streamreader::sname> s = streams();
    s[1].jsonb = records;
    EXPECT_FALSE(ParseWindow(s).ok()) << records;
  }
}

// Parsed part by part while read, in whatever order the parts come: the
// document the whole lists give; a bad record in any part fails the window.
TEST(Window, PartsParsedWhileReadMakeTheSameWindow) {
  const std::vector<std::vector<std::string>> lists = {
      {R"({"v":1.50,"s":"a,b"},{"v":[2]},)", R"({"n":-0},)", R"({"o":{"k":"\u00e9"}},)"},
      {},
      {R"(7,"x",)"}};
  std::vector<streamreader::StreamParts> streams;
  std::vector<streamreader::sname> whole;
  for (size_t task = 0; task < lists.size(); ++task) {
    streamreader::StreamParts s{{"t" + std::to_string(task), static_cast<int64_t>(task), "", 1}, task, {}};
    // The parts are listed last to first.
    for (size_t part = lists[task].size(); part-- > 0;) {
      s.parts.push_back(part);
      s.result.jsonb += lists[task][part];
    }
    whole.push_back(s.result);
    streams.push_back(std::move(s));
  }
  auto expected = ParseWindow(whole);
  ASSERT_TRUE(expected.ok());
  PartsParser parser;
  for (size_t task = 0; task < lists.size(); ++task) {
    for (size_t part = 0; part < lists[task].size(); ++part) parser.Take(task, part, lists[task][part]);
  }
  auto got = parser.Window(streams);
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->Root().Raw(), expected->Root().Raw());

  PartsParser bad;
  bad.Take(0, 0, lists[0][0]);
  bad.Take(0, 1, R"({"n":},)");
  EXPECT_FALSE(bad.Window(streams).ok());
  PartsParser missing;  // a listed part that never came
  missing.Take(2, 0, lists[2][0]);
  EXPECT_FALSE(missing.Window(streams).ok());
}

}  // namespace
}  // namespace zento::customjson
