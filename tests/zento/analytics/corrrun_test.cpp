/*
 * Drives a correlation run from the window of reads to the messages it sends, with the outside
 * world replaced by the fixture. Streamcorr asks the context's reader for a window and ends early
 * when that is empty, while Streamcorrrun is handed the window directly. The fake sender records
 * topic and value in the fixture, from which SentTo reads them back parsed once the run has
 * returned. A separate table covers WindowReadOf, which turns the topic id and names of a request
 * into what the reader is asked for.
 */
#include "zento/analytics/corrrun.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "algoutils/json.h"
#include "support/logcapture.h"
#include "support/window.h"
#include "support/workdir.h"

namespace {
using namespace zento::analytics;
using algoutils::OJson;

// The value is sent as text, as std::to_string prints it (3 becomes "3.000000"). The topicid7_
// prefix goes with the topic id 7 in Input(); change one and the other has to follow.
OJson Read(const std::string& stream, double value, int64_t t, const std::string& identifier) {
  return {{"hyperprediction", std::to_string(value)}, {"Topic", "topicid7_" + stream},
          {"Unixtime", t}, {"Identifier", identifier}, {"Preprocesstype", "Avg"}};
}

// Three streams of topic id 7: b follows a, c runs against it.
std::vector<OJson> PreprocessedReads() {
  std::vector<OJson> reads;
  // b is 0, 3, 4, 7, 8, 11, 12, 15: the extra 1 on odd steps bends the line but never lets b fall,
  // so against a Kendall is exactly 1 and Pearson 86 / sqrt(42 * 178) = 0.995. c falls from 10 to
  // -39 without a tie, so its coefficients against both are negative. Checks further down rest on
  // these numbers.
  for (int i = 0; i < 8; ++i) {
    reads.push_back(Read("a", i, 100 + i, "dev1~pump"));
    reads.push_back(Read("b", 2 * i + (i % 2), 100 + i, "dev2~pump"));
    reads.push_back(Read("c", 10 - i * i, 100 + i, "dev3~fan"));
  }
  return reads;
}

std::string Window() { return testsupport::WindowDocument({OJson(PreprocessedReads())}); }

// The stream envelope of one topic, as the stream reader hands it over.
std::string Envelope(const std::vector<OJson>& reads) {
  return algoutils::DumpJson(OJson{{"StreamTopicDetails",
                                    {{"StreamTopic", "t"}, {"LastOffset", 0}, {"TopicReads", reads}}}});
}

// The mutex guards messages should senders be called at the same time. refuse_summary is set by a
// test before its run starts.
struct Sent {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> messages;  // topic, value
  bool refuse_summary = false;
};

class CorrRunTest : public testsupport::WorkdirTest {
 protected:
  // The sender captures the fixture, so a context must not outlive the test that made it.
  StreamCorrContext Context() {
    StreamCorrContext c;
    c.sender = [this](const std::string& topic, const std::string&, const std::string& value) {
      std::lock_guard<std::mutex> lock(sent_.mutex);
      // A refused summary is not recorded and comes back as an error value; messages for other
      // topics still go through.
      if (sent_.refuse_summary && topic == "summaries") {
        return algoutils::SendOutcome{algoutils::Error{std::make_error_code(std::errc::message_size), "too large"}};
      }
      sent_.messages.emplace_back(topic, value);
      return algoutils::SendOutcome{std::nullopt, "0", "1"};
    };
    c.folder = workdir_->path();
    c.stamp = [] { return MessageStamp{"2024-03-04 10:00:00", 1, "KJW-x"}; };
    // Runs each task at once in the calling thread, so what it sends is recorded before the run
    // returns and a test needs no waiting.
    c.background = [](std::function<void()> task) { task(); };
    return c;
  }
  StreamCorrInput Input() {
    StreamCorrInput in;
    in.topicid = 7;
    in.request.topicname = "main";
    in.request.preprocesstopic = "summaries";
    in.request.correlationtype = "pearson,kendall";
    // Position 0 of dev1~pump gives dev1; with the type Avg appended the series prints as
    // dev1_Avg.
    in.request.identifierextractpos = "0";
    return in;
  }
  std::vector<OJson> SentTo(const std::string& topic) {
    std::vector<OJson> out;
    for (const auto& [t, v] : sent_.messages) {
      if (t == topic) out.push_back(*algoutils::ParseJson(v));
    }
    return out;
  }
  Sent sent_;
};

TEST(CorrRunWindowTest, WhatTheReaderIsAskedFor) {
  struct Case {
    int64_t topicid;
    std::string topicname, streamstojoin;
    std::vector<std::string> topics, streams;
    int formattype;
    int64_t read_topicid;
  };
  // A comma-separated topic list is split for raw records, while with a topic id "main,other"
  // stays one name. With a topic id an empty streamstojoin becomes one empty name, not an empty
  // list. Topic id -1 is read with -999, the id that raw records use.
  const Case cases[] = {
      // Raw records: every topic whole; blanks cut only at the ends of the list.
      {-999, " t1,t2 ", "ignored", {"t1", "t2"}, {}, 4, -999},
      {-999, "t1, t2", "", {"t1", " t2"}, {}, 4, -999},
      // A topic id: the sub-streams of the one main topic.
      {7, "main,other", " pump,fan ", {"main,other"}, {"pump", "fan"}, 7, 7},
      {7, "main", "", {"main"}, {""}, 7, 7},
      // Every topic id: the main topic whole, whatever streams are named.
      {-1, "main", "pump,fan", {"main"}, {}, 4, -999},
  };
  for (const auto& c : cases) {
    StreamCorrInput in;
    in.topicid = c.topicid;
    in.request.topicname = c.topicname;
    in.request.streamstojoin = c.streamstojoin;
    const WindowRead w = WindowReadOf(in);
    EXPECT_EQ(w.topics, c.topics) << c.topicname;
    EXPECT_EQ(w.streams, c.streams) << c.topicname;
    EXPECT_EQ(w.formattype, c.formattype);
    EXPECT_EQ(w.topicid, c.read_topicid);
  }
}

TEST_F(CorrRunTest, WindowFromTheReader) {
  int busy = 0;
  std::optional<WindowRead> asked;
  std::string envelope;
  StreamCorrContext c = Context();
  // Captures by reference: filling envelope later changes what the same context returns, and asked
  // keeps the latest read requested.
  c.reader = [&](const WindowRead& w) {
    asked = w;
    return envelope;
  };
  c.busy = [&] { ++busy; };

  // Nothing read: no busy flag, no message, no error.
  auto empty = Streamcorr(Input(), c);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->window);
  EXPECT_EQ(busy, 0);
  EXPECT_TRUE(sent_.messages.empty());
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->topics, std::vector<std::string>{"main"});

  envelope = Envelope(PreprocessedReads());
  auto out = Streamcorr(Input(), c);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->window);
  EXPECT_EQ(busy, 1);
  EXPECT_TRUE(out->published);
  EXPECT_EQ(SentTo("summaries").size(), 1u);
}

