/*
 * Tests dopreprocessing, which picks one stream's records out of a JSON document, orders them by
 * time, applies the statistic named by a keyword and writes the result as one message. A large
 * table runs the keywords over small windows, and the later tests cover times, record order, exact
 * message bytes, identifiers, raw output and unreadable input. Windows are built as JSON text and
 * parsed back, so the kernel sees the same form as real documents. Expected times such as 14:05:09
 * rely on the fixed clock of the test fixture.
 */
#include "preprocesskernels/kernel.h"

#include <gtest/gtest.h>

#include <regex>

#include "preprocesskernels/preprocessfixture.h"
#include "preprocesskernels/statistic.h"
#include "support/logcapture.h"

namespace {

using namespace preprocesstest;
using preprocesskernels::dopreprocessing;
using preprocesskernels::KernelCall;
using preprocesskernels::KernelOutput;

// Leaves the topic id unset, so the message names the plain stream "pump" as its "Topic". Tests
// that need a topic id set it afterwards, together with a stream name that carries it.
KernelCall Call(const std::string& keyword, const std::string& condition = "") {
  return {.stream = "pump", .keyword = keyword, .maintopic = "plant", .condition = condition};
}

// The sum is 40, the mean 5 and the squared distances add up to 32, so the variance is 32 / 8 = 4:
// divided by the count, not by the count less one. The cv is then 2 / 5 = 0.4. The quartiles are
// 4, 4.5 and 6, which gives iqr 2, midhinge (4 + 6) / 2 = 5 and trimean (4 + 9 + 6) / 4 = 4.75.
// The mad is the median distance from 4.5: 0.5 comes five times in eight, so the result is 0.5.
const std::vector<OJson> kEight = Numbers({2, 4, 4, 4, 5, 5, 7, 9});
// Six values are the smallest window for autocorr and meanci95 here. The distances from the mean
// 3.5 give a lag-one autocorrelation of 8.75 / 17.5 = 0.5. The interval is 3.5 plus and minus
// 2.571 * 0.764, Student's t for five degrees of freedom times the standard error, or about 1.963.
const std::vector<OJson> kOneToSix = Numbers({1, 2, 3, 4, 5, 6});
// Ten values, because skewness gives no message for nine. Both shape statistics use the
// sample-corrected formulas: the plain skewness of this window is 2.667, and the correction
// sqrt(90) / 8 raises it to 3.16. Kurtosis is the excess over a normal distribution.
const std::vector<OJson> kSkewed = Numbers({1, 1, 1, 1, 1, 1, 1, 1, 1, 10});
// One value stands far beyond the other nine, so "outliers" answers 1 and lists it. With a suffix,
// "outliers1-N" writes the outlier itself as the result.
const std::vector<OJson> kFarOutlier = Numbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 1000});
// Five values with a large last one that still does not count as an outlier. Plain "outliers" then
// writes a message with "0", but the form with a suffix writes none.
const std::vector<OJson> kNoExtreme = Numbers({1, 2, 3, 4, 100});

// One row of the table: a window, the keyword run on it and the message expected from it. The
// defaults let rows without a tail or a condition leave both out.
struct KeywordCase {
  // Matched without regard to case, so "max" and "MAX" give the same message.
  std::string keyword;
  // Spikedetect needs eleven values: the row with ten has no result, and the one with eleven lists
  // just the last five in its tail. For hm, {1, 2, 4} gives 3 / 1.75 = 1.714, and a zero in the
  // window leaves no result.
  std::vector<OJson> window;
  std::optional<std::string> value;  // nothing: no message
  // The "Preprocesstype" the message must carry. It is not compared for rows without a message.
  std::string label;
  std::string tail = "";  // what the message ends with before its "}"
  // Written as name=low,high, where "-n" leaves the low end open. "pump=-n,12.5" drops 20 from {3,
  // 20, 11}, so max is 11, count 2 and avg 7. If no value is in range, a sum is still 0.000 but an
  // average has no result; a range under another stream's name leaves max without a result.
  std::string condition = "";
};

