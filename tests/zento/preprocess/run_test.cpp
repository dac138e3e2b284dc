/*
 * Checks the layer that turns text settings into lists, validates them, reads a window and starts
 * the passes on it. RunStreamPreprocessing is driven with the lambdas of a Fake, so a test sees
 * both what was asked of the reader and what was published. The topic id picks the path: -999
 * handles whole topics, -1 finds the ids in the data, and a positive number names one id. Passes
 * can run in the background, so a test calls Settle before it looks at the results.
 */
#include "zento/preprocess/run.h"

#include <gtest/gtest.h>

#include <mutex>

#include "algoutils/tasks.h"
#include "preprocesskernels/preprocessfixture.h"

namespace {

using namespace preprocesstest;
using namespace zento::preprocess;

// MakeLists trims the names, while a refusal quotes the settings as given, blanks included.
// Conditions are separated by colons because a range such as 1,5 contains a comma itself, and
// leaving them empty is accepted. With two streams under one main topic the count must come from
// the streams: measured against the single topic, keywords and conditions are both too many, and
// the refusal names the conditions.
TEST(PreprocessLists, CountsAreCheckedAgainstTheStreamsOfThePass) {
  PreprocessLists lists = MakeLists(" a,b ", "", "max", "");
  EXPECT_EQ(lists.topics, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(CheckCounts(lists, lists.topics.size(), " a,b ", "max", ""),
            "Preprocess items must equal topics: preprocess=max, topics= a,b ");
  lists = MakeLists("a,b", "", "max,min", "");
  EXPECT_EQ(CheckCounts(lists, 2, "a,b", "max,min", ""), std::nullopt);

  lists = MakeLists("plant", "temp,hum", "max,min", "x=1,5:y=-n,n");
  EXPECT_EQ(lists.conditions, (std::vector<std::string>{"x=1,5", "y=-n,n"}));
  EXPECT_EQ(CheckCounts(lists, lists.streams.size(), "plant", "max,min", "x=1,5:y=-n,n"), std::nullopt);
  EXPECT_EQ(CheckCounts(lists, lists.topics.size(), "plant", "max,min", "x=1,5:y=-n,n"),
            "Preprocess conditions must equal topics: preprocessconditions=x=1,5:y=-n,n, topics=plant");
  EXPECT_EQ(CheckCounts(MakeLists("a", "", "", ""), 1, "a", "", ""), "Preprocess is empty");
}

// A list none of whose keywords names a statistic can never publish, and is
// refused; one that names one keeps the others (they publish nothing).
TEST(PreprocessLists, AListThatNamesNoStatisticIsRefused) {
  const struct {
    std::string logic;
    bool array;
    bool refused;
  } cases[] = {
      {"bogus", false, true},
      {"bogus,also", false, true},
      {" avg", false, true},
      {"AVG", false, false},
      {"bogus,max", false, false},
      {"dataage_0_m", false, false},
      {"outliersN-3", false, false},
      {"trend", false, false},
      {"trend", true, true},  // the array-layout kernel has no trend
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logic);
    // Letter case is ignored but a leading blank is not: AVG passes, while avg with a blank in
    // front is refused. The array flag narrows the set of known keywords, so trend passes only
    // without it.
    const auto refusal = CheckKeywords(MakeLists("a", "", c.logic, ""), c.logic, c.array);
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      EXPECT_EQ(*refusal, "Preprocess names no statistic: preprocess=" + c.logic);
    }
  }
}

// Holds the prepared elements and records the calls. The callbacks take the mutex because they can
// be called from background tasks; SentTopics and the tests read without it and so depend on
// Settle having returned.
struct Fake {
  std::mutex mutex;
  std::vector<WindowRead> reads;
  std::vector<std::pair<std::string, Json>> sent;
  std::vector<std::string> elements;

  WindowReader Reader() {
    return [this](const WindowRead& r) {
      std::lock_guard<std::mutex> lock(mutex);
      reads.push_back(r);
      // The answer is the same whatever topics, streams or id were asked for. A Fake with no
      // elements therefore acts as a window without data.
      return elements;
    };
  }
  PassSenders Senders() {
    PassSenders s;
    s.send = [this](const std::string& topic, const std::string&, const std::string& value) {
      std::lock_guard<std::mutex> lock(mutex);
      sent.emplace_back(topic, Json::parse(value));
      return algoutils::SendOutcome{std::nullopt, "0", "1"};
    };
    return s;
  }
  // Collects the Topic field inside the messages, not the Kafka topic they were sent to. A set
  // keeps the check independent of the order in which passes finish.
  std::set<std::string> SentTopics() {
    std::set<std::string> out;
    for (auto& [topic, m] : sent) out.insert(m["Topic"].get<std::string>());
    return out;
  }
};

std::string ElementEnvelope(const std::string& name, const std::vector<std::string>& topics) {
  std::vector<OJson> records;
  int64_t t = kT0;
  for (const std::string& topic : topics) {
    // The time is advanced before use and runs on across topics: two topics give records at 1, 2,
    // 3 and 4 times kMinute after kT0. A topic's maximum is 3, its minimum 1 and its average 2.
    for (double v : {1.0, 3.0}) records.push_back(RecordJson({topic, v, t += kMinute, "", ""}));
  }
  return algoutils::DumpJson(Element(name, records));
}

StreamPreprocessing Request(const std::string& topicname, const std::string& streams,
                        const std::string& keywords, int64_t topicid) {
  StreamPreprocessing run;
  run.pass.maintopic = topicname;
  run.lists = MakeLists(topicname, streams, keywords, "");
  // The id is set on the run, not on pass, whose own topicid keeps its default.
  run.topicid = topicid;
  return run;
}

