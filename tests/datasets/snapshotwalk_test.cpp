// The snapshot walk's own reading of an envelope: which texts it takes for a
// JSON object (the same as the JSON library), and the value text it gives
// for each kind of value, escapes and repeated members.
#include "datasets/snapshotwalk.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "datasets/trainingenvelopes.h"

namespace {

using namespace trainingtest;
using datasets::RecordLayout;
using datasets::SnapshotWalk;

// No verdict is written down: each text goes through both parsers and the two must agree. The last
// entries put good and bad syntax deep among the records, where a mistake still has to make the
// whole parse fail.
TEST(SnapshotWalkTest, AcceptsWhatTheJsonLibraryReadsAsAnObject) {
  using namespace std::string_literals;
  const std::string record = R"({"Topic":"a","hyperprediction":1})";
  // The s suffix keeps the zero byte and what follows it; without it "{}\0junk" would be tested as
  // plain "{}". The 1 with 320 zeros is a whole number beyond the double range, which ends near
  // 1.8e308, while 1e-400 is merely too small.
  const std::vector<std::string> texts = {
      "{}", " \t\r\n{ } \n", "", " ", "[]", "1", R"("x")", "null", "{", "}", "{}}", "{} {}",
      "\xEF\xBB\xBF{}", "\xEF\xBB{}", " \xEF\xBB\xBF{}", "{}\0junk"s, "{\0}"s, "{}x",
      R"({"a":1,})", R"({"a":[1,]})", R"({"a" 1})", R"({a:1})", R"({'a':1})", R"({"a":1 "b":2})",
      R"({"a":[1 2]})", R"({"a":{"b":[{}]}})", R"({"a":[[[[[[[]]]]]]]})", R"({"a":[[[[[[[]]]]]])",
      R"({"a":0})", R"({"a":-0})", R"({"a":01})", R"({"a":-})", R"({"a":1.})", R"({"a":.5})",
      R"({"a":+1})", R"({"a":1e})", R"({"a":1e+})", R"({"a":1E-2})", R"({"a":1.5e3})",
      R"({"a":1e400})", R"({"a":-1e400})", R"({"a":1e-400})", R"({"a":0x10})", R"({"a":NaN})",
      "{\"a\":1" + std::string(320, '0') + "}", "{\"a\":0." + std::string(400, '0') + "1}",
      R"({"a":18446744073709551616})", R"({"a":tru})", R"({"a":true})", R"({"a":nulls})",
      R"({"a":"\u00e9\ud83d\ude00"})", R"({"a":"\ud83d"})", R"({"a":"\ude00"})",
      R"({"a":"\ud83d\u0041"})", R"({"a":"\u12"})", R"({"a":"\x41"})", R"({"a":"\/\b\f\n\r\t\"\\"})",
      "{\"a\":\"\t\"}", "{\"a\":\"\x7F\"}", "{\"a\":\"\xC3\xA9\"}", "{\"a\":\"\xC0\x80\"}",
      "{\"a\":\"\xED\xA0\x80\"}", "{\"a\":\"\xF4\x8F\xBF\xBF\"}", "{\"a\":\"\xF4\x90\x80\x80\"}",
      "{\"a\":\"\xE0\x9F\xBF\"}", "{\"a\":\"\xC3\"}", "{\"a\":\"\x80\"}", "{\"\xFF\":1}",
      R"({"a":"unterminated})",
      R"({"TopicReads":{"s":[{"StreamTopicDetails":{"TopicReads":[)" + record + "]}}]}}",
      R"({"TopicReads":{"s":[{"StreamTopicDetails":{"TopicReads":[)" + record + "]}}]}",
      R"({"TopicReads":{"s":[{"StreamTopicDetails":{"TopicReads":[{"Topic":"a",}]}}]}})",
      R"({"TopicReads":{"s":[{"StreamTopicDetails":{"TopicReads":[{"Row":[{"Topic":1e999}]}]}}]}})",
  };
  for (const std::string& text : texts) {
    // The service's reading of outside JSON: a zero byte makes a text invalid.
    auto parsed = algoutils::ParseJson<nlohmann::json>(text);
    // Valid JSON is not enough: "[]", "1" and "null" can be parsed but are not objects, so the
    // walk has to refuse them.
    const bool object = parsed.ok() && parsed->is_object();
    EXPECT_EQ(SnapshotWalk::Parse(text).ok(), object) << testing::PrintToString(text);
  }
}

// Collects the texts for `name` in the order the walk reports them. A refused envelope gives an
// empty list but also records a failure, so a case that wants no values cannot pass that way.
std::vector<std::string> Values(const std::string& envelope, const std::string& name,
                                RecordLayout layout = RecordLayout::kPlain) {
  auto walk = SnapshotWalk::Parse(envelope);
  EXPECT_TRUE(walk.ok()) << envelope;
  std::vector<std::string> out;
  if (walk.ok()) {
    walk->ForEachValue(name, layout, [&](std::string_view text, bool) { out.emplace_back(text); });
  }
  return out;
}

