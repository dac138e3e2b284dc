// The sub-stream training envelope: its shape, and that the builder reads it.
#include "envelopes/substreamenvelope.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "datasets/trainingenvelopes.h"
#include "support/workdir.h"
#include "zento/training/datasetbuilder.h"
#include "zento/training/trainingdataanswer.h"

namespace {

using namespace trainingtest;

// Checks the two JSON texts around the dataset builder: the envelope that goes into it and the
// answer that PublishedTrainingData makes from a finished document. Both are given a fixed time,
// so the generated times can be compared exactly. The first test also passes its envelope to
// parsejsonfortraining, so that writer and reader are held to the same shape.
class EnvelopeTest : public testsupport::WorkdirTest {};

TEST_F(EnvelopeTest, WrapsTheStreamsOfOneTopicIdAsOneSnapshot) {
  // The streams are joined by a bare comma; the envelope itself supplies the array brackets around
  // them.
  const std::string streams = Stream(Recs("topicid7_y", {"1", "2", "3", "4", "5"})) + "," +
                              Stream(Recs("topicid7_x", {"5", "4", "3", "2", "1"}));
  // This conversion compiles only where system_clock counts nanoseconds, as in libstdc++; the
  // final digits 789 check that none are lost on the way.
  const auto t = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1741097109123456789));
  const std::string text = envelopes::SubStreamTrainingEnvelope(7, -1, streams, t);

  // The ordered type keeps the keys as written. Plain nlohmann::json would sort them and hide a
  // wrong order, since these five are alphabetical anyway.
  auto doc = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Consumerid", "Generated", "Generatedunixtime",
                                            "LastOffset", "TopicReads"}));
  EXPECT_EQ(doc["Consumerid"], "StreamConsumer_Topicid7");
  EXPECT_EQ(doc["Generatedunixtime"].get<int64_t>(), 1741097109123456789);
  EXPECT_EQ(doc["LastOffset"], 0);
  ASSERT_TRUE(doc["TopicReads"].contains("topicid7_Dataset_-1_-1"));
  EXPECT_EQ(doc["TopicReads"]["topicid7_Dataset_-1_-1"].size(), 2u);
  // One blank after the colon of each of the five keys, and none of its own elsewhere.
  EXPECT_NE(text.find(R"({"Consumerid": "StreamConsumer_Topicid7","Generated": ")"), std::string::npos);
  EXPECT_NE(text.find(R"(,"LastOffset": 0,"TopicReads": {"topicid7_Dataset_-1_-1":[)"),
            std::string::npos);

  zento::training::DatasetArgs a;
  a.dependentvariable = "topicid7_y";
  a.independentvariables = "topicid7_x";
  a.topicid = 7;
  auto built = zento::training::parsejsonfortraining(text, a);
  ASSERT_TRUE(built.ok()) << built.error().text;
  // Only x starts with 5 and 4, while y starts with 1 and 2, so this finds the independent
  // variable with its rows in the order sent.
  EXPECT_NE(built->document.find(R"("rows":5,"Values":[5.000000,4.000000)"), std::string::npos);
}

TEST_F(EnvelopeTest, PublishedDatasetAnswerCarriesWhereItWasWritten) {
  const auto t = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1741097109123456789));
  // The percent sign has to come through unchanged; it would not survive if the document were used
  // as a printf format.
  const std::string document = R"({"RowsAlignedData":[ {"Consumerid":"100%"}]})";
  const std::string answer = zento::training::PublishedTrainingData(document, -999, 2, 120, t);
  auto doc = nlohmann::ordered_json::parse(answer);
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"RowsAlignedData", "Createdon", "Topicid", "Unixtime",
                                            "Partition", "Offset"}));
  // The answer is the document with its closing brace replaced by the extra fields, so all but the
  // last character must match.
  EXPECT_EQ(answer.substr(0, document.size() - 1), document.substr(0, document.size() - 1));
  EXPECT_EQ(doc["Topicid"], -999);
  EXPECT_EQ(doc["Unixtime"].get<int64_t>(), 1741097109123456789);
  EXPECT_EQ(doc["Partition"], 2);
  EXPECT_EQ(doc["Offset"], 120);
  // An empty document has no closing brace to replace and gives an empty answer.
  EXPECT_EQ(zento::training::PublishedTrainingData("", 3, 0, 0, t), "");
}

}  // namespace
