/*
 * Exercises the builders that turn a window document into named series: getalltopics for
 * preprocessed reads, keyed by stream, and getalltopicsunprocessed for raw records, keyed by
 * device and subtopic. Both select reads, order them by time, collect their values and fill in
 * identifiers, window bounds and a matrix size. PassesWhere, the condition test, and
 * RecordTimeNanos, the time parser, also have tables of their own. The fixture sets the zone to
 * UTC, in which the expected times are written.
 */
#include "zento/analytics/corrseries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "algoutils/clock.h"
#include "algoutils/json.h"
#include "support/logcapture.h"
#include "support/window.h"
#include "support/workdir.h"

namespace {
using namespace zento::analytics;
using algoutils::OJson;
using Texts = std::vector<std::string>;
using V = std::vector<double>;

std::string Document(const std::vector<OJson>& streams) { return testsupport::WindowDocument(streams); }

// A preprocessed message as the preprocessing publishes it.
OJson Read(const std::string& topic, const std::string& value, int64_t unixtime,
           const std::string& identifier = "", const std::string& type = "Avg") {
  // The value is a text, so a read can also carry something that is no number, such as NaN or n/a.
  return {{"hyperprediction", value}, {"Topic", topic}, {"Unixtime", unixtime},
          {"Identifier", identifier}, {"Preprocesstype", type}};
}

// Sets the zone to UTC around each case and puts back what was there before. TZ belongs to the
// whole process, so a change left behind would leak into tests that run later.
class CorrSeriesTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    const char* tz = std::getenv("TZ");
    // Copied, because setenv may invalidate the pointer from getenv. nullopt records that TZ was
    // unset, which is not the same as set to an empty text.
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ; localtime_r, for one, need not look at the variable
    // itself.
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    WorkdirTest::TearDown();
  }
  std::optional<std::string> saved_tz_;
};

