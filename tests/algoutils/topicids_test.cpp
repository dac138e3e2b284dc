/*
 * Checks how topic ids are read out of the names in a preprocess document, and how the records of
 * one id are cut out of it, as text or as a document of their own. The documents are built with
 * PreprocessDocument, which wraps stream objects in the "Preprocessdata" list. The last test
 * compares two ways of reading such a document, piece by piece and joined, and holds them to the
 * same result and the same error.
 */
#include "algoutils/topicids.h"

#include <gtest/gtest.h>

#include "algoutils/json.h"
#include "algoutils/textsplit.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace {
using namespace algoutils;

// Puts all given topics as records under one stream named "plant", so a test varies only the
// names.
std::string Document(const std::vector<std::string>& topics) {
  OJson reads = OJson::array();
  for (const std::string& t : topics) reads.push_back({{"Topic", t}, {"hyperprediction", 1}});
  OJson stream;
  stream["StreamTopicDetails"]["StreamTopic"] = "plant";
  stream["StreamTopicDetails"]["TopicReads"] = reads;
  return PreprocessDocument(DumpJson(stream));
}

class TopicIdsTest : public testsupport::WorkdirTest {};

TEST_F(TopicIdsTest, IdsInOrderOfFirstOccurrence) {
  // The names with a 3 add that id once, "pump" and "topicidx_a" add none, and the minus sign in
  // "topicid-4_b" belongs to the number.
  const std::string doc =
      Document({"topicid3_temp", "TopicID3_hum", "topicid12_temp", "pump", "ab_topicid3",
                "topicidx_a", "topicid-4_b"});
  auto ids = parsetopicids(doc);
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, (std::vector<int64_t>{3, 12, -4}));

  auto three = parsetopicidsextractjsons(doc, 3);
  ASSERT_TRUE(three.ok());
  // Only the name that begins with lower-case "topicid3" comes back; "TopicID3_hum" and
  // "ab_topicid3" do not. The next two lines tell apart a stream without a matching record, "[]",
  // and a document without streams, an empty text.
  EXPECT_EQ(*three, "[{\"Topic\":\"topicid3_temp\",\"hyperprediction\":1}]");
  EXPECT_EQ(*parsetopicidsextractjsons(doc, 1), "[]");
  EXPECT_EQ(*parsetopicidsextractjsons(PreprocessDocument(""), 1), "");

  // The same records as a document of their own, the stream's head kept.
  const nlohmann::json own = DocumentOfTopicId(nlohmann::json::parse(doc), 12);
  EXPECT_EQ(own.dump(), "{\"Preprocessdata\":[{\"StreamTopicDetails\":{\"StreamTopic\":\"plant\","
                        "\"TopicReads\":[{\"Topic\":\"topicid12_temp\",\"hyperprediction\":1}]}}]}");
  EXPECT_EQ(DocumentOfTopicId(nlohmann::json::parse(PreprocessDocument("")), 1).dump(),
            "{\"Preprocessdata\":[]}");
}

TEST_F(TopicIdsTest, DocumentsThatAreNotObjectsAreErrors) {
  testsupport::LogCapture log;
  // Ill-formed UTF-8 is refused when read, never carried into a message.
  for (const char* doc : {"[1]", "{\"Preprocessdata\":", "", "{\"Preprocessdata\":[\"\xff\"]}"}) {
    // Valid JSON that is not an object, a cut-off text, an empty one and a bad byte all end in the
    // same error text, so callers cannot tell them apart by it.
    auto ids = parsetopicids(doc);
    ASSERT_FALSE(ids.ok());
    EXPECT_EQ(ids.error().text, "ERROR:Cannot parse json. Check if its a valid JSON.");
  }
  EXPECT_TRUE(log.Contains("ERROR [parsetopicids Cannot parse JSON=]"));
  EXPECT_FALSE(parsetopicidsextractjsons("[1]", 3).ok());
}

// Reading the envelope's objects apart gives what reading them joined gives,
// whatever the objects hold; pieces that are JSON only once joined still read.
TEST_F(TopicIdsTest, ElementsReadApartReadAsTheJoinedDocument) {
  // The second case holds values two readers could easily treat differently: a 30-digit integer, a
  // key given twice, a number kept as text and escaped characters. In the third case neither piece
  // is JSON alone, but the comma put between them makes the two one object.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {R"({"StreamTopicDetails":{"StreamTopic":"a","TopicReads":[{"Topic":"a","hyperprediction":"1.50","Unixtime":1700000000000000001}]}})",
       R"({"StreamTopicDetails":{"StreamTopic":"b","TopicReads":[{"Topic":"a","v":123456789012345678901234567890,"k":1,"k":2,"t":"\u00e9\ud83d\ude00"}]}})"},
      {R"({"StreamTopicDetails":{"StreamTopic":"a")", R"("TopicReads":[]}})"},
      {"1", "[2]", "\"three\""},
  };
  for (const auto& elements : cases) {
    auto apart = ReadPreprocessElements(elements, "apart");
    auto joined = ReadPreprocessDocument(PreprocessDocument(JoinText(elements, ',')), "joined");
    ASSERT_TRUE(apart.ok() && joined.ok()) << JoinText(elements, ',');
    // Comparing the dumps also covers how numbers are written and which of two equal keys was
    // kept.
    EXPECT_EQ(apart->dump(), joined->dump());
  }

  testsupport::LogCapture log;
  // The second piece stops after its colon, so joining the pieces does not help either and the
  // error stands.
  auto broken = ReadPreprocessElements({"{\"a\":1}", "{\"b\":"}, "apart");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().text, "ERROR:Cannot parse json. Check if its a valid JSON.");
  EXPECT_TRUE(log.Contains("ERROR [apart Cannot parse JSON=]"));
}

}  // namespace