// One row per outcome of the keyword table over small windows whose results
// are known by hand.
const std::vector<KeywordCase> kKeywordCases = {
    {"max", kEight, "9.000", "Max"},
    {"MAX", kEight, "9.000", "Max"},
    {"Max", Numbers({3}), std::nullopt, ""},  // one value: too small a window
    {"min", kEight, "2.000", "Min"},
    {"sum", kEight, "40.000", "Sum"},
    {"avg", kEight, "5.000", "Avg"},
    {"count", kEight, "8.000", "Count"},
    {"countstr", Texts({"a", "b", "3"}), "3.000", "Countstr"},
    {"variance", kEight, "4.000", "Variance"},
    {"median", kEight, "4.500", "Median"},
    {"entropy", Numbers({1, 1}), "0.693", "Entropy"},
    {"autocorr", kOneToSix, "0.500", "Autocorrelation"},
    {"autocorr", Numbers({1, 2, 3, 4, 5}), std::nullopt, ""},
    {"trend", Numbers({2, 4, 6, 8, 10, 12}), "2.000", "Trend"},
    {"varied", Numbers({3, 3}), "0", "Varied"},
    {"varied", Numbers({3, 3, 4}), "1", "Varied"},
    {"outliers", kFarOutlier, "1", "Outliers", ",\"AnomalyData\":[1000.00]"},
    {"outliers", kNoExtreme, "0", "Outliers"},
    {"outliers1-N", kFarOutlier, "1000.000", "Outliers1-N", ",\"AnomalyData\":[1000.00]"},
    {"outliers2-5", kNoExtreme, std::nullopt, ""},
    {"anomprob5", kNoExtreme, std::nullopt, ""},  // five values are too few
    {"trimean", kEight, "4.750", "Trimean"},
    {"consistency", Texts({"1", "2.5", "x"}), "0", "Consistency",
     ",\"AnomalyData\":[\"2.5\",\"x\",\"1\",\"2.5\"]"},
    {"consistency", Texts({"x"}), "1", "Consistency"},  // the one keyword a single record serves
    {"midhinge", kEight, "5.000", "Midhinge"},
    {"mad", kEight, "0.500", "MeanAbsoluteDev"},
    {"hm", Numbers({1, 2, 4}), "1.714", "HarmonicMean"},
    {"hm", Numbers({1, 0, 2}), std::nullopt, ""},
    {"gm", Numbers({2, 0, 8}), "2.000", "GeometricMean"},
    {"iqr", kEight, "2.000", "InterQuartileRange"},
    {"cv", kEight, "0.400", "CoefficientVariation"},
    {"spikedetect", Numbers({1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 100}), "1.00", "SpikeDetect",
     ",\"AnomalyData\":[1.000,2.000,1.000,2.000,100.000]"},
    {"spikedetect", Numbers({1, 2, 1, 2, 1, 2, 1, 2, 1, 100}), std::nullopt, ""},
    {"kurtosis", kSkewed, "10.00", "Kurtosis"},
    {"skewness", kSkewed, "3.16", "Skewness"},
    {"skewness", Numbers({1, 2, 3, 4, 5, 6, 7, 8, 9}), std::nullopt, ""},
    {"meanci95", kOneToSix, "3.50000,1.53669,5.46331", "Meanci95"},
    {"meanci99", Numbers({1, 2, 3, 4, 5}), std::nullopt, ""},
    {"unique", Numbers({1, 2, 2, 2}), "0", "Unique", ",\"AnomalyData\":[2.00,2.00]"},
    {"unique", Numbers({1, 2}), "1", "Unique"},
    {"uniquestr", Texts({"a", "b", "a", "3", "3"}), "0", "Uniquestr", ",\"AnomalyData\":[\"a\",3]"},
    {"uniquecount", Numbers({1, 2, 2, 3}), "3", "Uniquecount"},
    {"uniquestrcount", Texts({"a", "b", "a"}), "2", "Uniquestrcount"},
    {"geodiff", kEight, std::nullopt, ""},  // a custom-JSON row only
    {"bogus", kEight, std::nullopt, ""},
    // Value conditions: the range is looked up under the stream's name.
    {"max", Numbers({3, 20, 11}), "11.000", "Max", "", "Pump=-n,12.5"},
    {"count", Numbers({3, 20, 11}), "2.000", "Count", "", "pump=-n,12.5"},
    {"avg", Numbers({3, 20, 11}), "7.000", "Avg", "", "pump=-n,12.5"},
    {"sum", Numbers({1, 2, 3}), "0.000", "Sum", "", "pump=100,200"},
    // An average or a median of nothing is no result.
    {"avg", Numbers({1, 2, 3}), std::nullopt, "", "", "pump=100,200"},
    {"median", Numbers({1, 2, 3}), std::nullopt, "", "", "pump=100,200"},
    {"max", Numbers({1, 2, 3}), std::nullopt, "", "", "other=0,5"},
};

