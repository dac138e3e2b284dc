// Message layouts byte for byte, the chunks of bulk lists and the
// joined-topics list, without Kafka.
#include <gtest/gtest.h>

#include "algoutils/cleandata.h"
#include "algoutils/json.h"
#include "algoutils/settings.h"
#include "envelopes/arrayenvelope.h"
#include "zento/transport/bulkchunks.h"
#include "zento/transport/jointopics.h"
#include "zento/transport/kafkaconsume.h"
#include "zento/transport/predictionmessage.h"

namespace {
using namespace zento;
using namespace zento::transport;

TEST(PredictionMessage, ThreeFormsByteForByte) {
  // Settings are shared by the whole process, so they are saved here and put back at the end;
  // ProducerRowsByteForByte expects "NONE" as the compression type.
  const algoutils::Settings before = algoutils::settings();
  algoutils::UpdateSettings([](algoutils::Settings& s) {
    s.COMPRESSIONTYPE = "LZ4";
    s.SASLMECHANISM = "SCRAM512";
  });
  PredictionFields f{"5", "m", "t1", "ProducerId-KJW-p", "2025-03-04 14:05:09",
                     1741097109123456789, "KJW-key", "id 1"};
  // The full form has no "Maintopic", the sub-topic form adds it right after the value, and the
  // short form stops after "kafkakey". "Unixtime" is a bare number while the value is quoted even
  // when it is numeric.
  struct Case {
    PredictionForm form;
    std::string topic;
    std::string want;
  } cases[] = {
      {PredictionForm::kFull, "t1",
       R"({"hyperprediction":"5","Topic":"t1","Type":"External","ProducerId":"ProducerId-KJW-p",)"
       R"("TimeStamp":"2025-03-04 14:05:09","Unixtime":1741097109123456789,"kafkakey":"KJW-key",)"
       R"("Identifier":"id 1","COMPRESSIONTYPE":"LZ4","SASLMECHANISM":"SCRAM512"})"},
      {PredictionForm::kSubTopic, "topicid7_a",
       R"({"hyperprediction":"5","Maintopic":"m","Topic":"topicid7_a","Type":"External",)"
       R"("ProducerId":"ProducerId-KJW-p","TimeStamp":"2025-03-04 14:05:09",)"
       R"("Unixtime":1741097109123456789,"kafkakey":"KJW-key","Identifier":"id 1",)"
       R"("COMPRESSIONTYPE":"LZ4","SASLMECHANISM":"SCRAM512"})"},
      {PredictionForm::kShort, "t1",
       R"({"hyperprediction":"5","Topic":"t1","Type":"External","ProducerId":"ProducerId-KJW-p",)"
       R"("TimeStamp":"2025-03-04 14:05:09","Unixtime":1741097109123456789,"kafkakey":"KJW-key"})"},
  };
  // Uses EXPECT and not ASSERT, so that a mismatch does not leave the test before the settings are
  // restored.
  for (const Case& c : cases) {
    f.topic = c.topic;
    EXPECT_EQ(PredictionMessage(c.form, f), c.want);
  }
  algoutils::UpdateSettings([&](algoutils::Settings& s) { s = before; });
}

TEST(PredictionMessage, AwkwardValuesStayValidJsonAfterCleaning) {
  // Covers quotes, backslashes, control characters, a byte that is not valid UTF-8, and text that
  // is itself JSON and must stay a string, not become a nested object.
  for (std::string value : {std::string("say \"hi\""), std::string("C:\\Users\\x"),
                            std::string("tab\there\nnl"), std::string("bad\xFF utf8"),
                            std::string("{\"a\":1}")}) {
    SCOPED_TRACE(value);
    PredictionFields f;
    f.value = value;
    f.topic = "t";
    std::string message = algoutils::CleanJsonText(PredictionMessage(PredictionForm::kFull, f));
    auto parsed = algoutils::ParseJson(message);
    ASSERT_TRUE(parsed.ok()) << message;
    // The whole message is cleaned after it is built, yet the value must come out just as
    // cleanData gives it on its own.
    EXPECT_EQ((*parsed)["hyperprediction"], algoutils::cleanData(value));
  }
}

TEST(ArrayEnvelope, ProducerRowsByteForByte) {
  struct Case {
    int64_t topicid;
    std::string rows;
  } cases[] = {
      {-999, R"({"hyperprediction":"1","Topic":"a"},{"hyperprediction":"2","Topic":"b"})"},
      {7, R"({"hyperprediction":"1","Topic":"topicid7_a"},{"hyperprediction":"2","Topic":"topicid7_b"})"},
  };
  for (const Case& c : cases) {
    std::string env = envelopes::formatjsonforproducer(c.topicid, "KJW-k", "ident", "m", {"a", "b"}, {"1", "2"});
    auto parsed = algoutils::ParseJson(env);
    ASSERT_TRUE(parsed.ok()) << env;
    // Both times come from the clock, so they are taken from the envelope itself; everything
    // around them is still compared byte for byte. A topicid of -999 leaves the names as they are,
    // 7 puts "topicid7_" before them.
    std::string head = R"({"Maintopic":"m","Topic":"_array_","Topicid":)" + std::to_string(c.topicid) +
                       R"(,"TimeStamp":)" + (*parsed)["TimeStamp"].dump() + R"(,"Unixtime":)" +
                       (*parsed)["Unixtime"].dump() +
                       R"(,"kafkakey":"KJW-k","Identifier":"ident","COMPRESSIONTYPE":"NONE","Row":[)";
    EXPECT_EQ(env, head + c.rows + " ] }");
    // The length of a time such as "2025-03-04 14:05:09".
    EXPECT_EQ((*parsed)["TimeStamp"].get<std::string>().size(), 19u);
  }
}

// Low is included and High is not, so neighbouring ranges share a border: 250 values in chunks of
// 100 end with 200 to 250. A size below 1 gives no ranges.
TEST(BulkChunks, RangesOfConsecutiveValues) {
  struct Case {
    int64_t n, size;
    std::vector<std::pair<int64_t, int64_t>> want;
  } cases[] = {
      {250, 100, {{0, 100}, {100, 200}, {200, 250}}},
      {3, 2, {{0, 2}, {2, 3}}},
      {4, 2, {{0, 2}, {2, 4}}},
      {1, 100, {{0, 1}}},
      {0, 100, {}},
      {5, 0, {}},
      {5, -3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.size));
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const IdxRange& r : Partition(c.n, c.size)) got.emplace_back(r.Low, r.High);
    EXPECT_EQ(got, c.want);
    // Cut from the text of the values (value i written "v<i>"), as senders
    // ask for them: the same ranges, each with the text of its values; a
    // list skipped gives none, and a list of no values is one empty value.
    if (c.n == 0) continue;
    // Three values give "v0,v1,v2".
    std::string text;
    for (int64_t i = 0; i < c.n; ++i) text += (i ? ",v" : "v") + std::to_string(i);
    // The flags mark lists to skip: the first list must give no chunk. The second is the one under
    // test, and the last two check empty values.
    ChunkCursor cursor({"x,y", text, "", "a,,b,"}, {true, false, false, false}, c.size);
    std::vector<std::pair<int64_t, int64_t>> cut;
    std::string joined;
    ChunkCursor::Chunk chunk;
    // The loop ends on the first chunk of another list, which stays in chunk and is examined
    // below; calling Next again before that would lose it.
    while (cursor.Next(chunk) && chunk.list == 1) {
      cut.emplace_back(chunk.range.Low, chunk.range.High);
      joined += (joined.empty() ? "" : ",") + std::string(chunk.values);
    }
    EXPECT_EQ(cut, c.want);
    // Without a usable size there are no chunks at all, so the checks on their text do not apply.
    if (c.size < 1) continue;
    EXPECT_EQ(joined, text);
    EXPECT_EQ(chunk.list, 2u);  // "": one empty value
    EXPECT_EQ(chunk.values, "");
    EXPECT_EQ(chunk.range.High - chunk.range.Low, 1);
    std::vector<std::string> rest;
    while (cursor.Next(chunk)) rest.emplace_back(chunk.values);
    size_t values = 0;
    // A chunk holds one value more than it has commas. At size 2 the last list may come as "a,"
    // and "b,", at size 100 whole; both add up to 4.
    for (const std::string& r : rest) values += static_cast<size_t>(std::count(r.begin(), r.end(), ',')) + 1;
    EXPECT_EQ(values, 4u);  // "a", "", "b", ""
  }
}

