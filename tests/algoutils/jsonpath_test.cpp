// The JSON path reader: a table of paths over one document (keys, indexes,
// counts, projections, queries and their nesting), malformed paths and
// documents, walks, and the JSON criteria join item.
#include "algoutils/jsonpath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "algoutils/jsoncriteria.h"
#include "algoutils/textsplit.h"

namespace {
using namespace algoutils;
using jsonpath::Document;
using jsonpath::Kind;

const char* kDoc = R"({
  "a": [{"b": 1, "c": "x"}, {"b": 2}, {"c": "y"}],
  "name": "pump \"7\"", "n": 7.0, "big": 1700000000123456789, "neg": -3,
  "t": true, "f": false, "z": null, "e": "",
  "o": {"k": [1, 2, 3], "0": "zero"},
  "StreamTopicDetails": {"TopicReads": [
    {"Topic": "pump", "v": 1, "dev": {"id": "d1"}},
    {"Topic": "pump2", "v": 2, "dev": {"id": "d2"}},
    {"Topic": "pump", "v": 3, "dev": {"id": "d1"}},
    {"Topic": 7.0, "v": 4, "ok": true},
    {"Topic": "valve", "v": 5, "ok": false, "tags": [{"k": "x"}, {"k": "y"}], "z": null},
    "a bare text", 12
  ]},
  "nested": [{"items": [{"id": 1, "s": "on"}, {"id": 2, "s": "off"}]},
             {"items": [{"id": 3, "s": "on"}]}]
})";

#define READS "StreamTopicDetails.TopicReads."

struct PathCase {
  const char* path;
  Kind kind;
  const char* text;
};

TEST(JsonPath, PathTable) {
  auto doc = Document::Parse(kDoc);
  ASSERT_TRUE(doc.ok());
  const PathCase cases[] = {
      // keys and indexes
      {"a.0.b", Kind::kNumber, "1"},
      {"a.1.b", Kind::kNumber, "2"},
      {"a.3", Kind::kMissing, ""},
      {"name", Kind::kString, "pump \"7\""},
      {"n", Kind::kNumber, "7.0"},
      {"big", Kind::kNumber, "1700000000123456789"},  // exact beyond 2^53
      {"neg", Kind::kNumber, "-3"},
      {"t", Kind::kTrue, "true"},
      {"f", Kind::kFalse, "false"},
      {"z", Kind::kNull, ""},
      {"e", Kind::kString, ""},
      {"o", Kind::kJson, R"({"k":[1,2,3],"0":"zero"})"},  // document order kept
      {"o.0", Kind::kString, "zero"},                      // digits name a member of an object
      {"o.k.2", Kind::kNumber, "3"},
      {"nope", Kind::kMissing, ""},
      {"name.0", Kind::kMissing, ""},
      // counts and projections
      {"a.#", Kind::kNumber, "3"},
      {"a.#.b", Kind::kJson, "[1,2]"},
      {"a.#.c", Kind::kJson, R"(["x","y"])"},
      {"a.#.b.#", Kind::kJson, "[]"},
      {"o.#", Kind::kMissing, ""},
      {READS "#.Topic", Kind::kJson, R"(["pump","pump2","pump",7.0,"valve"])"},
      {READS "#.z", Kind::kJson, "[]"},  // null finds nothing
      {"nested.#.items.#.id", Kind::kJson, "[[1,2],[3]]"},
      // queries
      {READS "#(Topic==\"pump\")#.v", Kind::kJson, "[1,3]"},
      {READS "#(Topic==\"pump\").v", Kind::kNumber, "1"},
      {READS "#(Topic==\"pump\")", Kind::kJson, R"({"Topic":"pump","v":1,"dev":{"id":"d1"}})"},
      {READS "#(Topic%\"pu*\")#.v", Kind::kJson, "[1,2,3]"},
      {READS "#(Topic%\"p?mp\")#.v", Kind::kJson, "[1,3]"},
      {READS "#(Topic==\"7\")#.v", Kind::kJson, "[4]"},  // the number 7.0
      {READS "#(Topic==\"7.0\").v", Kind::kNumber, "4"},
      {READS "#(Topic%\"7*\")", Kind::kMissing, ""},      // patterns select strings only
      {READS "#(Topic==\"nothing\")#", Kind::kMissing, ""},
      {READS "#(Topic==\"nothing\")", Kind::kMissing, ""},
      {READS "#(ok==\"true\").v", Kind::kNumber, "4"},
      {READS "#(ok==\"false\")#.v", Kind::kJson, "[5]"},
      {READS "#(z==\"\")", Kind::kMissing, ""},  // null never matches
      {READS "#(z==\"null\")", Kind::kMissing, ""},
      {READS "#(dev.id==\"d1\")#.v", Kind::kJson, "[1,3]"},
      {READS "#( dev.id == \"d2\" ).v", Kind::kNumber, "2"},
      {READS "#(v==\"3\")#.dev.id", Kind::kJson, R"(["d1"])"},
      {READS "#(Topic==\"valve\").tags.#.k", Kind::kJson, R"(["x","y"])"},
      {READS "#(Topic==\"valve\").tags.#(k==\"y\").k", Kind::kString, "y"},
      {READS "#(Topic==\"pump\")#.#", Kind::kJson, "[]"},  // records are not lists
      {"nested.#.items.#(s==\"on\")#.id", Kind::kJson, "[[1],[3]]"},
      {"nested.#(items.#(s==\"off\").id==\"2\").items.0.id", Kind::kNumber, "1"},
      {"nested.#(items.#==\"1\").items.0.id", Kind::kNumber, "3"},
      {"o.#(k==\"1\")", Kind::kMissing, ""},  // a query needs a list
  };
  for (const auto& c : cases) {
    jsonpath::Value v = doc->Get(c.path);
    EXPECT_EQ(v.kind(), c.kind) << c.path;
    EXPECT_EQ(v.Text(), c.text) << c.path;
  }
}