class KernelTest : public PreprocessTest {};

TEST_F(KernelTest, KeywordTable) {
  testsupport::LogCapture log;
  for (const KeywordCase& c : kKeywordCases) {
    SCOPED_TRACE(c.keyword + " " + c.condition);
    KernelOutput out = dopreprocessing(Window("pump", c.window), Call(c.keyword, c.condition));
    // Leaves before the parse below, because an empty message is not valid JSON.
    if (!c.value) {
      EXPECT_EQ(out.message, "");
      continue;
    }
    ASSERT_FALSE(out.message.empty());
    Json m = Json::parse(out.message);
    EXPECT_EQ(m["hyperprediction"], *c.value);
    EXPECT_EQ(m["Preprocesstype"], c.label);
    EXPECT_EQ(m["Topic"], "pump");
    EXPECT_EQ(m["Conditions"], c.condition);
    // Without a tail, "Numberofmessages" must be the last key, so an unexpected "AnomalyData" or
    // "RawData" fails the row. The number is read from the message itself, so this checks its
    // place and not its size.
    const std::string end =
        c.tail.empty() ? ",\"Numberofmessages\":" + std::to_string(m["Numberofmessages"].get<int>())
                       : c.tail;
    EXPECT_TRUE(out.message.ends_with(end + "}")) << out.message;
  }
  // Only the malformed data-age keyword logs (its own test); no statistic does.
  EXPECT_FALSE(log.Contains("ERROR"));
}

TEST_F(KernelTest, AnomalyProbabilityListsTheWindowInItsOrder) {
  KernelOutput out =
      dopreprocessing(Window("pump", Numbers({5, 5.2, 4.9, 5.1, 5, 4.8, 5.1, 50})), Call("anomprob"));
  ASSERT_FALSE(out.message.empty());
  Json m = Json::parse(out.message);
  EXPECT_EQ(m["Preprocesstype"], "AnomProb");
  // The probability is written as text, so it is converted before the range check. Its exact value
  // is not fixed here, only that it lies between 0 and 1.
  const double p = std::stod(m["hyperprediction"].get<std::string>());
  EXPECT_GE(p, 0);
  EXPECT_LE(p, 1);
  // The list is compared only for a probability above zero. It must hold the whole window in its
  // own order, not just the outlying 50.
  if (p > 0) {
    EXPECT_EQ(m["AnomalyData"],
              Json::parse("[5.000,5.200,4.900,5.100,5.000,4.800,5.100,50.000]"));
  }

  // Seven values are enough for this keyword. The label keeps the suffix, with its capital N.
  out = dopreprocessing(Window("pump", Numbers({1, 2, 3, 4, 5, 6, 7})), Call("anomprobN-3"));
  ASSERT_FALSE(out.message.empty());
  EXPECT_EQ(Json::parse(out.message)["Preprocesstype"], "AnomProbN-3");
}

// The suffix is what follows the keyword, such as "1-N" in "outliers1-N". An n of either case
// becomes 999, a missing second piece becomes -1 and a piece that is no number becomes 0. More
// than one dash makes both bounds -1.
TEST(SuffixBounds, PiecesAtTheDash) {
  struct Case {
    const char* suffix;
    int first, second;
  };
  for (const Case& c : std::vector<Case>{{"N-3", 999, 3},
                                         {"5", 5, -1},
                                         {"n", 999, -1},
                                         {"1-2-3", -1, -1},
                                         {"n-N", 999, 999},
                                         {"2-n", 2, 999},
                                         {"x-4", 0, 4},
                                         {"", 0, -1}}) {
    SCOPED_TRACE(c.suffix);
    auto b = preprocesskernels::ParseSuffixBounds(c.suffix);
    EXPECT_EQ(b.first, c.first);
    EXPECT_EQ(b.second, c.second);
  }
}

// Records with their own times and time texts, for the time keywords.
Json Timed(const std::vector<Record>& records) {
  // A Record lists its stream, value, optional Unix time, time text and identifier, in that order.
  // Tests leave the Unix time out to show what the kernel does when only the text is there.
  std::vector<OJson> json;
  for (const Record& r : records) json.push_back(RecordJson(r));
  return Parse(DocumentText({Element("pump", json)}));
}

