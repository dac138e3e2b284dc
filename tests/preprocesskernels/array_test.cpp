/*
 * Tests dopreprocessingarray, the kernel for documents whose records are envelopes, each with its
 * own time and a list of rows for several streams. The helpers build such a document and a
 * matching call, and each test reads the resulting message back as JSON. An envelope gives the
 * call's stream at most one value, taken from the rows whose "Topic" is the stream. Its time
 * counts towards the window only when its topic id is that of the call.
 */
#include <gtest/gtest.h>

#include "preprocesskernels/kernel.h"
#include "preprocesskernels/preprocessfixture.h"
#include "support/logcapture.h"

namespace {

using namespace preprocesstest;
using preprocesskernels::dopreprocessing;
using preprocesskernels::dopreprocessingarray;
using preprocesskernels::KernelCall;

// An array envelope: rows of {"hyperprediction", "Topic"}.
OJson Envelope(OJson topicid, int64_t unixtime, const std::vector<std::pair<OJson, std::string>>& rows) {
  // OJson keeps keys in the order they are added. "TimeStamp" is the same for each envelope, so
  // tests that depend on time order overwrite it to agree with "Unixtime".
  OJson e;
  e["Maintopic"] = "plant";
  e["Topic"] = "_array_";
  e["Topicid"] = topicid;
  e["TimeStamp"] = "2006-03-01T10:00:00";
  e["Unixtime"] = unixtime;
  e["Identifier"] = "batch-1";
  e["Row"] = OJson::array();
  for (const auto& [value, topic] : rows) e["Row"].push_back({{"hyperprediction", value}, {"Topic", topic}});
  return e;
}

Json Envelopes(const std::vector<OJson>& envelopes) {
  return Parse(DocumentText({Element("plant", envelopes)}));
}

// The default topic id 5 belongs to the stream "topicid5_temp"; -999 stands for a call without a
// topic id.
KernelCall ArrayCall(const std::string& keyword, int64_t topicid = 5) {
  return {.stream = "topicid5_temp", .keyword = keyword, .maintopic = "plant", .topicid = topicid};
}

class ArrayKernelTest : public PreprocessTest {};

TEST_F(ArrayKernelTest, OneValuePerEnvelopeTimedByTheEnvelope) {
  // The first envelope holds 7 as text and the second as a number, and both count. The third has
  // neither the topic id nor a row of the stream, so the window ends at one minute, not at five.
  const Json doc = Envelopes({Envelope(5, kT0, {{"7", "topicid5_temp"}, {"1", "topicid5_hum"}}),
                              Envelope(5, kT0 + kMinute, {{7, "topicid5_temp"}}),
                              Envelope(6, kT0 + 5 * kMinute, {{"1", "topicid6_temp"}})});
  auto out = dopreprocessingarray(doc, ArrayCall("avg"));
  Json m = Json::parse(out.message);
  EXPECT_EQ(m["hyperprediction"], "7.000");
  EXPECT_EQ(m["Numberofmessages"], 2);
  EXPECT_EQ(m["Topic"], "topicid5_temp_preprocessed_Avg");
  EXPECT_EQ(m["WindowStartUnixTime"], std::to_string(kT0));
  EXPECT_EQ(m["WindowEndUnixTime"], std::to_string(kT0 + kMinute));
  EXPECT_EQ(m["Identifier"], "");  // envelopes are not records of the stream

  // The newest value less the oldest: 7 - 7. A difference of zero is still a result and gives a
  // message.
  out = dopreprocessingarray(doc, ArrayCall("diff"));
  EXPECT_EQ(Json::parse(out.message)["hyperprediction"], "0.000");
}

TEST_F(ArrayKernelTest, EnvelopesInTheOrderTheyWereWritten) {
  // Values 1 to 6 a minute apart, read from two partitions newest first.
  std::vector<OJson> envelopes;
  // Read order is minutes 3, 4, 5, 0, 1, 2. Sorted by time, the difference is 5 minutes, or 300
  // seconds; in read order it would run from 10:03 to 10:02 and give -60.
  for (int64_t i : {3, 4, 5, 0, 1, 2}) {
    envelopes.push_back(Envelope(5, kT0 + i * kMinute, {{std::to_string(i + 1), "topicid5_temp"}}));
    envelopes.back()["TimeStamp"] = "2006-03-01T10:0" + std::to_string(i) + ":00";
  }
  const Json doc = Envelopes(envelopes);
  EXPECT_EQ(Json::parse(dopreprocessingarray(doc, ArrayCall("timediff")).message)["hyperprediction"], "300.00");
  const auto raw = dopreprocessingarray(doc, ArrayCall("raw")).raw;
  ASSERT_EQ(raw.size(), 6u);
  EXPECT_EQ(Json::parse(raw.front().value)["hyperprediction"], "1.000");
  EXPECT_EQ(Json::parse(raw.back().value)["hyperprediction"], "6.000");
}

TEST_F(ArrayKernelTest, EnvelopesOfSeveralTopicIdsInTheOrderTheyWereWritten) {
  // Values 1 to 4 a minute apart in envelopes of topic ids 5, 9 and 7, read
  // from two partitions newest first: the envelopes of other topic ids give
  // no times, yet their values take their place by their own time.
  std::vector<OJson> envelopes;
  // Each value is its minute plus one, so values sorted by envelope time read 1, 2, 3, 4. The two
  // envelopes of topic id 5 stand at minutes 0 and 3, which gives the 180 seconds and the window
  // limits below.
  for (auto [topicid, minute] : {std::pair{5, 3}, {9, 1}, {5, 0}, {7, 2}}) {
    envelopes.push_back(Envelope(topicid, kT0 + minute * kMinute, {{std::to_string(minute + 1), "topicid5_temp"}}));
    envelopes.back()["TimeStamp"] = "2006-03-01T10:0" + std::to_string(minute) + ":00";
  }
  const Json doc = Envelopes(envelopes);
  const auto raw = dopreprocessingarray(doc, ArrayCall("raw")).raw;
  ASSERT_EQ(raw.size(), 4u);
  for (size_t i = 0; i < raw.size(); ++i) {
    EXPECT_EQ(Json::parse(raw[i].value)["hyperprediction"], std::to_string(i + 1) + ".000") << i;
  }
  Json m = Json::parse(dopreprocessingarray(doc, ArrayCall("timediff")).message);
  EXPECT_EQ(m["hyperprediction"], "180.00");
  EXPECT_EQ(m["WindowStartUnixTime"], std::to_string(kT0));
  EXPECT_EQ(m["WindowEndUnixTime"], std::to_string(kT0 + 3 * kMinute));
}

TEST_F(ArrayKernelTest, EnvelopesOfAnotherTopicIdGiveValuesButNoTimes) {
  const Json doc = Envelopes({Envelope(9, kT0, {{"3", "topicid5_temp"}}),
                              Envelope(9, kT0 + kMinute, {{"4", "topicid5_temp"}})});
  // The difference needs times to find its oldest and newest value, so without them there is no
  // message. The maximum needs values only and is still written, with the window keys present but
  // empty.
  EXPECT_EQ(dopreprocessingarray(doc, ArrayCall("diff")).message, "");
  Json m = Json::parse(dopreprocessingarray(doc, ArrayCall("max")).message);
  EXPECT_EQ(m["hyperprediction"], "4.000");
  for (const char* key : {"WindowStartTime", "WindowEndTime", "WindowStartUnixTime", "WindowEndUnixTime"}) {
    EXPECT_EQ(m[key], "") << key;
  }
}

TEST_F(ArrayKernelTest, TwoRowsOfTheStreamInOneEnvelopeAreOneTextAndNoValue) {
  // The two row values of an envelope are joined into one text with a quote, a comma and a quote
  // between them. That text is no number, so the average has nothing to work on, while countstr
  // counts one text per envelope.
  const Json doc = Envelopes({Envelope(5, kT0, {{"12.5", "topicid5_temp"}, {"13", "topicid5_temp"}}),
                              Envelope(5, kT0 + kMinute, {{"2", "topicid5_temp"}, {"3", "topicid5_temp"}})});
  Json m = Json::parse(dopreprocessingarray(doc, ArrayCall("countstr")).message);
  EXPECT_EQ(m["hyperprediction"], "2.000");
  EXPECT_EQ(dopreprocessingarray(doc, ArrayCall("avg")).message, "");

  auto raw = ArrayCall("countstr");
  raw.rawdataoutput = 1;
  const std::string message = dopreprocessingarray(doc, raw).message;
  // The joining quotes are escaped inside the message: 12.5 and 13 appear as one array entry, not
  // as two.
  EXPECT_TRUE(message.ends_with(R"("RawData":["12.5\",\"13","2\",\"3"]})")) << message;
}