// Numbers read back exactly as the document writes them, wherever they end up:
// alone, in a projection, inside an object's text.
TEST(JsonPath, NumbersKeepTheirText) {
  struct Case {
    const char* doc;
    const char* path;
    const char* text;
    double number;
  } cases[] = {
      {R"({"a":1.50})", "a", "1.50", 1.5},
      {R"({"a":1e3})", "a", "1e3", 1000},
      {R"({"a":1E+2})", "a", "1E+2", 100},
      {R"({"a":-0})", "a", "-0", 0},
      {R"({"a":-0.0})", "a", "-0.0", 0},
      {R"({"a":0.1})", "a", "0.1", 0.1},
      {R"({"a":1e-400})", "a", "1e-400", 0},
      {R"({"a":123456789012345678901234567890})", "a", "123456789012345678901234567890", 1.2345678901234568e29},
      {R"({"a":[1.50,2E1,3]})", "a.#", "3", 3},
      {R"({"a":[{"v":1.50},{"v":2E1}]})", "a.#.v", "[1.50,2E1]", 0},
      {R"({"a":{"x":1.50,"y":[1E+2,-0]}})", "a", R"({"x":1.50,"y":[1E+2,-0]})", 0},
      // "-0" beside zeros, dates and at the very end of the text
      {R"({"d":"2026-03-01","a":[0,-0 ,0,-0]})", "a", "[0,-0,0,-0]", 0},
      // names ending in "-0" beside numbers that are and are not -0
      {R"({"s":"plant-0","a":[0,-0]})", "a", "[0,-0]", 0},
      {R"({"s":"plant-0","a":0})", "a", "0", 0},
      {"{\"s\":\"x\",\"a\":\n-0}", "a", "-0", 0},
      {R"({"a":18446744073709551615,"b":-9223372036854775808})", "a", "18446744073709551615", 18446744073709551615.0},
      {R"({"a":18446744073709551615,"b":-9223372036854775808})", "b", "-9223372036854775808", -9223372036854775808.0},
      // strings inside an object's text are written as the JSON writer writes them
      {R"({"o":{"k":"\u00e9\n<"}})", "o", "{\"k\":\"\xC3\xA9\\n<\"}", 0},
  };
  for (const auto& c : cases) {
    jsonpath::Value v = jsonpath::Get(c.doc, c.path);
    EXPECT_EQ(v.Text(), c.text) << c.doc;
    EXPECT_EQ(v.Number(), c.number) << c.doc;
  }
  // A whole document that is one number, ending with the text or not.
  for (const char* text : {"-0", " -0 ", "0", "-10", "1.50"}) {
    auto doc = Document::Parse(text);
    ASSERT_TRUE(doc.ok()) << text;
    EXPECT_EQ(doc->Root().Text(), algoutils::TrimBlanks(text)) << text;
  }
}

