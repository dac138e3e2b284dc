/*
 * Checks that reading a window object by object gives the same result as parsing all objects as
 * one joined document. WindowPieces is told the streams wanted, receives objects through Take
 * under a task number, and assembles the windows when Windows gets a WindowObjects listing
 * elements and tasks in matching order. Objects that were not taken earlier are read at that
 * point. If an object is not valid JSON by itself, Windows returns no value and the caller has to
 * turn to the joined document. The last test publishes from the pieces, with kernels run early.
 */
#include "zento/preprocess/streamobjects.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "algoutils/topicids.h"
#include "preprocesskernels/object.h"
#include "preprocesskernels/preprocessfixture.h"

namespace {

using preprocesskernels::CollectWindow;
using preprocesskernels::PieceStreams;
using preprocesskernels::RecordIndex;
using preprocesskernels::ScanPiece;
using preprocesskernels::StreamWindow;
using zento::preprocess::WindowObjects;
using zento::preprocess::WindowPieces;

// Compares field by field so that a failure names the field that differs. Doubles are compared
// without tolerance, so both ways of reading must convert a number's text to exactly the same
// value.
void ExpectSameWindow(const StreamWindow& got, const StreamWindow& want) {
  EXPECT_EQ(got.value_texts, want.value_texts);
  EXPECT_EQ(got.values, want.values);
  EXPECT_EQ(got.times, want.times);
  EXPECT_EQ(got.time_texts, want.time_texts);
  EXPECT_EQ(got.identifier, want.identifier);
  EXPECT_EQ(got.paired_values, want.paired_values);
  EXPECT_EQ(got.paired_times, want.paired_times);
  EXPECT_EQ(got.record_count, want.record_count);
}

// StreamTopic says a whatever records are passed in, so records of b or c are found only if each
// one is matched by its own Topic.
std::string Details(const std::string& reads) {
  return R"({"StreamTopicDetails":{"StreamTopic":"a","LastOffset":7,"TopicReads":[)" + reads + "]}}";
}

// One set of objects that goes through both ways of reading. The expected windows are not written
// down but taken from the joined document, so a new case needs only its elements and the quick
// flag.
struct PieceCase {
  const char* name;
  std::vector<std::string> elements;
  bool quick;  // the quick reader takes every object itself
};

// Objects as the stream reader writes them and as it never does; the
// windows read object by object must be those of the joined document.
const std::vector<PieceCase> kPieceCases = {
    {"plain records",
     {Details(R"({"Identifier":"d1","Topic":"a","TimeStamp":"2023-11-14T22:13:20","Unixtime":1700000000000000000,"hyperprediction":"47"},)"
              R"({"Topic":"a","Unixtime":1700000060000000000,"hyperprediction":52.25})"),
      Details(R"({"Topic":"b","hyperprediction":"1"},{"Topic":"b","hyperprediction":"x"})")},
     true},
    {"numbers at their edges",
     {Details(R"({"Topic":"a","hyperprediction":-0,"Unixtime":-5},)"
              R"({"Topic":"a","hyperprediction":18446744073709551615,"Unixtime":9223372036854775808},)"
              R"({"Topic":"a","hyperprediction":18446744073709551616,"Unixtime":-9223372036854775809},)"
              R"({"Topic":"a","hyperprediction":1E+2,"Unixtime":1.5e3},)"
              R"({"Topic":"a","hyperprediction":0.1,"Unixtime":"12"},)"
              R"({"Topic":"a","hyperprediction":"1e999","Unixtime":"1.9"})")},
     true},
    {"repeated keys, null, booleans, non-objects, blanks",
     {Details(R"({"Topic":"b","Topic":"a","hyperprediction":1,"hyperprediction":2} , 3, "a", [1,{"x":[]}],)"
              R"({"Topic":"a","hyperprediction":null,"Unixtime":null,"TimeStamp":null,"Identifier":true},)"
              "\n\t{ \"Topic\" : \"a\" , \"hyperprediction\" : false , \"Other\" : {\"Topic\":\"a\"} }"),
      R"({"Other":[{"StreamTopicDetails":1}],"StreamTopicDetails":{"TopicReads":[{"Topic":"a","hyperprediction":"9","Identifier":7}]}})"},
     true},
    {"a stream's records in another stream's object, identifiers by object",
     {Details(R"({"Topic":"a","hyperprediction":"1","Identifier":"first"},{"Topic":"a","hyperprediction":"2","Identifier":"second"})"),
      Details(R"({"Topic":"b","hyperprediction":"5"},{"Topic":"a","hyperprediction":"3"})"),
      Details(R"({"Topic":"a","hyperprediction":"4","Identifier":"last"})")},
     true},
    {"texts beyond ASCII",
     {Details(R"({"Topic":"a","hyperprediction":"é","TimeStamp":"☃"},{"Topic":"a","hyperprediction":"2"})")},
     true},
    {"escapes and lists in the fields read go to the library",
     {Details(R"({"Topic":"\u0061","hyperprediction":"1\"2"},{"Topic":"a","hyperprediction":[1,{"b":2,"a":1}]})"),
      Details(R"({"Topic":"a","hyperprediction":{"z":1,"y":2},"Unixtime":[1]})")},
     false},
    {"envelope shapes the reader never writes",
     {R"({"StreamTopicDetails":{"TopicReads":[{"Topic":"a","hyperprediction":"1"}]},"StreamTopicDetails":{"TopicReads":[{"Topic":"a","hyperprediction":"2"}]}})",
      R"({"StreamTopicDetails":{"TopicReads":{"Topic":"a"}}})", R"({"StreamTopicDetails":[]})", R"([1,2])",
      "\xEF\xBB\xBF" + Details(R"({"Topic":"a","hyperprediction":"3"})")},
     false},
};