TEST_F(KernelTest, TimeKeywords) {
  // Without Unix times the records stay in the order given, so the result is the last text less
  // the first, 10:00 - 10:05, and may be negative.
  const Json stamps = Timed({{"pump", 1, std::nullopt, "2006-03-01T10:05:00", ""},
                             {"pump", 2, std::nullopt, "2006-03-01T10:00:00", ""}});
  EXPECT_EQ(Json::parse(dopreprocessing(stamps, Call("timediff")).message)["hyperprediction"],
            "-300.00");

  // The gaps are summed and divided by the number of texts, not of gaps: 10 + 10 seconds over
  // four. The half second of the last text does not count, as 20.5 / 4 would not give 5.00. The
  // invalid text is skipped when the gaps are formed.
  const Json gaps = Timed({{"pump", 1, std::nullopt, "2006-03-01T10:00:00", ""},
                           {"pump", 2, std::nullopt, "2006-03-01T10:00:10", ""},
                           {"pump", 3, std::nullopt, "not a time", ""},
                           {"pump", 4, std::nullopt, "2006-03-01T10:00:20.5Z", ""}});
  // 20 seconds over four texts, the invalid one counted.
  EXPECT_EQ(Json::parse(dopreprocessing(gaps, Call("avgtimediff")).message)["hyperprediction"],
            "5.00");

  // The "TimeStamp" of the service's own records, with a blank for the "T".
  const Json own = Timed({{"pump", 1, std::nullopt, "2006-03-01 10:00:00", ""},
                          {"pump", 2, std::nullopt, "2006-03-01 10:00:30", ""}});
  EXPECT_EQ(Json::parse(dopreprocessing(own, Call("timediff")).message)["hyperprediction"], "30.00");
  // The same division on two records: 30 seconds over two texts is 15, although there is only one
  // gap.
  EXPECT_EQ(Json::parse(dopreprocessing(own, Call("avgtimediff")).message)["hyperprediction"], "15.00");

  // The clock reads 14:05:09 UTC; five hours back, the latest time is an hour ahead.
  const Json recent = Timed({{"pump", 1, std::nullopt, "2025-03-04T09:00:00", ""},
                             {"pump", 2, std::nullopt, "2025-03-04T10:05:09", ""}});
  // The middle piece is the offset from UTC in hours and the last one the unit. Local time is
  // 14:05:09 - 5 hours = 09:05:09, and the latest record says 10:05:09, so the age is -1.00. The
  // label is the whole keyword in lower case.
  KernelOutput out = dopreprocessing(recent, Call("Dataage_-5_Hour"));
  Json m = Json::parse(out.message);
  EXPECT_EQ(m["hyperprediction"], "-1.00");
  EXPECT_EQ(m["Preprocesstype"], "dataage_-5_hour");
  EXPECT_TRUE(out.message.ends_with(
      ",\"Numberofmessages\":2,\"Dataage_LatestTime\":\"2025-03-04T10:05:09\","
      "\"Dataage_Current_Localtime\":\"2025-03-04T09:05:09\"}"))
      << out.message;

  // Starts here so that it captures the malformed keyword alone. "dataage_hour" lacks the offset
  // piece, which gives one error line and no message.
  testsupport::LogCapture log;
  EXPECT_EQ(dopreprocessing(recent, Call("dataage_hour")).message, "");
  EXPECT_TRUE(log.Contains(
      "ERROR [dopreprocessing Dataage processtype needs to be: dataage_[UTC offset number]_[time "
      "type: millisecond,second,minute, or hour] dataage_hour for Topic=pump: ]"));
}