TEST_F(CorrSeriesTest, WhereMarkers) {
  struct Case {
    const char* item;  // lower case, as the builders pass it
    const char* value;
    bool passes;
  };
  // An empty item and n/a let everything through. A plain item must equal the whole value,
  // whatever its case; "(" looks for the item inside the value, and "{" turns that round and
  // passes values that do not contain it. The marker belongs to the text compared: "(temp" finds
  // "x(temp)y" but not "temp".
  const Case cases[] = {
      {"", "anything", true},      {"n/a", "anything", true},     {"sensor1", "Sensor1", true},
      {"sensor1", "sensor10", false}, {"[abc", "[ABC", true},      {"[abc", "abc", false},
      {"(temp", "x(temp)y", true}, {"(temp", "temp", false},      {"{temp", "cold", true},
      {"{temp", "a{temp", false},  {"{temp", "{temp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PassesWhere(c.item, c.value), c.passes) << c.item << " " << c.value;
}

TEST_F(CorrSeriesTest, SeriesOfPreprocessedStreams) {
  // The reads stand out of time order and mixed between streams. topicid70_x shows that the id is
  // matched whole, not as a prefix.
  const std::string doc = Document({
      {Read("topicid7_pump_preprocessed_Avg", "1.5", 30, "a,b"), Read("topicid7_fan_preprocessed_Avg", "7", 5),
       Read("topicid70_x", "9", 1), Read("topicid7_pump_preprocessed_Avg", "2.5", 10),
       Read("topicid7_empty_preprocessed_Avg", "n/a", 3)},
      // A second stream element: its reads join the same series.
      {Read("topicid7_pump_preprocessed_Avg", "NaN", 20), Read("topicid7_pump_preprocessed_Avg", "4", 1136214245123456789, "", "Max")},
  });
  struct Case {
    const char* streams;
    Texts keys;
    const char* matrix;
  };
  const Case cases[] = {
      {"pump_preprocessed_Avg,fan_preprocessed_Avg", {"topicid7_fan_preprocessed_Avg", "topicid7_pump_preprocessed_Avg"}, "2 by 2"},
      {" pump_preprocessed_Avg ", {"topicid7_pump_preprocessed_Avg"}, "1 by 1"},
      // Every stream of topic id 7 (not of 70); a stream without numbers
      // counts in the matrix size but gives no series.
      {"", {"topicid7_fan_preprocessed_Avg", "topicid7_pump_preprocessed_Avg"}, "3 by 3"},
      {"nothing", {}, "0 by 0"},
  };
  for (const auto& c : cases) {
    auto series = getalltopics(doc, "", "", c.streams, 7);
    ASSERT_TRUE(series.ok()) << c.streams;
    Texts keys;
    for (const auto& [k, t] : *series) {
      keys.push_back(k);
      // The size describes the whole call, so each series of one result carries the same text.
      EXPECT_EQ(t.Matrixsize, c.matrix) << c.streams;
    }
    EXPECT_EQ(keys, c.keys) << c.streams;
  }

  auto series = getalltopics(doc, "", "", "pump_preprocessed_Avg", 7);
  const Tinfo& pump = series->at("topicid7_pump_preprocessed_Avg");
  EXPECT_EQ(pump.Floatarr, (V{2.5, 1.5, 4}));  // time order; "NaN" is no number
  // Times and values do not line up by index: the read at 20 keeps its time although its NaN gave
  // no value, so there are four times for three values.
  EXPECT_EQ(pump.Unixtime, (std::vector<int64_t>{10, 20, 30, 1136214245123456789}));
  EXPECT_EQ(pump.WindowStartUnixtime, "10");
  // A double could not hold this odd number: between 2^59 and 2^60 it moves in steps of 128.
  EXPECT_EQ(pump.WindowEndUnixtime, "1136214245123456789");  // exact, not through a double
  EXPECT_EQ(pump.WindowEndTime, "2006-01-02 15:04:05.123456789 +0000 UTC");
  // The read at 30 supplies it, since the newest one has no identifier; the comma is written as
  // ";".
  EXPECT_EQ(pump.Identifier2, "a;b");  // the newest read's that has one
  // A stream none of whose reads has an identifier is named by the stream.
  EXPECT_EQ(series->size(), 1u);
  auto both = getalltopics(doc, "", "", "pump_preprocessed_Avg,fan_preprocessed_Avg", 7);
  EXPECT_EQ(both->at("topicid7_fan_preprocessed_Avg").Identifier2, "topicid7_fan_preprocessed_Avg");
  // Taken from the newest read, the one with Max; the earlier ones say Avg.
  EXPECT_EQ(pump.Preprocesstype2, "Max");
  EXPECT_EQ(pump.Correlationtype, "processed");
  EXPECT_EQ(pump.Topicid, 7);

  // Topic id -1 looks at every read.
  auto every = getalltopics(doc, "", "", "", -1);
  EXPECT_EQ(every->size(), 3u);
  // Four streams are seen, and the one holding just n/a counts although it gives no series.
  EXPECT_EQ(every->at("topicid70_x").Matrixsize, "4 by 4");
}

TEST_F(CorrSeriesTest, ReadsWithATimeInTimeOrderWhateverOthersLack) {
  const std::string pump = "topicid7_pump_preprocessed_Avg";
  OJson untimed = Read(pump, "9", 0);
  // Removes the field itself instead of leaving 0 in it, so the read has no time at all.
  untimed.erase("Unixtime");
  const std::string doc = Document({{Read(pump, "3", 30), untimed, Read(pump, "1", 10), Read(pump, "2", 20)}});
  auto series = getalltopics(doc, "", "", "pump_preprocessed_Avg", 7);
  ASSERT_TRUE(series.ok());
  // The read without a time comes first, as the partition read ranks it.
  EXPECT_EQ(series->at(pump).Floatarr, (V{9, 1, 2, 3}));
  // The untimed read adds its 9 to the values but nothing to the times, so here value i belongs to
  // time i - 1.
  EXPECT_EQ(series->at(pump).Unixtime, (std::vector<int64_t>{10, 20, 30}));
}

TEST_F(CorrSeriesTest, WhereItemSelectsStreamsNotReads) {
  const std::string doc = Document({{
      {{"hyperprediction", "1"}, {"Topic", "topicid1_a"}, {"Unixtime", 1}, {"Identifier", "x,y"}, {"site", "North"}},
      {{"hyperprediction", "2"}, {"Topic", "topicid1_a"}, {"Unixtime", 2}, {"Identifier", "p,q"}, {"site", "south"}},
      {{"hyperprediction", "3"}, {"Topic", "topicid1_b"}, {"Unixtime", 3}, {"site", "south"}},
  }});
  // topicid1_b has no read that passes, so it gives no series and is left out of the matrix size
  // as well.
  auto series = getalltopics(doc, "site", "North", "", 1);
  ASSERT_TRUE(series.ok());
  ASSERT_EQ(series->size(), 1u);
  const Tinfo& a = series->at("topicid1_a");
  EXPECT_EQ(a.Floatarr, (V{1, 2}));  // one read passed: the whole stream is taken
  // From the newest read, even though that read itself misses the condition.
  EXPECT_EQ(a.Identifier2, "p;q");
  EXPECT_EQ(a.Wherecondition, "north");
  EXPECT_EQ(a.Matrixsize, "1 by 1");

  testsupport::LogCapture log;
  // Empty text, JSON of another shape and JSON cut short end in the same error, so a caller cannot
  // tell them apart by its text.
  for (const char* bad : {"", "[1,2]", "{\"Preprocessdata\":"}) {
    auto r = getalltopics(bad, "", "", "", 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "ERROR:Cannot parse json. Check if its a valid JSON.");
  }
  EXPECT_TRUE(log.Contains("getalltopics Cannot parse JSON="));
}

TEST_F(CorrSeriesTest, RecordTimes) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1700000000987654321));
  // The two fallbacks differ in precision: now_ns keeps the fraction of the current time, now_s is
  // cut to the second. Passing now in makes both predictable.
  const int64_t now_ns = 1700000000987654321, now_s = 1700000000000000000;
  const int64_t day = 1709510400LL * 1000000000;  // 2024-03-04T00:00:00Z
  // 14:05:09 is 50709 seconds, and 1709510400 + 50709 = 1709561109, the number in the rows for
  // whole seconds. Fractions in the date texts are dropped, so those rows expect this same value.
  const int64_t stamp = day + (14 * 3600 + 5 * 60 + 9) * 1000000000LL;
  struct Case {
    const char* json;  // the record's value
    int64_t nanos;
  };
  // In the last row 99999999999999 seconds would be about 1e23 nanoseconds, far past the 9.2e18 an
  // int64_t can hold, so the current time is used instead of a wrapped number.
  const Case cases[] = {
      {R"("2024-03-04 14:05:09.123Z")", stamp},
      {R"("2024-03-04T14:05:09Z")", stamp},
      {R"("2024-03-04T14:05:09-05:00")", stamp},  // the zone is cut off, never applied
      {R"("2024-03-04T14:05:09.5+02:00")", stamp},
      {R"("2024-03-04")", day},
      {"1709561109", stamp},  // whole seconds, read as UTC
      {R"("1709561109")", stamp},
      // Nanoseconds are taken for a date text, which fails: the current time.
      {R"("1709561109000000000")", now_ns},
      {R"("2024-03-04T14:05")", now_s},
      {R"("yesterday")", now_s},
      {R"({"t":1})", now_s},
      {"[1,2]", now_s},
      {"null", now_s},
      {"99999999999999", now_s},  // beyond the nanosecond range
  };
  testsupport::LogCapture log;
  for (const auto& c : cases) {
    auto doc = algoutils::jsonpath::Document::Parse(c.json);
    ASSERT_TRUE(doc.ok()) << c.json;
    EXPECT_EQ(RecordTimeNanos(doc->Root(), now), c.nanos) << c.json;
  }
  EXPECT_TRUE(log.Contains("getcorrmapunprocessed Time format issue:"));
  EXPECT_TRUE(log.Contains("Datetime looks to be a JSON array"));
}