TEST(WindowPieces, ObjectByObjectGivesTheWindowsOfTheJoinedDocument) {
  // Stream a is asked for twice and no case holds records of c. Windows must still return one
  // window per requested position, four here, including the repeated and the empty one.
  const std::vector<std::string> streams = {"a", "b", "a", "c"};
  const PieceStreams distinct({"a", "b", "c"});
  for (const PieceCase& c : kPieceCases) {
    SCOPED_TRACE(c.name);
    auto document = algoutils::ReadPreprocessElements(c.elements, "test");
    ASSERT_TRUE(document.ok());
    const RecordIndex records(*document);

    bool quick = true;
    // A single object that ScanPiece declines makes the flag false for the whole case. The windows
    // must match all the same, so declining may cost speed but never change a result.
    for (const std::string& element : c.elements) quick = quick && ScanPiece(element, distinct).has_value();
    EXPECT_EQ(quick, c.quick);

    // Objects handed over by their tasks as the reads end, in any order,
    // and objects the reader never handed over.
    WindowPieces pieces(streams);
    WindowObjects objects(c.elements);
    // Counts down so that later objects are handed over first. With three objects, tasks 12 and 10
    // are taken, while 11 is only listed and its object is left for Windows to read.
    for (size_t i = c.elements.size(); i-- > 0;) {
      objects.tasks.push_back(10 + i);
      if (i % 2 == 0) pieces.Take(10 + i, c.elements[i]);
    }
    // The numbers were pushed in descending order, such as 12, 11, 10. Reversing them makes
    // tasks[i] belong to elements[i] again, as the pairing in Take had it.
    std::reverse(objects.tasks.begin(), objects.tasks.end());
    auto windows = pieces.Windows(objects);
    ASSERT_TRUE(windows.has_value());
    ASSERT_EQ(windows->size(), streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
      SCOPED_TRACE(streams[i]);
      ExpectSameWindow((*windows)[i], CollectWindow(records, streams[i]));
    }
  }
}