// Raw JSON records of two devices: the criteria's "?" stands for the path
// language's "#" (a client cannot put "#" in a query string), so "v.?"
// counts each record's list.
TEST_F(CorrRunTest, RawRecordsEndToEnd) {
  std::vector<OJson> reads;
  // These are list lengths, and d2 gets one more on odd steps: 1, 3, 2, 5, 4, 6 against 1, 4, 2,
  // 6, 4, 7, which gives r = 21 / sqrt(17.5 * 26) = 0.984.
  const int counts[] = {1, 3, 2, 5, 4, 6};
  for (int i = 0; i < 6; ++i) {
    for (const char* dev : {"d1", "d2"}) {
      const int n = counts[i] + (dev[1] == '2' ? i % 2 : 0);
      // The entries of v are all 1, so values taken from the lists themselves would have no spread
      // and no coefficient; the length alone carries the signal.
      reads.push_back({{"dev", dev}, {"code", "temp"}, {"v", std::vector<int>(static_cast<size_t>(n), 1)},
                       {"ts", "2024-03-04T10:00:0" + std::to_string(i)}, {"name", std::string("bed ") + dev}});
    }
  }
  StreamCorrContext c = Context();
  // Any other format gets an empty window, with which nothing is published and the test fails.
  c.reader = [&](const WindowRead& w) { return w.formattype == 4 ? Envelope(reads) : std::string(); };
  StreamCorrInput in = Input();
  in.topicid = -999;
  in.request.topicname = "raw";
  in.request.correlationtype = "pearson";
  in.jsoncriteria = "uid=dev,filter:allrecords~subtopics=code~values=v.?~identifiers=name~datetime=ts~msgid=id";
  auto out = Streamcorr(in, c);
  ASSERT_TRUE(out.ok()) << out.error().text;
  ASSERT_TRUE(out->published);
  auto summaries = SentTo("summaries");
  ASSERT_EQ(summaries.size(), 1u);
  const OJson& s = summaries[0];
  EXPECT_EQ(s["PearsonCorrelation"], OJson::array({"bed-d1:bed-d2:r=0.984"}));
  // A device's QZT id is its series' topic id, so the head series (d2, id 2)
  // selects the topic-id layout.
  EXPECT_EQ(s["Topic"], "topicid2_summaries_preprocessed_streamcorrelation");
  EXPECT_EQ(s["Maintopic"], "raw");
  EXPECT_EQ(s["Identifier"].get<std::string>().substr(0, 17), "d2~subtopic=temp~");
  // The earliest ts, 10:00:00, read as UTC and given in nanoseconds.
  EXPECT_EQ(s["WindowStartUnixTime"], "1709546400000000000");
}