// Raw records of two devices and two subtopics.
std::string RawWindow() {
  // maker appears just once, in a record whose value is empty, and the d3 record fails the
  // kind=obs filter. The two heart-rate records of d1 stand in reverse time order.
  return Document({
      {{{"kind", "obs"}, {"dev", "d1"}, {"code", "heart-rate"}, {"v", "60"}, {"ts", "2024-03-04T10:00:02"},
        {"name", "Ward [3], bed 1"}, {"site", "s1"}},
       {{"kind", "obs"}, {"dev", "d1"}, {"code", "heart-rate"}, {"v", "62"}, {"ts", "2024-03-04T10:00:01"},
        {"site", "s2"}},
       {{"kind", "obs"}, {"dev", "d2"}, {"code", "heart-rate"}, {"v", "80"}, {"ts", "2024-03-04T10:00:00"},
        {"name", "two"}},
       {{"kind", "obs"}, {"dev", "d1"}, {"code", "temp"}, {"v", {1, 2}}, {"ts", "2024-03-04T10:00:00"}},
       {{"kind", "obs"}, {"dev", "d1"}, {"code", "temp"}, {"v", {3}}, {"ts", "2024-03-04T10:00:01"}},
       {{"kind", "obs"}, {"dev", "d1"}, {"code", "temp"}, {"v", ""}, {"ts", "2024-03-04T10:00:09"},
        {"maker", "acme"}},
       {{"kind", "log"}, {"dev", "d3"}, {"code", "heart-rate"}, {"v", "99"}}},
      // The same device in a second topic.
      {{{"kind", "obs"}, {"dev", "d2"}, {"code", "heart-rate"}, {"v", "81"}, {"ts", "2024-03-04T10:00:05"}}},
  });
}

// The parts are divided by "~", and the filter shares the uid part after a comma. joinidentifiers
// is optional: the raw run in corrrun_test.cpp succeeds without it.
constexpr const char* kCriteria =
    "uid=dev,filter:kind=obs~subtopics=code~values=v~identifiers=name~datetime=ts~msgid=id~joinidentifiers=site";