// Ids longer than any machine integer: two devices stay two, and a query
// finds exactly one of them.
TEST(JsonPath, LongIdsStayDistinct) {
  auto doc = Document::Parse(R"({"r":[{"iccid":89014103211118510720,"n":1},)"
                             R"({"iccid":89014103211118510721,"n":2}]})");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->Get("r.0.iccid").Text(), "89014103211118510720");
  EXPECT_EQ(doc->Get("r.1.iccid").Text(), "89014103211118510721");
  EXPECT_EQ(doc->Get("r.#.iccid").Text(), "[89014103211118510720,89014103211118510721]");
  const struct {
    const char* path;
    const char* text;
  } queries[] = {
      {R"(r.#(iccid=="89014103211118510721")#.n)", "[2]"},
      {R"(r.#(iccid=="89014103211118510720").n)", "1"},
      {R"(r.#(iccid=="089014103211118510720").n)", "1"},  // read as a decimal number
      {R"(r.#(iccid=="89014103211118510722").n)", ""},
      {R"(r.#(n=="2.0").n)", "2"},
      {R"(r.#(n=="+2").n)", "2"},
  };
  for (const auto& q : queries) EXPECT_EQ(doc->Get(q.path).Text(), q.text) << q.path;
}

TEST(JsonPath, MalformedPathsFindNothing) {
  auto doc = Document::Parse(kDoc);
  ASSERT_TRUE(doc.ok());
  for (const char* path : {"", ".", "a.", ".a", "a..b", "a.#.", "a.#(b==1)", "a.#(b==\"1\"", "a.#(==\"1\")",
                           "a.#(b==\"1\")x", "a.#(b=\"1\")", "a.#(b==\"1\"\")", "a.99999999999999999999",
                           "a.-1", "a.#(b==\"1\")#.", ")", "#(", "#()"}) {
    jsonpath::Value v = doc->Get(path);
    EXPECT_FALSE(v.exists()) << path;
    EXPECT_TRUE(v.FindsNothing()) << path;
  }
  // Long and deeply nested paths end without exhausting the stack.
  std::string projections, keys = "a";
  for (int i = 0; i < 5000; ++i) projections += "#.";
  for (int i = 0; i < 50000; ++i) keys += ".a";
  std::string nested_lists = std::string(300, '[') + std::string(300, ']');
  EXPECT_EQ(Document::Parse(nested_lists)->Get(projections + "x").kind(), Kind::kJson);
  EXPECT_FALSE(Document::Parse(kDoc)->Get(keys).exists());
}

