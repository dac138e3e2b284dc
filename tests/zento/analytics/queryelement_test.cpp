// The compact stream pieces: the fast reader of one envelope object must
// give what the joined document gives, or leave the text to it; and the
// conditions over a compact window must count what they count over the full
// records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/topicids.h"
#include "support/workdir.h"
#include "zento/analytics/queryeval.h"
#include "zento/analytics/queryfilter.h"
#include "zento/analytics/queryelement.h"

namespace {

using algoutils::OJson;
using namespace zento::analytics;

// The reads are pasted in as raw text, not built as JSON values, so that cases can contain
// repeated keys, unusual spacing and malformed input.
std::string Envelope(const std::string& reads) {
  return R"({"StreamTopicDetails":{"StreamTopic":"plant","LastOffset":4,"TopicReads":[)" + reads + "]}}";
}

// The piece as plain values, for comparing two readers.
OJson Shown(const QueryPiece& p) {
  OJson reads = OJson::array();
  for (const QueryRead& r : p.reads) {
    // A read holds its topic as an index into the piece's own list, so the name is looked up here
    // to make the output readable on its own.
    reads.push_back({{"topic", p.topics[r.topic]},
                     {"hyperprediction", algoutils::FieldJson(r.hyperprediction)},
                     {"unixtime", algoutils::FieldJson(r.unixtime)},
                     {"numberofmessages", algoutils::FieldJson(r.numberofmessages)},
                     {"time", algoutils::FieldJson(r.time)},
                     {"where", r.where},
                     {"text", p.ValueOf(r).Raw()}});
  }
  // These lists are compared in order, so two readers agree only if they also number the topics in
  // the same order.
  OJson by_topic = OJson::array();
  for (const auto& list : p.by_topic) by_topic.push_back(list);
  return {{"reads", reads}, {"by_topic", by_topic}, {"topicids", p.topicids}};
}

class QueryPieceTest : public testsupport::FixedClockTest {};

TEST_F(QueryPieceTest, FastReaderAgreesWithTheDocument) {
  struct Case {
    const char* name;
    std::string element;
    bool fast;  // the fast reader takes it
    // The first value asks for "Row" lists to be opened and the second names the field whose text
    // is kept as the where value. The default asks for neither.
    QueryPieceShape shape = {};
  };
  const std::string plain =
      R"({"Conditions":"","Identifier":"a,b","Numberofmessages":100,"Topic":"topicid7_pump","Unixtime":1700000000000000001,)"
      R"("hyperprediction":"40.500","kafkakey":"k1"})";
  // Cutting 3 characters from each end later leaves 506 nested lists. The envelope adds 4 levels
  // around them (two objects, the list of reads and the read itself), so the element is 510 deep
  // and must still be accepted.
  std::string deep;
  for (int i = 0; i < 509; ++i) deep += "[";
  for (int i = 0; i < 509; ++i) deep += "]";
  // A case marked false is still valid JSON: the fast reader declines it and the document reader
  // must take it. The number case goes one below the smallest signed 64-bit value,
  // -9223372036854775808, so such numbers may not wrap or be refused.
  const Case cases[] = {
      {"plain reads", Envelope(plain + "," + plain), true},
      {"blanks and other key orders",
       "{ \"Other\" : {\"TopicReads\":[1]},\n \"StreamTopicDetails\" : { \"TopicReads\" : [ \n"
       R"({ "Unixtime" : "1.5e3" , "Topic" : "fan" , "hyperprediction" : 7 } , )"
       R"({"Topic":"pump","hyperprediction":-0,"Unixtime":-5}] , "LastOffset":1 } })",
       true},
      {"values of every kind",
       Envelope(R"({"Topic":12,"hyperprediction":{"v":1},"Unixtime":null,"Numberofmessages":true},)"
                R"({"Topic":null,"hyperprediction":["1"],"Unixtime":"x"},{"Topic":{"a":[1,2.50]}},{})"),
       true},
      {"last of equal members", Envelope(R"({"Topic":"a","Topic":"topicid3_b","hyperprediction":"1","hyperprediction":"+2"})"),
       true},
      {"a list among the reads", Envelope(R"([{"Topic":"a"}],)" + plain), true},
      {"escapes", Envelope(R"({"Topic":"topicid9_p\u0075mp\"","hyperprediction":"4\u0032","Unixtime":"\u0031"})"), true},
      {"numbers past 64 bits",
       Envelope(R"({"Topic":"a","hyperprediction":123456789012345678901234,"Unixtime":-9223372036854775809})"), true},
      {"no reads", R"({"StreamTopicDetails":{"StreamTopic":"plant"}})", true},
      {"nesting at the limit", Envelope(R"({"Topic":"a","x":)" + deep.substr(3, deep.size() - 6) + "}"), true},
      {"rows", Envelope(R"({"Topic":"_array_","Row":[{"Topic":"t","hyperprediction":"3"},{"Topic":"u"}]},)"
                        R"({"Topic":"topicid4_x","Row":[]},{"Row":[[1]]})"),
       true, {true, ""}},
      {"where texts", Envelope(R"({"Topic":"a","Site":{"b":1}},{"Topic":"a","Site":"x,y"},{"Topic":"a"})"), true,
       {false, "Site"}},
      // Left to the document reader.
      {"a read that is a number", Envelope("5," + plain), false},
      {"two lists of reads", R"({"StreamTopicDetails":{"TopicReads":[],"TopicReads":[{"Topic":"a"}]}})", false},
      {"reads that are not a list", R"({"StreamTopicDetails":{"TopicReads":{"Topic":"a"}}})", false},
      {"details that are not an object", R"({"StreamTopicDetails":[{"TopicReads":[]}]})", false},
      {"a row list that is not a list", Envelope(R"({"Row":{"Topic":"t"}})"), false, {true, ""}},
      {"a row that is a number", Envelope(R"({"Row":[5,{"Topic":"t"}]})"), false, {true, ""}},
      {"a surrogate pair", Envelope(R"({"Topic":"\ud83d\ude00"})"), false},
      {"not an object", "[1]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueryPiece fast = ReadQueryPiece(c.element, c.shape);
    EXPECT_EQ(fast.read, c.fast);
    // The text is kept even when the reader declines, because QueryPieces receives nothing but the
    // pieces and needs it to read the element again.
    EXPECT_EQ(fast.text, c.element);
    auto document = ReadQueryDocument(algoutils::PreprocessDocument(c.element), "queryjsonformat", c.shape);
    ASSERT_TRUE(document.ok());
    ASSERT_EQ(document->size(), 1u);
    if (c.fast) {
      EXPECT_EQ(Shown(fast), Shown(document->front()));
    }
    // The pieces handed over come out as the document's, read fast or not.
    std::vector<QueryPiece> handed;
    handed.push_back(ReadQueryPiece(c.element, c.shape));
    // A second, plain piece stands beside the one under test, so that a fallback to the document
    // reader must still return one piece per element, with the first in its place.
    handed.push_back(ReadQueryPiece(Envelope(plain), c.shape));
    auto pieces = QueryPieces(std::move(handed), "queryjsonformat", c.shape);
    ASSERT_TRUE(pieces.ok());
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_EQ(Shown((*pieces)[0]), Shown(document->front()));
  }
}

TEST_F(QueryPieceTest, TextsTheDocumentRefusesAreRefused) {
  std::string deep;
  // Directly among the reads, 508 lists sit below 3 envelope levels, which makes 511: one deeper
  // than the element that the agreement test accepts.
  for (int i = 0; i < 508; ++i) deep += "[";
  for (int i = 0; i < 508; ++i) deep += "]";
  // The byte cases are a lone low surrogate, a surrogate written directly in UTF-8, an overlong
  // encoding and a raw control character placed after 26 ordinary ones. The last element gives its
  // length explicitly, since a plain literal would end at the zero byte and lose it.
  for (const std::string& element : {Envelope(R"({"Topic":"\udc00"})"), Envelope(deep), Envelope("{\"Topic\":\"\xed\xa0\x80\"}"),
                                     Envelope("{\"Topic\":\"\xc0\xaf\"}"), Envelope(R"({"Topic":"a"},)"),
                                     Envelope("{\"Topic\":\"0123456789abcdefghijklmnop\x1e\"}"),
                                     std::string("{\"StreamTopicDetails\":"), Envelope(std::string("{}\0", 3))}) {
    SCOPED_TRACE(element);
    std::vector<QueryPiece> handed;
    handed.push_back(ReadQueryPiece(element, {}));
    // The reader itself reports no error. An unset read flag looks the same for bad text and for
    // valid text it declines; only QueryPieces tells the two apart.
    EXPECT_FALSE(handed.front().read);
    auto pieces = QueryPieces(std::move(handed), "queryjsonformat", {});
    ASSERT_FALSE(pieces.ok());
    EXPECT_EQ(pieces.error().text, "ERROR:Cannot parse json. Check if its a valid JSON.");
  }
}

// Conditions over a compact window count what the same conditions count over
// its records written out, whatever the streams are called.
TEST_F(QueryPieceTest, ConditionsOverCompactRecordsAgreeWithTheRecords) {
  // Stream names here collide with the record's own fields once keys are in lower case: a stream
  // called "unixtime" shares its key with the time of the read. The second read has a value that
  // is no number and a time given as text, so "pump > 4" may count only the first.
  const std::string reads =
      R"({"Topic":"pump","hyperprediction":"5","Unixtime":1700000000000000000,"Numberofmessages":3},)"
      R"({"Topic":"pump","hyperprediction":"x","Unixtime":"1700000001000000000"},)"
      R"({"Topic":"Identifier","hyperprediction":"9","Unixtime":1700000002000000000,"Identifier":"7"},)"
      R"({"Topic":"unixtime","hyperprediction":"2","Unixtime":1700000003000000000},)"
      R"({"Topic":"UnixTime","hyperprediction":"4","Unixtime":1700000004000000000,"Numberofmessages":"8"},)"
      R"({"Topic":"numberofmessages","hyperprediction":"1","Unixtime":1700000005000000000,"Numberofmessages":6})";
  // The last condition has a second sub-query that mixes AND with OR, which is refused, so the
  // skipped counts are compared on something other than zero.
  const std::vector<std::string> conditions = {
      "pump > 4",
      "identifier > 1 or identifier = 7",
      "unixtime > 1700000002500000000:numberofmessages >= 3",
      "pump >= 5 or unixtime < 1 or numberofmessages = 8",
      "PUMP < 9 and UnixTime >= 1700000000000000000",
      "nothing > 0:pump > 1 and pump > 2 or pump > 3",
  };
  for (bool rows : {false, true}) {
    SCOPED_TRACE(rows ? "array layout" : "object layout");
    QueryFilter filter{{"pump", "Identifier", "unixtime", "UnixTime", "numberofmessages"}, -999, {}, ""};
    const std::string element =
        rows ? Envelope(R"({"Topic":"_array_","Row":[)" + reads + "]}") : Envelope(reads);
    std::vector<QueryPiece> handed;
    // The shape must come from the same filter and layout as the window call below, since it
    // decides at reading time whether "Row" lists are opened.
    handed.push_back(ReadQueryPiece(element, ShapeFor(filter, rows)));
    ASSERT_TRUE(handed.front().read);
    auto pieces = std::make_shared<const std::vector<QueryPiece>>(std::move(handed));
    auto window = rows ? queryjsonformatarray(pieces, filter) : queryjsonformat(pieces, filter);
    ASSERT_TRUE(window.ok());
    const std::vector<QueryOutcome> outcomes = QueryWindowConditions(*window, conditions, -999);
    ASSERT_EQ(outcomes.size(), conditions.size());
    for (size_t i = 0; i < conditions.size(); ++i) {
      SCOPED_TRACE(conditions[i]);
      // The reference evaluates one condition at a time over the records written out in full,
      // while the call above takes all conditions at once over the compact window. Outcomes are
      // matched by position.
      const QueryOutcome one = queryjson(window->Document(), conditions[i], -999);
      EXPECT_EQ(outcomes[i].results, one.results);
      EXPECT_EQ(outcomes[i].flag, one.flag);
      EXPECT_EQ(outcomes[i].evaluated, one.evaluated);
      EXPECT_EQ(outcomes[i].skipped, one.skipped);
    }
  }
}

}  // namespace