TEST_F(CorrSeriesTest, SeriesOfRawRecordsPerDeviceAndSubtopic) {
  RawSeriesRequest request;
  request.jsoncriteria = kCriteria;
  // Maps the attribute oem to the record's maker field; the attributes given no path show up as
  // n/a below.
  request.pathtoqztattrs = "oem=maker";
  auto series = getalltopicsunprocessed(RawWindow(), request);
  ASSERT_TRUE(series.ok()) << series.error().text;
  Texts keys;
  for (const auto& [k, t] : *series) keys.push_back(k);
  // Devices sharing a subtopic keep a series each.
  EXPECT_EQ(keys, (Texts{"d1_heart-rate", "d1_temp", "d2_heart-rate"}));

  // In the order of the reads' date-times (62 was read second, written first).
  const Tinfo& d1 = series->at("d1_heart-rate");
  EXPECT_EQ(d1.Floatarr, (V{62, 60}));
  EXPECT_EQ(d1.Floatarrstr, (Texts{"62", "60"}));
  // Blanks become "-", square brackets become round ones, and the comma goes.
  EXPECT_EQ(d1.Identifier2, "Ward-(3)-bed-1");
  // Attributes belong to the device, not the subtopic: Oem=acme comes from a temp record yet shows
  // on the heart-rate series. Joined identifiers keep reading order, s1 before s2, although s2 is
  // earlier in time.
  EXPECT_EQ(d1.Identifierarr,
            "d1~subtopic=heart-rate~totalsubtopics=2~Oem=acme~Latitude=n/a~Longitude=n/a~Location=n/a"
            "~Identifier=n/a~Joinedidentifiers=s1-s2");
  // Ids follow the order in which the devices first appear: d1 is 1 and d2, checked below, is 2.
  EXPECT_EQ(d1.Topicid, 1);
  EXPECT_EQ(d1.Topic, "heart-rate");
  EXPECT_EQ(d1.Preprocesstype2, "Correlation");
  EXPECT_EQ(d1.Correlationtype, "unprocessed");
  // Not the number of series, which is three.
  EXPECT_EQ(d1.Matrixsize, "2 by 2");
  EXPECT_EQ(d1.WindowStartUnixtime, "1709546401000000000");
  EXPECT_EQ(d1.WindowEndTime, "2024-03-04 10:00:02 +0000 UTC");

  // List values: each read's own entries, not the earlier reads' again.
  const Tinfo& temp = series->at("d1_temp");
  // Lists are flattened in time order, [1,2] and then [3]; the later record with an empty v adds
  // neither a text nor a number.
  EXPECT_EQ(temp.Floatarrstr, (Texts{"1", "2", "3"}));
  EXPECT_EQ(temp.Floatarr, (V{1, 2, 3}));

  // The device read from two topics is one series.
  const Tinfo& d2 = series->at("d2_heart-rate");
  EXPECT_EQ(d2.Floatarr, (V{80, 81}));
  EXPECT_EQ(d2.Topicid, 2);

  request.nlp = 1;
  request.wherekey = "name";
  request.whereitem = "TWO";
  auto text = getalltopicsunprocessed(RawWindow(), request);
  ASSERT_TRUE(text.ok());
  ASSERT_EQ(text->size(), 1u);
  // The condition ignores case, so TWO finds "two". The 81 record of the same device has no name
  // and is left out, whereas getalltopics takes a stream whole once one of its reads passes.
  EXPECT_EQ(text->at("d2_heart-rate").Floatarrstr, (Texts{"80"}));
  EXPECT_EQ(text->at("d2_heart-rate").Preprocesstype2, "NLP Correlation");
}

TEST_F(CorrSeriesTest, RawCriteriaThatFindNothingAreErrors) {
  testsupport::LogCapture log;
  // In turn: no msgid, no filter, a filter that matches no record, and nothing at all. The third
  // is complete and still ends in an error, not in an empty map.
  const char* bad[] = {
      "uid=dev,filter:kind=obs~subtopics=code~values=v~identifiers=name~datetime=ts",
      "uid=dev~subtopics=code~values=v~identifiers=name~datetime=ts~msgid=id",
      "uid=dev,filter:kind=none~subtopics=code~values=v~identifiers=name~datetime=ts~msgid=id",
      "",
  };
  for (const char* criteria : bad) {
    RawSeriesRequest request;
    request.jsoncriteria = criteria;
    auto series = getalltopicsunprocessed(RawWindow(), request);
    ASSERT_FALSE(series.ok()) << criteria;
    EXPECT_EQ(series.error().text, "ERROR:Cannot parse json or filter criteria. Check if its a valid JSON.");
  }
}

}  // namespace