TEST(JsonPath, RootListsAndEscapedQueryTexts) {
  auto list = Document::Parse(R"([{"k":"a\"b","v":1},{"k":"c\\d","v":2},{"k":"x.y)z","v":3}])");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->Get("#").Text(), "3");
  EXPECT_EQ(list->Get("#.v").Text(), "[1,2,3]");
  EXPECT_EQ(list->Get("1.v").Text(), "2");
  EXPECT_EQ(list->Get(R"(#(k=="a\"b").v)").Text(), "1");
  EXPECT_EQ(list->Get(R"(#(k=="c\\d").v)").Text(), "2");
  EXPECT_EQ(list->Get(R"(#(k=="x.y)z").v)").Text(), "3");  // "." and ")" inside the text
  EXPECT_EQ(list->Get(R"(#(k%"*)*").v)").Text(), "3");
}

TEST(JsonPath, DocumentsParseOnceAndStayValid) {
  EXPECT_FALSE(Document::Parse("{").ok());
  EXPECT_FALSE(Document::Parse("").ok());
  EXPECT_FALSE(Document::Parse("{\"a\":1}x").ok());
  EXPECT_FALSE(Document::Parse("[\"\xff\"]").ok());  // invalid UTF-8
  EXPECT_FALSE(jsonpath::Get("{", "a").exists());
  EXPECT_TRUE(jsonpath::Valid("[1,2]"));
  EXPECT_FALSE(jsonpath::Valid(""));
  EXPECT_FALSE(jsonpath::Valid("{'a':1}"));
  // What JSON allows, and what must not get through in an escape or a number.
  const struct {
    std::string text;
    bool valid;
  } texts[] = {
      {"\xEF\xBB\xBF{\"a\":1}", true},  // a byte order mark
      {R"(["\ud83d\ude00"])", true},    // an escaped surrogate pair
      {R"(["\udc00"])", false},          // a low surrogate alone
      {R"(["\ud800"])", false},
      {R"({"\udc00":1})", false},
      {"[1.8e308]", false},  // beyond the double range
      {"[1e400]", false},
      {"[" + std::string(309, '9') + "]", false},
      {std::string("[1]\0", 4), false},
      {"[1,]", false},
      {"[01]", false},
      {"[1.]", false},
      {"[NaN]", false},
      {"[\"\t\"]", false},  // a raw control character in a string
      {"[\"\x19\"]", false},
      {"[\"0123456789abcdefghij\x1e\"]", false},  // far enough into the string to be scanned in blocks
      {"{\"k\x1f\":1}", false},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(jsonpath::Valid(t.text), t.valid) << t.text;
    EXPECT_EQ(Document::Parse(t.text).ok(), t.valid) << t.text;
  }
  // A member named twice keeps its first place and its last value.
  EXPECT_EQ(Document::Parse(R"({"a":1,"b":2,"a":{"c":3}})")->Root().Text(), R"({"a":{"c":3},"b":2})");

  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_FALSE(Document::Parse(deep).ok());  // refused, not a stack overflow
  EXPECT_TRUE(Document::Parse(std::string(500, '[') + std::string(500, ']')).ok());

  // A result keeps its document alive.
  jsonpath::Value v = jsonpath::Get(kDoc, READS "#(Topic==\"pump\")#");
  jsonpath::Value first = v.At(0);
  EXPECT_EQ(first.Get("dev.id").Text(), "d1");
  EXPECT_EQ(v.Size(), 2u);
  EXPECT_EQ(v.Get("#.v").Text(), "[1,3]");  // paths read on a selected list
  EXPECT_EQ(v.Get("1.v").Text(), "3");
}