TEST(WindowPieces, AnObjectThatIsNotJsonAloneLeavesTheJoinedDocument) {
  // Valid only once joined: the pass reads the objects the old way then.
  const std::vector<std::string> elements = {Details(R"({"Topic":"a","hyperprediction":"1"})") + ",{",
                                             R"("StreamTopicDetails":{}})"};
  const std::vector<std::string> a = {"a"};
  WindowPieces pieces(a);
  // The first text ends by opening an object that only the second one closes, so neither is valid
  // JSON alone. One is taken early and the other is not, and Windows must refuse the pair.
  pieces.Take(0, elements[0]);
  EXPECT_FALSE(pieces.Windows(WindowObjects(elements)).has_value());
  // These hold a number with a leading zero, a bare number too large for a double, bytes that are
  // not UTF-8, and text after the closing brace. The quoted 1e999 among the cases above is a plain
  // string to JSON and is therefore accepted there.
  for (const char* text : {"{\"StreamTopicDetails\":{\"TopicReads\":[{\"Topic\":\"a\",\"hyperprediction\":01}]}}",
                           "{\"StreamTopicDetails\":{\"TopicReads\":[{\"Topic\":\"a\",\"hyperprediction\":1e999}]}}",
                           "{\"StreamTopicDetails\":{\"TopicReads\":[{\"Topic\":\"\xC0\xAF\"}]}}",
                           "{\"StreamTopicDetails\":{\"TopicReads\":[]}} x"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ScanPiece(text, PieceStreams(a)).has_value());
    // Nothing is taken beforehand, so the object is first read inside Windows, which must refuse
    // it just as the quick reader does.
    EXPECT_FALSE(WindowPieces(a).Windows(WindowObjects({text})).has_value());
  }
}

class EarlyKernelTest : public preprocesstest::PreprocessTest {};

// A kernel run as its object is taken stands only when no other object holds
// records of its stream.
TEST_F(EarlyKernelTest, OnlyAStreamHeldByOneObjectKeepsItsEarlyResult) {
  using zento::preprocess::PassRequest;
  // The first object alone gives a maximum of 5 for a, but the second holds 9, so the early result
  // must give way. Likewise c has 4 in one object and 8 in another. Stream b lies wholly in the
  // first object, so its early result of 3 stands.
  const std::vector<std::string> elements = {
      Details(R"({"Topic":"a","hyperprediction":"1"},{"Topic":"a","hyperprediction":"5"},)"
              R"({"Topic":"b","hyperprediction":"2"},{"Topic":"b","hyperprediction":"3"})"),
      Details(R"({"Topic":"a","hyperprediction":"9"},{"Topic":"c","hyperprediction":"4"})"),
      Details(R"({"Topic":"c","hyperprediction":"8"})")};
  struct Case {
    const char* name;
    std::vector<std::string> conditions;
    std::vector<std::string> expected;  // "hyperprediction" of a, b, c
  };
  // The range -n,n excludes none of the values, so the same results are expected whether or not
  // conditions are applied.
  for (const Case& c : std::vector<Case>{{"no conditions", {}, {"9.000", "3.000", "8.000"}},
                                         {"with conditions", {"a=-n,n", "b=-n,n", "c=-n,n"},
                                          {"9.000", "3.000", "8.000"}}}) {
    SCOPED_TRACE(c.name);
    PassRequest request;
    request.streams = {"a", "b", "c"};
    request.keywords = {"max", "max", "max"};
    request.conditions = c.conditions;
    // Built from the whole request, not just the stream names as in the tests above, because a
    // kernel run during Take needs the keywords and conditions too.
    WindowPieces pieces(request);
    WindowObjects objects(elements);
    // Task numbers deliberately differ from element positions: element 0 belongs to task 2,
    // element 1 to task 0 and element 2 to task 1. Each Take must use the number listed at its
    // element's position.
    objects.tasks = {2, 0, 1};
    for (size_t i = 0; i < elements.size(); ++i) pieces.Take(objects.tasks[i], elements[i]);
    std::vector<std::string> sent;
    zento::preprocess::PassSenders senders;
    senders.send = [&](const std::string&, const std::string&, const std::string& value) {
      sent.push_back(nlohmann::json::parse(value)["hyperprediction"].get<std::string>());
      return algoutils::SendOutcome{std::nullopt, "0", "0"};
    };
    zento::preprocess::startpreprocessing(pieces, objects, request, senders);
    EXPECT_EQ(sent, c.expected);
  }
}

}  // namespace