TEST_F(KernelTest, DiffPairsEachValueWithTheTimeOfItsOwnRecord) {
  // The record without a time must not shift the pairing of the others.
  const Json window = Timed({{"pump", 10, kT0, "", ""},
                             {"pump", 99, std::nullopt, "", ""},
                             {"pump", 25, kT0 + 2 * kMinute, "", ""},
                             {"pump", 15, kT0 + kMinute, "", ""}});
  // By time the values are 10, 15, 25, and 99 has no time and drops out. The result is the newest
  // less the oldest, 25 - 10 = 15, and "DiffRawData" lists the newest first. Pairing by position
  // instead would give 99 the time of 25.
  KernelOutput out = dopreprocessing(window, Call("diff"));
  EXPECT_EQ(Json::parse(out.message)["hyperprediction"], "15.000");
  EXPECT_TRUE(out.message.ends_with(",\"DiffRawData\":[25.000,10.000]}")) << out.message;

  // The difference as a share of the newest value: 15 / 25 = 0.6.
  out = dopreprocessing(window, Call("diffmargin"));
  EXPECT_EQ(Json::parse(out.message)["hyperprediction"], "0.600");
  EXPECT_EQ(Json::parse(out.message)["Preprocesstype"], "DiffMargin");

  // With no times at all there is no oldest or newest value, so neither keyword writes a message.
  const Json untimed = Timed({{"pump", 10, std::nullopt, "", ""}, {"pump", 25, std::nullopt, "", ""}});
  EXPECT_EQ(dopreprocessing(untimed, Call("diff")).message, "");
  EXPECT_EQ(dopreprocessing(untimed, Call("diffmargin")).message, "");
}

// A rising series 1 to 18 written one minute apart from 10:00, read as a
// window of a topic of three partitions comes: partition by partition, here
// partition 0 with the newest six records first.
Json ThreePartitionWindow() {
  std::vector<OJson> records;
  // The starting indexes put values 13 to 18 first, then 1 to 6, then 7 to 12. Inside each run the
  // order is already right.
  for (size_t first : {size_t{12}, size_t{0}, size_t{6}}) {
    for (size_t i = first; i < first + 6; ++i) {
      // The index is also the minute, padded to two digits, so the time text and the Unix time of
      // a record agree.
      const std::string stamp = std::string("2006-03-01T10:") + (i < 10 ? "0" : "") + std::to_string(i) + ":00";
      records.push_back(RecordJson({"pump", static_cast<double>(i + 1), kT0 + static_cast<int64_t>(i) * kMinute,
                                    stamp, ""}));
    }
  }
  return Parse(DocumentText({Element("pump", records)}));
}

TEST_F(KernelTest, StatisticsOfOrderTakeTheRecordsInTheOrderTheyWereWritten) {
  // By time the window rises by 1 a minute from 10:00 to 10:17, so timediff is 17 * 60 = 1020 and
  // avgtimediff 1020 / 18 = 56.67. In read order the first record would be 10:12 and the last
  // 10:11, which would make timediff -60 and break the steady slope of 1.
  const Json window = ThreePartitionWindow();
  struct Case {
    const char* keyword;
    const char* value;
    const char* tail = "";  // a text the message holds
  };
  for (const Case& c : std::vector<Case>{
           {"trend", "1.000"},
           {"autocorr", "0.833"},
           {"spikedetect", "0.00"},  // a steady rise has no spike
           {"timediff", "1020.00"},
           {"avgtimediff", "56.67"},
           {"dataage_0_minute", nullptr, "\"Dataage_LatestTime\":\"2006-03-01T10:17:00\""},
       }) {
    SCOPED_TRACE(c.keyword);
    const KernelOutput out = dopreprocessing(window, Call(c.keyword));
    ASSERT_FALSE(out.message.empty());
    // The data-age row has no expected value, as its number depends on the clock; only its latest
    // time is checked.
    if (c.value != nullptr) {
      EXPECT_EQ(Json::parse(out.message)["hyperprediction"], c.value);
    }
    // An empty tail is found in any text, so rows without one pass this check.
    EXPECT_NE(out.message.find(c.tail), std::string::npos) << out.message;
  }
  // One message per value, in the order they were written.
  const KernelOutput raw = dopreprocessing(window, Call("raw"));
  ASSERT_EQ(raw.raw.size(), 18u);
  for (size_t i = 0; i < raw.raw.size(); ++i) {
    EXPECT_EQ(Json::parse(raw.raw[i].value)["hyperprediction"], std::to_string(i + 1) + ".000");
  }
}

// The message key differs from call to call, so expected texts hold the placeholder KEY, replaced
// here with the real one. The match is case-sensitive, which leaves "kafkakey" alone. The key must
// hold no dollar sign, which the replacement would read as a reference to a match.
std::string WithKey(std::string expected, const std::string& key) {
  return std::regex_replace(expected, std::regex("KEY"), key);
}