// Documents put together from parts: the same values as the text they stand
// for; a part still read elsewhere stays whole; one bad text fails the list.
TEST(JsonPath, AssembledDocuments) {
  auto list = Document::ParseList({R"({"v":1.50,"s":"x"})", " -0 ", R"([1,{"k":null}])"});
  ASSERT_TRUE(list.ok());
  auto name = Document::Parse(R"("pump")");
  ASSERT_TRUE(name.ok());
  const jsonpath::Value held = name->Root();  // keeps the part shared
  std::vector<std::pair<std::string, Document>> members;
  members.emplace_back("name", *name);
  members.emplace_back("reads", std::move(*list));
  const Document doc = Document::Object(std::move(members));
  EXPECT_EQ(doc.Root().Raw(), R"({"name":"pump","reads":[{"v":1.50,"s":"x"},-0,[1,{"k":null}]]})");
  EXPECT_EQ(held.Text(), "pump");
  EXPECT_EQ(name->Root().Text(), "pump");
  EXPECT_EQ(Document::List({doc, Document()}).Get("0.reads.2.1.k").kind(), jsonpath::Kind::kNull);
  EXPECT_EQ(Document::ParseList({}).value().Root().Raw(), "[]");

  EXPECT_FALSE(Document::ParseList({"1", "{", "2"}).ok());
  EXPECT_FALSE(Document::ParseList({"1", std::string(600, '[') + std::string(600, ']')}).ok());

  const std::string deep = std::string(600, '[') + std::string(600, ']');
  EXPECT_EQ(Document::ParseList({"1", deep}).error().text, "JSON nested too deeply");
  EXPECT_EQ(Document::ParseList({"1", "{"}).error().text, "invalid JSON");

  // Lists joined keep their order and leave out what is not a list.
  std::vector<Document> lists;
  lists.push_back(*Document::ParseList({"1", "2"}));
  lists.push_back(*Document::Parse(R"({"a":[9]})"));
  lists.push_back(*Document::ParseList({}));
  lists.push_back(*Document::Parse(R"(["x",[3]])"));
  EXPECT_EQ(Document::JoinLists(std::move(lists)).Root().Raw(), R"([1,2,"x",[3]])");
}

// What each parsed value holds: escapes decoded, members named twice,
// blanks, empty containers, the nesting limit and its error.
TEST(JsonPath, ParsedValues) {
  const struct {
    std::string text;
    const char* path;
    std::string value;  // Text() of the value at the path
  } cases[] = {
      {R"({"s":"q\"b\\s\/\b\f\n\r\t\u00e9\u20ac\u0000e"})", "s",
       std::string("q\"b\\s/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\0e", 18)},
      {R"({"s":"\ud83d\ude00"})", "s", "\xF0\x9F\x98\x80"},
      {"{\"s\":\"\xC3\xA9\xF0\x9F\x98\x80\"}", "s", "\xC3\xA9\xF0\x9F\x98\x80"},
      {R"({"a":{"x":1},"b":2,"a":{"y":[1,{"a":1,"b":0,"a":2}]}})", "a", R"({"y":[1,{"a":2,"b":0}]})"},
      {" \t\r\n{ \"a\" : [ 1 , true , false , null ] , \"b\" : { } } \n", "a", "[1,true,false,null]"},
      {R"([[],{},[{}],{"":[]}])", "3", R"({"":[]})"},
      {R"([[],{},[{}],{"":[]}])", "2", "[{}]"},
      {"\xEF\xBB\xBF[0.5]", "0", "0.5"},
      {R"({"n":[-1.25e-3,1E+2,0,-0,12345678901234567890123]})", "n", "[-1.25e-3,1E+2,0,-0,12345678901234567890123]"},
  };
  for (const auto& c : cases) {
    auto doc = Document::Parse(c.text);
    ASSERT_TRUE(doc.ok()) << c.text;
    EXPECT_EQ(doc->Get(c.path).Text(), c.value) << c.text;
  }
  EXPECT_EQ(Document::Parse(cases[3].text)->Root().Raw(), R"({"a":{"y":[1,{"a":2,"b":0}]},"b":2})");
  // Up to 512 levels; one more is refused as too deep.
  for (const auto* open : {"[", "{\"k\":"}) {
    std::string ok, deep;
    for (int i = 0; i < 512; ++i) ok += open;
    deep = ok + open;
    const std::string close = *open == '[' ? "]" : "}";
    std::string closed_ok = ok + "1", closed_deep = deep + "1";
    for (int i = 0; i < 512; ++i) closed_ok += close;
    for (int i = 0; i < 513; ++i) closed_deep += close;
    EXPECT_TRUE(Document::Parse(closed_ok).ok()) << open;
    auto refused = Document::Parse(closed_deep);
    ASSERT_FALSE(refused.ok()) << open;
    EXPECT_EQ(refused.error().text, "JSON nested too deeply");
  }
}