// Strings are unescaped and lose their quotes. Other values are written anew: 12.50 gives 12.5,
// 1E2 gives 100, and an object's members come out sorted. Whole numbers keep every digit, even one
// past 18446744073709551615, the largest unsigned 64-bit value. The anomaly dataset differs here,
// as it keeps 20.000 and 1e3 as spelled.
TEST(SnapshotWalkTest, ValueTextOfEachKind) {
  struct Case {
    const char* value;  // JSON text of "hyperprediction"
    const char* text;
  } cases[] = {
      {R"("12.50")", "12.50"},
      {R"("a\"b\\c\u00e9\ud83d\ude00")", "a\"b\\c\u00e9\U0001F600"},
      {"12.50", "12.5"},
      {"1E2", "100"},
      {"-0", "0"},
      {"-0.0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709551616"},
      // Whole numbers beyond 64 bits stay as written: no double in between.
      {"-9223372036854775809", "-9223372036854775809"},
      {"89014103211118510720", "89014103211118510720"},
      {"1e-7", "1e-07"},
      {"true", "true"},
      {"null", ""},
      {R"({"b":1,"a":[1.50,"x"]})", R"({"a":[1.5,"x"],"b":1})"},
  };
  for (const auto& c : cases) {
    const std::string envelope = OneSnapshot({Stream({Rec("v", c.value)})});
    // The one-element list matters for null, which has to give one empty text rather than no
    // value.
    EXPECT_EQ(Values(envelope, "v"), std::vector<std::string>{c.text}) << c.value;
  }
  // A record without a value gives an empty text.
  EXPECT_EQ(Values(OneSnapshot({Stream({R"({"Topic":"v"})"})}), "v"), std::vector<std::string>{""});
}

// A repeated member replaces the earlier one at every level tried here, so a value is not final
// when it is read: a later "Topic" can turn its record away, and a later "TopicReads" can drop the
// whole list.
TEST(SnapshotWalkTest, NamesAndRepeatedMembers) {
  const std::string a = Stream({Rec("a", "1")});
  struct Case {
    const char* name;
    std::string envelope;
    std::vector<std::string> want;  // values of "a"
  } cases[] = {
      {"an escaped name matches", OneSnapshot({Stream({Rec("\\u0061", "1")})}), {"1"}},
      {"a record's last Topic counts",
       OneSnapshot({Stream({R"({"Topic":"a","hyperprediction":1,"Topic":"b"})",
                            R"({"Topic":"b","hyperprediction":2,"Topic":"a"})"})}),
       {"2"}},
      {"a record's last value counts",
       OneSnapshot({Stream({R"({"Topic":"a","hyperprediction":1,"hyperprediction":"x"})"})}),
       {"x"}},
      {"a Topic that is not a string matches nothing",
       OneSnapshot({Stream({R"({"Topic":["a"],"hyperprediction":1})", Rec("a", "2")})}), {"2"}},
      {"a stream of several names", OneSnapshot({Stream({Rec("b", "1"), Rec("a", "2"), Rec("b", "3")})}),
       {"2"}},
      {"records and streams that are not objects hold nothing",
       OneSnapshot({"[1]", "null", Stream({"7", R"(["a"])", Rec("a", "3")})}), {"3"}},
      {"a snapshot named twice keeps its last",
       R"({"TopicReads":{"s":[)" + a + R"(],"s":[)" + Stream({Rec("a", "2")}) + "]}}", {"2"}},
      {"TopicReads twice keeps its last",
       R"({"TopicReads":{"s":[)" + a + R"(]},"TopicReads":{"t":[)" + Stream({Rec("a", "2")}) + "]}}",
       {"2"}},
      {"stream details twice keep their last",
       R"({"TopicReads":{"s":[{"StreamTopicDetails":{"TopicReads":[)" + Rec("a", "1") +
           R"(]},"StreamTopicDetails":{"TopicReads":[)" + Rec("a", "2") + "]}}]}}",
       {"2"}},
      {"records that are not a list hold nothing",
       R"({"TopicReads":{"s":[{"StreamTopicDetails":{"TopicReads":[)" + Rec("a", "1") +
           R"(],"TopicReads":{}}}]}})",
       {}},
      {"snapshot names in byte order, escapes resolved",
       R"({"TopicReads":{"\u00e9":[)" + Stream({Rec("a", "3")}) + R"(],"z":[)" +
           Stream({Rec("a", "2")}) + R"(],"Z":[)" + a + "]}}",
       {"1", "2", "3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Values(c.envelope, "a"), c.want) << c.name;
}

// The callback runs once for each of the four records, matched or not. The first list starts with
// a quote but ends in null, so it keeps its quotes; the last has one at both ends, so "y","z"
// loses the outer pair. A "Row" that is not a list counts as unmatched.
TEST(SnapshotWalkTest, ArrayEnvelopeRowsAndIdentifiers) {
  // Several rows of the name give their values as one list, strings quoted
  // (the outer quotes go only when both ends have one); an envelope without
  // the name gives an unmatched empty text.
  const std::string envelope = OneSnapshot({Stream({
      ArrayRec({Rec("a", R"("x")", "row-1"), Rec("a", "2.50"), Rec("a", "null")}, "env"),
      ArrayRec({Rec("b", "1")}),
      R"({"Topic":"_array_","Row":{}})",
      ArrayRec({Rec("a", R"("y")"), Rec("a", R"("z")")}),
  })});
  auto walk = SnapshotWalk::Parse(envelope);
  ASSERT_TRUE(walk.ok());
  std::vector<std::pair<std::string, bool>> seen;
  std::string identifier;
  walk->ForEachFirstFound(
      "a", RecordLayout::kArray,
      [&](std::string_view text, bool matched) { seen.emplace_back(text, matched); }, &identifier);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {R"("x",2.5,null)", true}, {"", false}, {"", false}, {R"(y","z)", true}}));
  // The identifier comes from the matching row, not from the enclosing record's "env", and the
  // later match without one does not clear it.
  EXPECT_EQ(identifier, "row-1");
}

}  // namespace
