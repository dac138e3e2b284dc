// The stream query window filter over small preprocess data documents: the
// where markers, exact stream names, the records of both layouts, the window
// and the raw records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "support/workdir.h"
#include "zento/analytics/queryfilter.h"

namespace {

using algoutils::OJson;
using zento::analytics::QueryFilter;
using zento::analytics::QueryPiece;
using zento::analytics::QueryWindow;
using zento::analytics::queryjsonformat;
using zento::analytics::queryjsonformatarray;
using zento::analytics::ReadQueryDocument;

constexpr int64_t kT0 = 1709546400000000000;  // 2024-03-04 10:00:00 UTC

// An empty site leaves the "Site" key out altogether instead of writing an empty text, which gives
// the where tests a read without the field. Seconds are scaled to nanoseconds to match the base
// time.
OJson Read(const std::string& topic, const OJson& hyperprediction, int64_t seconds, const std::string& site) {
  OJson r = {{"hyperprediction", hyperprediction}, {"Topic", topic}, {"Unixtime", kT0 + seconds * 1000000000}};
  if (!site.empty()) r["Site"] = site;
  return r;
}

// All reads go into the "TopicReads" of a single envelope. The array tests pass their "_array_"
// objects through the same list.
std::string Document(const std::vector<OJson>& reads) {
  return algoutils::DumpJson(
      {{"Preprocessdata", {{{"StreamTopicDetails", {{"StreamTopic", "plant"}, {"TopicReads", reads}}}}}}});
}

// Reads of topic id 7's stream pump_preprocessed_Max with the where values
// of the marker table, and reads that must never pass: another case of the
// name, another topic id.
const std::string kMarkerWindow = Document({
    Read("topicid7_pump_preprocessed_Max", "1", 0, "Sensor1"),
    Read("topicid7_pump_preprocessed_Max", "2", 1, "[sensor1"),
    Read("topicid7_pump_preprocessed_Max", "3", 2, "(temp-room"),
    Read("topicid7_pump_preprocessed_Max", "4", 3, "lab {temp}"),
    Read("topicid7_pump_preprocessed_Max", "5", 4, ""),
    Read("topicid7_pump_preprocessed_max", "6", 5, "Sensor1"),
    Read("topicid8_pump_preprocessed_Max", "7", 6, "Sensor1"),
});

// The same filter serves both steps, because the shape used for reading has to fit the window call
// that follows. An unreadable document marks the test as failed and returns the reader's error, so
// callers should pass only documents that parse.
algoutils::Result<QueryWindow> Filter(const std::string& document, QueryFilter f, bool array = false) {
  auto parsed = ReadQueryDocument(document, "queryjsonformat", zento::analytics::ShapeFor(f, array));
  EXPECT_TRUE(parsed.ok());
  if (!parsed.ok()) return parsed.error();
  auto pieces = std::make_shared<const std::vector<QueryPiece>>(std::move(*parsed));
  return array ? queryjsonformatarray(pieces, f) : queryjsonformat(pieces, f);
}

// The stream values of the records, in order.
std::vector<double> Values(const QueryWindow& w, const std::string& key) {
  // Every record must hold the key with a number, so this suits windows of a single stream whose
  // values are all numeric.
  std::vector<double> out;
  const OJson document = w.Document();
  for (const OJson& r : document["topicreads"]) out.push_back(r[key].get<double>());
  return out;
}

class QueryFilterTest : public testsupport::FixedClockTest {};

TEST_F(QueryFilterTest, WhereMarkers) {
  struct Case {
    const char* item;
    std::vector<double> kept;  // empty: "invalid parameters"
  };
  // A leading marker is part of the text compared. "(temp" finds "(temp-room" but not "lab
  // {temp}", and "{temp" drops only the read that contains "{temp", keeping even the one without a
  // site. Without a marker the whole value must match, ignoring case, so "temp" and "sensor" find
  // nothing.
  const Case cases[] = {
      {"n/a", {1, 2, 3, 4, 5}},      {"N/A", {1, 2, 3, 4, 5}},  {"", {1, 2, 3, 4, 5}},
      {"SENSOR1", {1}},              {"[sensor1", {2}},         {"[Sensor1", {2}},
      {"(temp", {3}},                {"{temp", {1, 2, 3, 5}},   {"temp", {}},
      {"sensor", {}},                {"(nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    auto w = Filter(kMarkerWindow, {{"pump_preprocessed_Max"}, 7, {c.item}, "Site"});
    // A filter that lets nothing through is an error, not a window with zero records.
    if (c.kept.empty()) {
      ASSERT_FALSE(w.ok());
      EXPECT_EQ(w.error().text, "invalid parameters");
      continue;
    }
    ASSERT_TRUE(w.ok());
    // Object records keep the stream name's own case in the key, while the array layout writes it
    // in lower case.
    EXPECT_EQ(Values(*w, "topicid7_pump_preprocessed_Max"), c.kept);
    EXPECT_EQ(w->count, static_cast<int64_t>(c.kept.size()));
  }
  // Names are exact: the lower-case stream and a stream without the topic id
  // find nothing.
  EXPECT_FALSE(Filter(kMarkerWindow, {{"pump_preprocessed_max"}, 8, {"n/a"}, "Site"}).ok());
  // With -999 no prefix is added, so the bare name is looked for and equals none of the prefixed
  // topics.
  EXPECT_FALSE(Filter(kMarkerWindow, {{"pump_preprocessed_Max"}, -999, {"n/a"}, "Site"}).ok());
  auto lower = Filter(kMarkerWindow, {{"pump_preprocessed_max"}, 7, {"n/a"}, "Site"});
  ASSERT_TRUE(lower.ok());
  // The lower-case spelling is a stream of its own: it selects the read with value 6 and none of
  // the mixed-case ones.
  EXPECT_EQ(Values(*lower, "topicid7_pump_preprocessed_max"), std::vector<double>{6});
}

TEST_F(QueryFilterTest, ObjectRecordWindowAndRaw) {
  OJson full = {{"hyperprediction", "12.50"},
                {"Topic", "pump"},
                {"Unixtime", kT0 + 123456789},
                {"Numberofmessages", 4},
                {"Identifier", "site,1"},
                {"kafkakey", "k1"},
                {"Preprocesstype", "Max"},
                {"TimeStamp", "2024-03-04 10:00:00"},
                {"WindowStartTime", "2024-03-04 09:59:00"},
                {"WindowEndTime", "2024-03-04 10:00:00"},
                {"WindowStartUnixTime", "1709546340000000000"},
                {"WindowEndUnixTime", "1709546400000000000"},
                {"Conditions", "a,b"},
                {"Extra", "not copied"}};
  // A read of the second stream with its numbers missing or not numbers,
  // texts with quotes and "~", and a "Unixtime" that is not a number.
  OJson sparse = {{"hyperprediction", "n/a"}, {"Topic", "fan"}, {"Identifier", "say \"hi\"~x@y"},
                  {"Unixtime", "later"}};
  // The time is given as text but holds digits, so it counts as a number and sets the end of the
  // window, 60 seconds after the base time.
  OJson late = {{"hyperprediction", 7}, {"Topic", "fan"}, {"Unixtime", std::to_string(kT0 + 60000000000)}};
  auto w = Filter(Document({full, sparse, late}), {{"pump", "fan"}, -999, {"n/a", "n/a"}, ""});
  ASSERT_TRUE(w.ok()) << w.error().text;

  // Numeric text becomes a number ("12.50" gives 12.5) while "n/a" stays text. Commas in texts
  // turn into semicolons, a missing message count becomes null, other missing fields become empty
  // texts, and "Extra" is dropped.
  const OJson expected = algoutils::ParseJson(R"({"topicreads":[
    {"pump":12.5,"unixtime":1709546400123456789,"numberofmessages":4,"identifier":"site;1",
     "kafkakey":"k1","preprocesstype":"Max","timestamp":"2024-03-04 10:00:00",
     "windowstarttime":"2024-03-04 09:59:00","windowendtime":"2024-03-04 10:00:00",
     "windowstartunixtime":"1709546340000000000","windowendunixtime":"1709546400000000000",
     "conditions":"a;b"},
    {"fan":"n/a","unixtime":"later","numberofmessages":null,"identifier":"say \"hi\"~x@y",
     "kafkakey":"","preprocesstype":"","timestamp":"","windowstarttime":"","windowendtime":"",
     "windowstartunixtime":"","windowendunixtime":"","conditions":""},
    {"fan":7,"unixtime":1709546460000000000,"numberofmessages":null,"identifier":"",
     "kafkakey":"","preprocesstype":"","timestamp":"","windowstarttime":"","windowendtime":"",
     "windowstartunixtime":"","windowendunixtime":"","conditions":""}]})")
                             .value();
  EXPECT_EQ(w->Document(), expected);
  // Keys in the record's order.
  std::vector<std::string> keys;
  const OJson first = w->Document()["topicreads"][0];
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"pump", "unixtime", "numberofmessages", "identifier", "kafkakey",
                                            "preprocesstype", "timestamp", "windowstarttime", "windowendtime",
                                            "windowstartunixtime", "windowendunixtime", "conditions"}));
  EXPECT_EQ(w->BuildRaw(""), w->Document()["topicreads"]);
  // The read whose time is "later" is counted as a record although it has no part in the window's
  // bounds.
  EXPECT_EQ(w->count, 3);
  // The window spans the reads whose time is a number, to the nanosecond.
  EXPECT_EQ(w->start_unix, "1709546400123456789");
  EXPECT_EQ(w->end_unix, "1709546460000000000");
  // The fraction is written only when there is one: the start shows nine digits, the end on a full
  // second none.
  EXPECT_EQ(w->start_time, "2024-03-04 10:00:00.123456789");
  EXPECT_EQ(w->end_time, "2024-03-04 10:01:00");
}