TEST_F(ArrayKernelTest, RowsThatDifferFromTheStreamKernel) {
  const Json doc = Envelopes({Envelope(5, kT0, {{"-999", "topicid5_temp"}}),
                              Envelope(5, kT0 + kMinute, {{"-999", "topicid5_temp"}}),
                              Envelope(5, kT0 + 2 * kMinute, {{"-999", "topicid5_temp"}})});
  // The capture must exist before the calls, as it proves that these keywords end without a log
  // line, not just without a message.
  testsupport::LogCapture log;
  for (const char* keyword : {"entropy", "autocorr", "trend", "varied", "median"}) {
    // For this kernel a median of -999 counts as no result, so the window of three such values is
    // silent.
    EXPECT_EQ(dopreprocessingarray(doc, ArrayCall(keyword)).message, "") << keyword;
  }
  EXPECT_TRUE(log.Lines().empty());
  // The stream kernel writes a median of -999 as it is.
  const Json flat = Window("topicid5_temp", Numbers({-999, -999, -999}));
  EXPECT_EQ(Json::parse(dopreprocessing(flat, ArrayCall("median")).message)["hyperprediction"], "-999.000");
}

TEST_F(ArrayKernelTest, WithoutTopicIdTheTimesComeFromEnvelopesOfMinus999) {
  const Json doc = Envelopes({Envelope(-999, kT0, {{"1", "temp"}}),
                              Envelope(-999, kT0 + kMinute, {{"5", "temp"}})});
  // With -999 in both the call and the envelopes the ids match, so the times count and the
  // difference is 5 - 1. The message then names the plain stream, leaves out "Maintopic" and hands
  // no stream name back.
  KernelCall call = ArrayCall("diff", -999);
  call.stream = "temp";
  auto out = dopreprocessingarray(doc, call);
  Json m = Json::parse(out.message);
  EXPECT_EQ(m["hyperprediction"], "4.000");
  EXPECT_EQ(m["Topic"], "temp");
  EXPECT_FALSE(m.contains("Maintopic"));
  EXPECT_EQ(out.streamname, "");
}

}  // namespace