// An all-matches query over a list long enough to be tested side by side
// keeps the list's order and the query's rules.
TEST(JsonPath, LongListQueries) {
  std::string text = "[";
  for (int i = 0; i < 10000; ++i) {
    if (i > 0) text += ',';
    text += i % 1000 == 999 ? "\"plain\"" : "{\"k\":" + std::to_string(i % 3) + ",\"i\":" + std::to_string(i) + "}";
  }
  text += "]";
  auto doc = Document::Parse(text);
  ASSERT_TRUE(doc.ok());
  const jsonpath::Value hits = doc->Get("#(k==\"2\")#.i");
  ASSERT_EQ(hits.Size(), 3330u);  // every third, but for the texts among them
  std::vector<int64_t> order;
  hits.ForEach([&](const jsonpath::Value& v) { order.push_back(static_cast<int64_t>(v.Number())); });
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(order.front(), 2);
  EXPECT_FALSE(doc->Get("#(k==\"7\")#").exists());
}

TEST(JsonPath, WalksInOrder) {
  auto doc = Document::Parse(R"({"z":1,"a":[true,null,"s",{"q":2}],"m":"t"})");
  ASSERT_TRUE(doc.ok());
  std::vector<std::string> keys;
  doc->Root().ForEachMember([&](std::string_view k, const jsonpath::Value&) { keys.emplace_back(k); });
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  std::vector<Kind> kinds;
  doc->Get("a").ForEach([&](const jsonpath::Value& e) { kinds.push_back(e.kind()); });
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kTrue, Kind::kNull, Kind::kString, Kind::kJson}));
  EXPECT_EQ(doc->Get("a").Elements().size(), 4u);
  EXPECT_EQ(doc->Get("a.#.q").Elements().at(0).Number(), 2);
  EXPECT_TRUE(doc->Get("m").Elements().empty());
  EXPECT_EQ(doc->Get("a.2").Raw(), "\"s\"");
  EXPECT_EQ(doc->Get("a.#").Number(), 4);
}

TEST(JsonPath, Patterns) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"pump2", "pu*", true}, {"pump", "pump", true}, {"pump", "pum", false}, {"", "*", true},
      {"", "?", false},       {"abc", "a?c", true},   {"abc", "a*d", false},  {"aaa", "a*a*a", true},
      {"h\xC3\xA9llo", "h?llo", true},  // one character of two bytes
      {"abcabd", "*abd", true}, {"x", "**", true},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonpath::MatchPattern(c.text, c.pattern), c.match) << c.pattern;
}

TEST(JsonCriteria, JoinItem) {
  struct Case {
    const char* criteria;
    std::vector<std::string> paths;
  } cases[] = {
      {"uid=id,filter:allrecords~subtopics=kind~values=v~identifiers=name~datetime=ts~msgid=id~"
       "joinidentifiers=site,zone",
       {"site", "zone"}},
      {"uid=id~JoinIdentifiers=site", {"site"}},
      {"uid=id~site=joinidentifiers", {"joinidentifiers"}},
      {"uid=id~values=v", {}},
      {"uid=id~joinidentifiers", {}},  // no "=": no paths
      {"joinidentifiers= a ,b=c~joinidentifiers=x", {" a ", "b"}},  // first item wins, untrimmed
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPaths(JsonCriteriaItems(c.criteria)), c.paths) << c.criteria;
  EXPECT_EQ(JsonCriteriaItems("a~~b").size(), 3u);
}

}  // namespace
