#include "zento/analytics/corrrun.h"

#include <gtest/gtest.h>

#include <mutex>

#include "algoutils/json.h"
#include "support/logcapture.h"
#include "support/window.h"
#include "support/workdir.h"

namespace {
using namespace zento::analytics;
using algoutils::OJson;

OJson Read(const std::string& stream, double value, int64_t t, const std::string& identifier) {
  return {{"hyperprediction", std::to_string(value)}, {"Topic", "topicid7_" + stream},
          {"Unixtime", t}, {"Identifier", identifier}, {"Preprocesstype", "Avg"}};
}

// Three streams of topic id 7: b follows a, c runs against it.
std::string Window() {
  std::vector<OJson> reads;
  for (int i = 0; i < 8; ++i) {
    reads.push_back(Read("a", i, 100 + i, "dev1~pump"));
    reads.push_back(Read("b", 2 * i + (i % 2), 100 + i, "dev2~pump"));
    reads.push_back(Read("c", 10 - i * i, 100 + i, "dev3~fan"));
  }
  return testsupport::WindowDocument({OJson(reads)});
}

struct Sent {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> messages;  // topic, value
  bool refuse_summary = false;
};

class CorrRunTest : public testsupport::WorkdirTest {
 protected:
  StreamCorrContext Context() {
    StreamCorrContext c;
    c.sender = [this](const std::string& topic, const std::string&, const std::string& value) {
      std::lock_guard<std::mutex> lock(sent_.mutex);
      if (sent_.refuse_summary && topic == "summaries") {
        return algoutils::SendOutcome{algoutils::Error{std::make_error_code(std::errc::message_size), "too large"}};
      }
      sent_.messages.emplace_back(topic, value);
      return algoutils::SendOutcome{std::nullopt, "0", "1"};
    };
    c.folder = workdir_->path();
    c.stamp = [] { return MessageStamp{"2024-03-04 10:00:00", 1, "KJW-x"}; };
    c.background = [](std::function<void()> task) { task(); };
    return c;
  }
  StreamCorrInput Input() {
    StreamCorrInput in;
    in.topicid = 7;
    in.request.topicname = "main";
    in.request.preprocesstopic = "summaries";
    in.request.correlationtype = "pearson,kendall";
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

TEST_F(CorrRunTest, SummaryAndSingleMessages) {
  StreamCorrInput in = Input();
  in.writecorrstotopic = "singles";
  in.request.docrosscorr = 1;
  auto out = Streamcorrrun(Window(), in, Context());
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->summary);
  EXPECT_TRUE(out->published);
  EXPECT_EQ(out->single_tasks, 2);

  auto summaries = SentTo("summaries");
  ASSERT_EQ(summaries.size(), 1u);
  const OJson& s = summaries[0];
  EXPECT_EQ(s["Topic"], "topicid7_summaries_preprocessed_streamcorrelation");
  EXPECT_EQ(s["Maintopic"], "main");
  EXPECT_EQ(s["Streamsjoined"], "all");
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
  in.request.correlationtype = "pearson";
  in.writecorrstotopic = "singles";
  auto out = Streamcorrrun(Window(), in, Context());
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->summary);
  EXPECT_EQ(out->single_tasks, 0);
  EXPECT_TRUE(sent_.messages.empty());

  testsupport::LogCapture log;
  EXPECT_FALSE(Streamcorrrun("not json", Input(), Context()).ok());
  in.topicid = -999;
  in.raw.jsoncriteria = "uid=dev";
  EXPECT_FALSE(Streamcorrrun(Window(), in, Context()).ok());
  EXPECT_TRUE(log.Contains("streamcorr Cannot get all topics: ERROR:Cannot parse json or filter criteria."));
}

}  // namespace