TEST(JoinTopics, JoinedTopicsList) {
  // -999 stands for no topicid, so the names stay without a prefix.
  EXPECT_EQ(JoinedTopicsList("a,b", -999), "a,b");
  EXPECT_EQ(JoinedTopicsList("a,b", 5), "topicid5_a,topicid5_b");
  // Items are prefixed as split, blanks included; an empty item joins
  // nothing and is not recorded.
  EXPECT_EQ(JoinedTopicsList("a, b,", 5), "topicid5_a,topicid5_ b");
  EXPECT_EQ(JoinedTopicsList("a,,b", 1), "topicid1_a,topicid1_b");
  // An item of blanks alone is dropped like an empty one, whereas the blank in " b" above is kept
  // as part of a name.
  EXPECT_EQ(JoinedTopicsList("a,, ,b,", -999), "a,b");
}

}  // namespace

namespace {

TEST(ConsumeAnswer, PartitionCountInTheLastObject) {
  using zento::transport::ConsumeAnswer;
  const std::string one = R"({"StreamTopicDetails":{"StreamTopic":"t1","LastOffset":0,"TopicReads":[{"a":1}]}})";
  const std::string two = R"({"StreamTopicDetails":{"StreamTopic":"t2","LastOffset":0,"TopicReads":[]}})";
  // The count goes inside the last object, before its closing brace, and the flag puts the whole
  // answer in a list. An empty envelope still gives an object with the count, and -1 is passed
  // through as it is.
  EXPECT_EQ(ConsumeAnswer(one, 3, false),
            R"({"StreamTopicDetails":{"StreamTopic":"t1","LastOffset":0,"TopicReads":[{"a":1}]},"TotalPartitions":3})");
  EXPECT_EQ(ConsumeAnswer(one + "," + two, 1, true),
            "[" + one + R"(,{"StreamTopicDetails":{"StreamTopic":"t2","LastOffset":0,"TopicReads":[]},"TotalPartitions":1}])");
  EXPECT_EQ(ConsumeAnswer("", -1, false), R"({"TotalPartitions":-1})");
  for (const auto& text : {ConsumeAnswer(one, 3, false), ConsumeAnswer(one + "," + two, 1, true)}) {
    EXPECT_TRUE(algoutils::IsValidJson(text)) << text;
  }
  // Written as the envelope comes, in pieces cut anywhere (some empty), the
  // answer is the same.
  for (const bool several : {false, true}) {
    const std::string envelope = one + "," + two;
    // Tries each place to cut, both ends included. The writer learns which brace is the last only
    // at Finish, so a piece that ends in "}" is the case most easily got wrong.
    for (size_t cut = 0; cut <= envelope.size(); ++cut) {
      std::string out;
      zento::transport::ConsumeAnswerWriter answer(several, [&](std::string_view t) { out += t; });
      answer.Piece(envelope.substr(0, cut));
      answer.Piece("");
      answer.Piece(envelope.substr(cut, 1));
      // At the last cut, cut + 1 is past the end, where substr would throw; the minimum turns that
      // into an empty piece.
      answer.Piece(envelope.substr(std::min(cut + 1, envelope.size())));
      answer.Finish(2);
      ASSERT_EQ(out, ConsumeAnswer(envelope, 2, several)) << "cut at " << cut;
    }
  }
  // A read that stopped short says why in its last object.
  for (const bool several : {false, true}) {
    std::string out;
    zento::transport::ConsumeAnswerWriter answer(several, [&](std::string_view t) { out += t; });
    answer.Piece(one);
    // The reason contains quotes, so it has to be escaped for the answer to parse.
    answer.Finish(3, "the answer ends \"short\"");
    auto parsed = algoutils::ParseJson(out);
    ASSERT_TRUE(parsed.ok()) << out;
    // As a list, the answer carries the reason in its last element; otherwise the answer is that
    // object itself.
    const auto& last = several ? parsed->back() : *parsed;
    EXPECT_EQ(last["ERROR"], "the answer ends \"short\"");
    EXPECT_EQ(last["TotalPartitions"], 3);
  }
}

}  // namespace
