/*
 * Checks the text builders that turn records read from streams into JSON, and the runner that
 * spreads tasks over threads. Records arrive as comma-terminated text, either whole or split by
 * partition, and the builders must drop the last comma and escape names. Most checks parse the
 * result back, while a few compare exact text to pin key order and spacing. The filter checks
 * cover how a sub-stream's name is formed and then looked for in record text.
 */
#include "streamreader/envelope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "algoutils/json.h"
#include "streamreader/fanout.h"

namespace streamreader {
namespace {

TEST(EnvelopeTest, StreamEnvelopeIsValidJsonWhateverTheNamesAndRecords) {
  const std::vector<sname> results = {
      {"t1", 0, R"({"a":1},{"a":2},)", 3},
      {"odd \"name\" \\ here", -1, "", -1},
      {"topicid5_rows", 0, "[1,2],[3],", 2},  // sub-stream records that are lists
  };
  const std::string envelope = BuildStreamEnvelope(results);
  // The envelope is objects joined by commas, with no list around them, so it parses only once
  // brackets are added.
  auto parsed = algoutils::ParseJson("[" + envelope + "]");
  ASSERT_TRUE(parsed.ok()) << envelope;
  const auto& objects = parsed.value();
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(envelope.substr(0, 72),
            R"({"StreamTopicDetails":{"StreamTopic":"t1","LastOffset":0,"TopicReads":[{)");
  EXPECT_EQ(objects[0]["StreamTopicDetails"]["TopicReads"].size(), 2u);
  EXPECT_EQ(objects[1]["StreamTopicDetails"]["StreamTopic"], "odd \"name\" \\ here");
  EXPECT_EQ(objects[1]["StreamTopicDetails"]["LastOffset"], -1);
  EXPECT_EQ(algoutils::DumpJson(objects[1]["StreamTopicDetails"]["TopicReads"]), "[]");
  EXPECT_EQ(algoutils::DumpJson(objects[2]["StreamTopicDetails"]["TopicReads"]), "[[1,2],[3]]");
  EXPECT_EQ(BuildStreamEnvelope(std::vector<sname>{}), "");

  // The same records still in their partitions' parts (some partitions gave
  // nothing) make the same envelope, and the same elements.
  std::vector<PartedStream> parted = {
      {{"t1", 0, "", 3}, {R"({"a":1},)", R"({"a":2},)", ""}},
      {{"odd \"name\" \\ here", -1, "", -1}, {}},
      {{"topicid5_rows", 0, "", 2}, {"", "[1,2],", "[3],"}},
  };
  // Must run before the next check, which moves parted away.
  EXPECT_EQ(BuildStreamElements(parted), BuildStreamElements(results));
  EXPECT_EQ(BuildStreamEnvelope(std::move(parted)), envelope);
}

TEST(EnvelopeTest, TrainingEnvelope) {
  // Training records are keyed members, so no records give an empty object here, not an empty
  // list.
  EXPECT_EQ(BuildTrainingEnvelope(0, "c1", "2025-03-04T14:05:09.123+01:00", 42, ""),
            R"({"LastOffset":0,"Consumerid":"c1","Generated":"2025-03-04T14:05:09.123+01:00",)"
            R"("Generatedunixtime":42,"TopicReads":{}})");
  // A consumer id with a quote stays valid JSON and reads back unchanged.
  std::string e = BuildTrainingEnvelope(-1, "c\"1", "g", 1, R"("Dataset_0_7":[1,2],)");
  auto parsed = algoutils::ParseJson(e);
  ASSERT_TRUE(parsed.ok()) << e;
  EXPECT_EQ(parsed.value()["Consumerid"], "c\"1");
  EXPECT_EQ(algoutils::DumpJson(parsed.value()["TopicReads"]), R"({"Dataset_0_7":[1,2]})");
}

TEST(EnvelopeTest, SubStreamFilters) {
  // The name is trimmed and lower-cased before it joins the id.
  EXPECT_EQ(SubStreamFilter(5, "Temp "), "topicid5_temp");
  EXPECT_EQ(SubStreamFilter(-1001, " Humidity"), "topicid-1001_humidity");
  EXPECT_TRUE(SubStreamMatched("topicid5_temp", R"({"Topic":"TopicID5_Temp"},)"));
  EXPECT_FALSE(SubStreamMatched("topicid5_temp", R"({"Topic":"topicid5_humidity"},)"));
  EXPECT_TRUE(SubStreamMatched("topicid-1001_x", ""));  // always kept
  EXPECT_TRUE(SubStreamMatched("topicid5_temp", std::vector<std::string>{"", R"({"Topic":"TopicID5_TEMP"},)"}));
  // A name cut across two parts does not add up to a match.
  EXPECT_FALSE(SubStreamMatched("topicid5_temp", std::vector<std::string>{R"({"Topic":"topicid5_te"},)", "mp"}));
}

TEST(FanoutTest, RunsEveryTaskOnBoundedThreads) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<int> done(40, 0);
  RunTasks(done.size(), 4, [&](size_t i) {
    int now = ++running;
    // A failed exchange reloads seen, so the loop ends once most is at least now.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // The pause makes tasks overlap; without it a broken limit could go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Plain ints suffice, as each task writes only its own slot.
    done[i]++;
    --running;
  });
  EXPECT_LE(most.load(), 4);
  for (int d : done) EXPECT_EQ(d, 1);
  RunTasks(0, 4, [](size_t) { ADD_FAILURE() << "no task to run"; });
}

}  // namespace
}  // namespace streamreader