TEST_F(CorrRunTest, SummaryAndSingleMessages) {
  StreamCorrInput in = Input();
  in.writecorrstotopic = "singles";
  in.request.docrosscorr = 1;
  auto out = Streamcorrrun(Window(), in, Context());
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->summary);
  EXPECT_TRUE(out->published);
  // Two kinds of coefficient with three entries each: two tasks account for the six messages
  // counted below.
  EXPECT_EQ(out->single_tasks, 2);

  auto summaries = SentTo("summaries");
  ASSERT_EQ(summaries.size(), 1u);
  const OJson& s = summaries[0];
  EXPECT_EQ(s["Topic"], "topicid7_summaries_preprocessed_streamcorrelation");
  EXPECT_EQ(s["Maintopic"], "main");
  EXPECT_EQ(s["Streamsjoined"], "all");
  // The input sets no threshold, so the negative pairs with dev3 count as well.
  EXPECT_EQ(s["TotalPearsonCorrelations"], 3);
  EXPECT_EQ(s["TotalKendallCorrelations"], 3);
  EXPECT_EQ(s["PearsonCorrelation"][0], "dev1_Avg:dev2_Avg:r=0.995");
  EXPECT_EQ(s["KendallCorrelation"][0], "dev1_Avg:dev2_Avg:r=1.000");
  EXPECT_EQ(s["Identifier"], "");
  EXPECT_EQ(s["WindowStartUnixTime"], "100");

  // Every kept entry once as a message of its own; cross-correlations of
  // pairs that share a series are none here (three series, three pairs).
  auto singles = SentTo("singles");
  EXPECT_EQ(singles.size(), 6u);
  for (const auto& m : singles) {
    EXPECT_EQ(m["Topicid"], 7);
    EXPECT_EQ(m["Streamsjoined"], "all");
  }
}

TEST_F(CorrRunTest, FallbackFileWhenTheSummaryCannotBeSent) {
  sent_.refuse_summary = true;
  testsupport::LogCapture log;
  auto out = Streamcorrrun(Window(), Input(), Context());
  // A refused summary does not fail the run: the result stays ok and tells through published and
  // fallback_file where the message went.
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->published);
  const auto expected = workdir_->path() / "topicid7_summaries_preprocessed_streamcorrelation.json";
  EXPECT_EQ(out->fallback_file, expected.string());
  auto stored = algoutils::ParseJson(testsupport::ReadFile(expected));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->get<std::string>(), out->message);  // the file holds the message as one literal
  EXPECT_TRUE(log.Contains("streamcorr Potentional JSON Integrity issue: JSON maybe too large: too large"));
}

TEST_F(CorrRunTest, NothingKeptOrNothingToBuild) {
  StreamCorrInput in = Input();
  in.request.threshhold = 100;
  // A threshold of 100 asks for at least 1.0. Pearson's best pair reaches 0.995 and is dropped,
  // but Kendall's a:b is exactly 1 and would be kept, so kendall has to leave the list for nothing
  // to remain.
  in.request.correlationtype = "pearson";
  in.writecorrstotopic = "singles";
  auto out = Streamcorrrun(Window(), in, Context());
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->summary);
  EXPECT_EQ(out->single_tasks, 0);
  EXPECT_TRUE(sent_.messages.empty());

  testsupport::LogCapture log;
  EXPECT_FALSE(Streamcorrrun("not json", Input(), Context()).ok());
  // Switches to the raw path, where criteria that name just the uid are refused.
  in.topicid = -999;
  in.jsoncriteria = "uid=dev";
  EXPECT_FALSE(Streamcorrrun(Window(), in, Context()).ok());
  EXPECT_TRUE(log.Contains("streamcorr Cannot get all topics: ERROR:Cannot parse json or filter criteria."));
}

}  // namespace