TEST_F(QueryFilterTest, NoTimesOrNoReadsAreInvalid) {
  OJson untimed = {{"hyperprediction", "1"}, {"Topic", "pump"}};
  // These documents all parse, so the refusal comes from the filter. The first has a matching read
  // but no time from which to form a window.
  for (const std::string& document : {Document({untimed}), Document({}), std::string(R"({"Preprocessdata":[]})"),
                                      std::string(R"({"other":1})")}) {
    SCOPED_TRACE(document);
    auto w = Filter(document, {{"pump"}, -999, {"n/a"}, ""});
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().text, "invalid parameters");
  }
  // The reader wants an object at the top: "[1]" and a bare text are valid JSON and still get the
  // parse error.
  for (const char* text : {"", "[1]", "{\"Preprocessdata\":[", "\"text\""}) {
    auto parsed = ReadQueryDocument(text, "queryjsonformat");
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().text, "ERROR:Cannot parse json. Check if its a valid JSON.");
  }
}

// Array envelopes: rows of the named streams only, one mean per stream.
TEST_F(QueryFilterTest, ArrayLayout) {
  // The key made from the seconds tells the rows apart in the raw output, and the comma in the
  // identifier shows up there as a semicolon.
  auto row = [](const std::string& topic, const OJson& value, int64_t seconds, const std::string& site) {
    OJson r = Read(topic, value, seconds, site);
    r["kafkakey"] = "k" + std::to_string(seconds);
    r["Identifier"] = "dev,1";
    return r;
  };
  OJson first = {{"Maintopic", "plant"},
                 {"Topic", "_array_"},
                 {"Row", {row("topicid3_Temp", "10", 0, "a,b"), row("topicid3_hum", "50", 1, "a"),
                          row("topicid3_Temp", "11", 2, "a")}}};
  OJson second = {{"Topic", "_array_"},
                  {"Row", {row("topicid3_Temp", "x", 3, "a"), row("topicid3_hum", "n/a", 4, "a"),
                           row("topicid3_flag", "on", 5, "a")}}};
  const std::string document = Document({first, second});

  auto w = Filter(document, {{"Temp", "hum"}, 3, {"n/a", "n/a"}, "Site"}, true);
  ASSERT_TRUE(w.ok()) << w.error().text;
  // Rows are pooled over both envelopes and only numbers enter the mean: (10 + 11) / 2 = 10.5 for
  // Temp, leaving out "x", and 50 / 1 = 50 for hum, leaving out "n/a".
  EXPECT_EQ(algoutils::DumpJson(w->Document()), R"({"topicreads":[{"topicid3_temp":10.5},{"topicid3_hum":50}]})");
  // Three Temp rows and two hum rows make 5, those without a number included. The flag row belongs
  // to no named stream, so the window ends at second 4, not 5.
  EXPECT_EQ(w->count, 5);
  EXPECT_EQ(w->start_unix, std::to_string(kT0));
  EXPECT_EQ(w->end_unix, std::to_string(kT0 + 4000000000));
  EXPECT_EQ(w->BuildRaw("Site").size(), 5u);
  // A raw record is one text per row, here the earliest. It keeps the topic's case and the value
  // as it was sent, unlike the document's lower-case key and mean.
  EXPECT_EQ(w->BuildRaw("Site")[0], "kafkakey:k0;Site:a;b;Topic:topicid3_Temp;hyperprediction:10;unixtime:1709546400000000000;"
                       "identifier:dev;1");

  // A where item per stream; a stream whose passing rows hold no number
  // counts them but adds no record.
  auto filtered = Filter(document, {{"Temp", "flag"}, 3, {"a,b", "n/a"}, "Site"}, true);
  ASSERT_TRUE(filtered.ok());
  EXPECT_EQ(algoutils::DumpJson(filtered->Document()), R"({"topicreads":[{"topicid3_temp":10}]})");
  // The two are the Temp row at second 0, whose site equals "a,b" as a whole, and the flag row at
  // second 5. The item is not split at its comma, and the flag row sets the end of the window
  // without adding a record.
  EXPECT_EQ(filtered->count, 2);
  EXPECT_EQ(filtered->end_unix, std::to_string(kT0 + 5000000000));
  // No Temp row passes "[x", and that refuses the whole window even though the flag stream has a
  // passing row.
  EXPECT_FALSE(Filter(document, {{"Temp", "flag"}, 3, {"[x", "n/a"}, "Site"}, true).ok());
  // Means are written with two decimals.
  auto thirds = Filter(Document({{{"Row", {row("s", "1", 0, ""), row("s", "1", 1, ""), row("s", "2", 2, "")}}}}),
                       {{"s"}, -999, {""}, ""}, true);
  ASSERT_TRUE(thirds.ok());
  // The mean is (1 + 1 + 2) / 3 = 1.333..., cut to 1.33. The envelope has a "Row" list but no
  // "_array_" topic, so the list alone is enough for its rows to be read.
  EXPECT_EQ(algoutils::DumpJson(thirds->Document()), R"({"topicreads":[{"s":1.33}]})");
}

}  // namespace