TEST_F(KernelTest, MessageKeysInOrderByteForByte) {
  // The text "6" counts as a number, so the average is (4 + 6) / 2 = 5. The third record belongs
  // to another stream: it must change neither the average nor the window end, though it is eight
  // minutes later.
  const Json window = Timed({{"topicid7_pump", 4, kT0, "", "dev-1"},
                             {"topicid7_pump", "6", kT0 + kMinute, "", "dev-2"},
                             {"topicid7_other", 100, kT0 + 9 * kMinute, "", "x"}});
  KernelCall call = Call("avg");
  call.stream = "topicid7_pump";
  call.topicid = 7;
  call.producerid = "p1";
  call.identifier = "req-9";
  KernelOutput out = dopreprocessing(window, call);
  ASSERT_TRUE(out.key.starts_with("KJW-"));
  // The prefix "KJW-" and 30 more characters.
  EXPECT_EQ(out.key.size(), 34u);
  EXPECT_EQ(out.streamname, "topicid7_pump_preprocessed_Avg");
  // Compared as text, because a parsed message would hide the key order and the blanks after some
  // commas. "Identifier" comes from the first record, "PreprocessIdentifier" from the call. Unix
  // times are in nanoseconds, and those of the window are written as texts while "Unixtime" is a
  // number.
  EXPECT_EQ(out.message,
            WithKey(R"({"hyperprediction":"5.000","Maintopic":"plant",)"
                    R"("Topic":"topicid7_pump_preprocessed_Avg","Type":"External","ProducerId":"p1",)"
                    R"("TimeStamp":"2025-03-04 14:05:09","Unixtime":1741097109000000000,)"
                    R"("kafkakey":"KEY","Preprocesstype":"Avg", )"
                    R"("WindowStartTime":"2006-03-01 10:00:00 +0000 UTC",)"
                    R"("WindowEndTime":"2006-03-01 10:01:00 +0000 UTC", )"
                    R"("WindowStartUnixTime":"1141207200000000000",)"
                    R"("WindowEndUnixTime":"1141207260000000000","Conditions":"",)"
                    R"("Identifier":"dev-1","PreprocessIdentifier":"req-9","Numberofmessages":2})",
                    out.key));

  // Without a topic id: the stream itself, no "Maintopic", no stream name back;
  // no times: the four window keys are empty.
  call = Call("countstr");
  call.rawdataoutput = 1;
  // Countstr counts all four records. "RawData" lists the text "3" and the number 3 once, as they
  // read the same.
  const Json untimed = Timed({{"pump", 3, std::nullopt, "", ""},
                              {"pump", "x", std::nullopt, "", ""},
                              {"pump", "3", std::nullopt, "", ""},
                              {"pump", 4.5, std::nullopt, "", ""}});
  out = dopreprocessing(untimed, call);
  EXPECT_EQ(out.streamname, "");
  EXPECT_EQ(out.message,
            WithKey(R"({"hyperprediction":"4.000","Topic":"pump","Type":"External",)"
                    R"("ProducerId":"","TimeStamp":"2025-03-04 14:05:09","Unixtime":1741097109000000000,)"
                    R"("kafkakey":"KEY","Preprocesstype":"Countstr", "WindowStartTime":"",)"
                    R"("WindowEndTime":"", "WindowStartUnixTime":"","WindowEndUnixTime":"",)"
                    R"("Conditions":"","Identifier":"","PreprocessIdentifier":"","Numberofmessages":3,)"
                    R"("RawData":[3,"x",4.5]})",
                    out.key));
}