class RunTest : public PreprocessTest {
 protected:
  // Must be called before the Fake goes out of scope, since its lambdas point to it and background
  // passes may still use them.
  void Settle() { ASSERT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(30))); }
};

// One read covers both topics, and keywords pair with topics by position: the maximum for a, the
// minimum for b.
TEST_F(RunTest, WholeTopicsWithoutTopicId) {
  Fake fake;
  fake.elements = {ElementEnvelope("a", {"a"}), ElementEnvelope("b", {"b"})};
  RunStreamPreprocessing(Request("a,b", "", "max,min", -999), fake.Reader(), fake.Senders());
  Settle();
  ASSERT_EQ(fake.reads.size(), 1u);
  EXPECT_EQ(fake.reads[0].topics, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fake.reads[0].formattype, 4);
  EXPECT_EQ(fake.reads[0].topicid, -999);
  EXPECT_TRUE(fake.reads[0].streams.empty());
  ASSERT_EQ(fake.sent.size(), 2u);
  EXPECT_EQ(fake.sent[0].first, "a");
  EXPECT_EQ(fake.sent[0].second["hyperprediction"], "3.000");
  EXPECT_EQ(fake.sent[1].first, "b");
  EXPECT_EQ(fake.sent[1].second["hyperprediction"], "1.000");
}

// The main topic is read once with -999, and the ids 3 and 12 come from the record names. Both
// have a temp stream, neither has a matching hum, and pump carries no id, so two averages are
// published. The kubernetes setting must not change the outcome.
TEST_F(RunTest, EveryTopicIdFoundInTheMainTopic) {
  for (const char* kubernetes : {"", "1"}) {
    SCOPED_TRACE(kubernetes);
    Fake fake;
    fake.elements = {ElementEnvelope("plant", {"topicid3_temp", "TopicID3_hum", "topicid12_temp", "pump"})};
    StreamPreprocessing run = Request("plant", "temp,hum", "avg,avg", -1);
    run.kubernetes = kubernetes;
    RunStreamPreprocessing(run, fake.Reader(), fake.Senders());
    Settle();
    ASSERT_EQ(fake.reads.size(), 1u);
    EXPECT_EQ(fake.reads[0].topics, (std::vector<std::string>{"plant"}));
    EXPECT_EQ(fake.reads[0].formattype, 4);
    EXPECT_EQ(fake.reads[0].topicid, -999);
    EXPECT_EQ(fake.reads[0].streams, (std::vector<std::string>{"temp", "hum"}));
    // Sub-stream names are matched exactly: "TopicID3_hum" is no stream of id 3.
    EXPECT_EQ(fake.SentTopics(), (std::set<std::string>{"topicid3_temp_preprocessed_Avg",
                                                        "topicid12_temp_preprocessed_Avg"}));
    for (auto& [topic, m] : fake.sent) EXPECT_EQ(topic, "plant");
  }
}

TEST_F(RunTest, SubStreamsOfOneTopicId) {
  for (const char* kubernetes : {"0", "1"}) {
    SCOPED_TRACE(kubernetes);
    Fake fake;
    fake.elements = {ElementEnvelope("topicid7_temp", {"topicid7_temp"})};
    StreamPreprocessing run = Request("plant", "temp", "max", 7);
    run.kubernetes = kubernetes;
    RunStreamPreprocessing(run, fake.Reader(), fake.Senders());
    Settle();
    ASSERT_EQ(fake.reads.size(), 1u);
    EXPECT_EQ(fake.reads[0].formattype, 7);
    EXPECT_EQ(fake.reads[0].topicid, 7);
    EXPECT_EQ(fake.SentTopics(), (std::set<std::string>{"topicid7_temp_preprocessed_Max"}));
  }
}

// An empty read ends the run on all three paths: whole topics, ids found in the data, and a single
// id.
TEST_F(RunTest, NothingReadRunsNoPass) {
  for (int64_t topicid : {-999, -1, 7}) {
    Fake fake;
    RunStreamPreprocessing(Request("plant", "temp", "max", topicid), fake.Reader(), fake.Senders());
    Settle();
    EXPECT_EQ(fake.reads.size(), 1u);
    EXPECT_TRUE(fake.sent.empty());
  }
}

TEST(BatchPass, TopicIdAndIdentifierByPosition) {
  StreamPreprocessing run = Request("plant", " temp,hum ", "avg,max", 0);
  run.pass.producerids = "p1";
  struct Case {
    const char* item;
    size_t position;
    const char* identifiers;
    int64_t topicid;
    const char* identifier;
  };
  // The position picks from the identifiers split at the bar, with outer blanks trimmed, so
  // position 0 gives a and position 2 lies past the end and gives an empty text. The item itself
  // is not trimmed: 4 with a blank in front counts as 0, just like x.
  for (const Case& c : std::vector<Case>{{"3", 0, " a|b ", 3, "a"},
                                         {"-999", 1, "a|b", -999, "b"},
                                         {"12", 2, "a|b", 12, ""},  // fewer identifiers than ids
                                         {"x", 0, "", 0, ""},       // not a number: topic id 0
                                         {" 4", 0, "a", 0, "a"}}) {
    SCOPED_TRACE(c.item);
    PassRequest pass = BatchPass(run, c.item, c.position, c.identifiers);
    EXPECT_EQ(pass.topicid, c.topicid);
    EXPECT_EQ(pass.identifier, c.identifier);
    EXPECT_EQ(pass.streams, (std::vector<std::string>{"temp", "hum"}));
    EXPECT_EQ(pass.keywords, (std::vector<std::string>{"avg", "max"}));
    EXPECT_EQ(pass.producerids, "p1");
  }
}

}  // namespace