TEST_F(KernelTest, TextsAreCleanedAndEscapedAndNumbersStayExact) {
  KernelCall call = Call("max");
  // A trailing backslash is dropped, while the quote stays and is escaped. Line breaks and control
  // characters are removed from identifiers.
  call.producerid = "p\"1\\";
  call.identifier = "line\nbreak";
  call.rawdataoutput = 1;
  // A time beyond 2^53 that a double cannot hold.
  const int64_t odd = kT0 + 123456789;
  // The text that is no number stays out of the maximum but is kept in "RawData". The last two
  // records share one time and keep their order from the document.
  const Json window = Timed({{"pump", "1e3", odd, "", "dev \"A\"\x01"},
                             {"pump", "-0012", kT0, "", ""},
                             {"pump", "say \"hi\"", kT0, "", ""}});
  KernelOutput out = dopreprocessing(window, call);
  Json m = Json::parse(out.message);
  EXPECT_EQ(m["hyperprediction"], "1000.000");
  EXPECT_EQ(m["ProducerId"], "p\"1");
  EXPECT_EQ(m["PreprocessIdentifier"], "linebreak");
  EXPECT_EQ(m["Identifier"], "dev \"A\"");
  EXPECT_EQ(m["WindowEndUnixTime"], std::to_string(odd));
  EXPECT_EQ(m["WindowEndTime"], "2006-03-01 10:00:00.123456789 +0000 UTC");
  // Numbers are written as they came; texts that read as numbers but are not
  // JSON numbers ("-0012") in their shortest form; in the order the records
  // were written (1e3 is the newest).
  EXPECT_TRUE(out.message.ends_with(R"("RawData":[-12,"say \"hi\"",1e3]})")) << out.message;
}

TEST_F(KernelTest, IdentifierOfTheFirstRecordOfTheLastElementThatHasOne) {
  const Json doc = Parse(DocumentText(
      {Element("a", {RecordJson({"pump", 1, kT0, "", ""}), RecordJson({"pump", 2, kT0, "", "first"}),
                     RecordJson({"pump", 3, kT0, "", "second"})}),
       Element("b", {RecordJson({"pump", 4, kT0, "", "third"}), RecordJson({"pump", 5, kT0, "", "fourth"})}),
       Element("c", {RecordJson({"pump", 6, kT0, "", ""})})}));
  // Element "c" has no identifier, so "b" is the last one that does, and "third" is its first. The
  // six records share one time, so the position in the document decides. The count still spans the
  // three elements.
  Json m = Json::parse(dopreprocessing(doc, Call("count")).message);
  EXPECT_EQ(m["Identifier"], "third");
  EXPECT_EQ(m["hyperprediction"], "6.000");
}

TEST_F(KernelTest, RawGivesOneMessagePerValueAndNoComputedMessage) {
  KernelCall call = Call("raw");
  call.stream = "topicid3_pump";
  call.topicid = 3;
  call.rawdataoutput = 1;  // no tails on raw messages
  // The text goes in at the second place; it gives no raw message, so six records make five.
  std::vector<OJson> values = Numbers({1, 2.5, 3, 4, 5});
  values.insert(values.begin() + 1, "text");
  KernelOutput out = dopreprocessing(Window("topicid3_pump", values), call);
  EXPECT_EQ(out.message, "");
  ASSERT_EQ(out.raw.size(), 5u);
  std::set<std::string> keys;
  const std::vector<std::string> expected = {"1.000", "2.500", "3.000", "4.000", "5.000"};
  for (size_t i = 0; i < out.raw.size(); ++i) {
    Json m = Json::parse(out.raw[i].value);
    EXPECT_EQ(m["hyperprediction"], expected[i]);
    EXPECT_EQ(m["Preprocesstype"], "Raw");
    EXPECT_EQ(m["Topic"], "topicid3_pump_preprocessed_Raw");
    EXPECT_EQ(m["kafkakey"], out.raw[i].key);
    EXPECT_FALSE(m.contains("RawData"));
    EXPECT_EQ(out.raw[i].streamname, "topicid3_pump_preprocessed_Raw");
    keys.insert(out.raw[i].key);
  }
  EXPECT_EQ(keys.size(), 5u);
  // The output's own key is that of the last raw message.
  EXPECT_EQ(out.key, out.raw.back().key);
}

TEST_F(KernelTest, DocumentsThatCannotBeReadAreErrors) {
  testsupport::LogCapture log;
  // The first text is valid JSON, but its top level is an array, which is refused with the same
  // error as broken text.
  for (const char* text : {"[1,2]", "{\"Preprocessdata\":[", "not json"}) {
    auto out = dopreprocessing(std::string_view(text), Call("max"));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text, "ERROR:Cannot parse json. Check if its a valid JSON.");
  }
  EXPECT_TRUE(log.Contains("ERROR [dopreprocessing Cannot parse JSON=]"));

  // This overload takes text and returns a result that can fail, unlike the one for parsed JSON. A
  // document without elements is readable, so it is no error.
  auto out = dopreprocessing(std::string_view(DocumentText({})), Call("max"));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->message, "");  // an empty window makes no message
}

}  // namespace
