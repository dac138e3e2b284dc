// Which messages of a window are clustered, and what each list holds.
#include <gtest/gtest.h>

#include "algoutils/clock.h"
#include "support/logcapture.h"
#include "zento/analytics/clusterfixture.h"
#include "zento/analytics/clusterinput.h"

namespace {
using algoutils::OJson;
using namespace zento::analytics;
using clustertest::Window;

class ClusterInputTest : public clustertest::ClusterTest {};

// "=-999" selects all three values though none equals it, so -999 switches the condition off, as
// does a text without an operator. The samples cannot tell ">abc" read as "above 0" from no
// condition at all; the -0.1 at the end does.
TEST_F(ClusterInputTest, ValueConditionForms) {
  struct Case {
    const char* condition;
    std::vector<double> selected;  // of 0.4, 0.5, 0.6
  } cases[] = {
      {">0.5", {0.6}},          {">=0.5", {0.5, 0.6}},   {"<0.5", {0.4}},
      {"<= 0.5 ", {0.4, 0.5}},  {"=0.5", {0.5}},         {">-999", {0.4, 0.5, 0.6}},
      {"=-999", {0.4, 0.5, 0.6}}, {"abc", {0.4, 0.5, 0.6}}, {"", {0.4, 0.5, 0.6}},
      {">abc", {0.4, 0.5, 0.6}},  {">", {0.4, 0.5, 0.6}},   {">=", {0.4, 0.5, 0.6}},
  };
  for (const auto& c : cases) {
    ValueCondition vc = ReadValueCondition(c.condition);
    std::vector<double> got;
    for (double v : {0.4, 0.5, 0.6}) {
      if (vc.Selects(v)) got.push_back(v);
    }
    // Values are collected in sample order, so each expected list must be ascending.
    EXPECT_EQ(got, c.selected) << c.condition;
  }
  // A number part that does not read counts as 0.
  EXPECT_FALSE(ReadValueCondition(">abc").Selects(-0.1));
}

TEST_F(ClusterInputTest, DefaultsSelectKendallMessagesOfAllStreamsInOrder) {
  // The default selection is used here. The result is a set of parallel lists in which one index
  // stands for the same message throughout, so a skipped message must be missing from all of them.
  auto in = parsejsonforclusters(clustertest::FixtureText("cluster/window.json"), {});
  ASSERT_TRUE(in.ok()) << in.error().text;
  // The Pearson message and the one whose value is "n/a" are skipped.
  EXPECT_EQ(in->message_ids,
            (std::vector<std::string>{"KJW-m1", "KJW-m2", "KJW-m3", "KJW-m4", "KJW-m5", "KJW-m6"}));
  EXPECT_EQ(in->values, (std::vector<double>{0.9, 0.85, 0.3, 0.5, 0.95, 0.2}));
  EXPECT_EQ(in->groups, (std::vector<std::string>{"1", "2", "3", "10", "11", "12"}));
  EXPECT_EQ(in->factors[0], "temp-pressure");
  EXPECT_EQ(in->factors[5], "speed-load");
  EXPECT_EQ(in->subjects[3], "s4");
  EXPECT_EQ(in->datetimes[0], "2024-03-01T12:00:00");
  EXPECT_EQ(in->datetimes[1], "2024-03-01T12:00:05");
  // Times are nanoseconds since 1970 held as a double: 12:00:05 UTC is second 1709294405, times
  // 1e9.
  EXPECT_EQ(in->unix_times[1], 1709294405e9);
  EXPECT_EQ(in->latitudes[0], kNotDefined);
  EXPECT_EQ(in->locations[0], kNotAvailable);
  EXPECT_EQ(in->joined_identifiers[0], kNotDefined);
}

TEST_F(ClusterInputTest, FilterKeyWithoutTextSelectsEveryMessage) {
  // "Topic" has no "=", so there is no text to compare with and it acts like an empty filter.
  for (const char* filter : {"Topic", ""}) {
    ClusterSelection s;
    s.filterkey = filter;
    auto in = parsejsonforclusters(clustertest::FixtureText("cluster/window.json"), s);
    ASSERT_TRUE(in.ok());
    // The default filter gives six messages from the same window; the seventh is the Pearson one.
    EXPECT_EQ(in->size(), 7u) << filter;  // all but the "n/a" value
  }
  // A filter on another key, with a number: "Topicid=10" matches the number 10.
  ClusterSelection s;
  s.filterkey = "Topicid=10";
  auto in = parsejsonforclusters(clustertest::FixtureText("cluster/window.json"), s);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->message_ids, std::vector<std::string>{"KJW-m4"});
}

TEST_F(ClusterInputTest, FilterTextWithQuotesCannotBreakThePath) {
  // After C++ escaping, the value is a, quote, b, backslash, c. The filter must match these
  // characters literally, not as syntax of a JSON path.
  OJson m = {{"hyperprediction", 1}, {"Kind", "a\"b\\c"}, {"TimeStamp", "2024-03-01T00:00:00"}};
  ClusterSelection s;
  s.filterkey = "Kind=a\"b\\c";
  auto in = parsejsonforclusters(Window({{m}}), s);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->size(), 1u);
}

// The text is cut to its first 19 characters, with "T" in place of a blank. An offset is cut off,
// not applied: 12:00:05-05:00 counts as 12:00:05 UTC and not as 17:00:05. A date alone does not
// read as a time.
TEST_F(ClusterInputTest, DateTimesAreCutAndReadAsUtc) {
  struct Case {
    const char* text;
    const char* cut;
    bool reads;
  } cases[] = {
      {"2024-03-01 12:00:05", "2024-03-01T12:00:05", true},
      {"2024-03-01T12:00:05.250Z", "2024-03-01T12:00:05", true},
      {"2024-03-01T12:00:05Z", "2024-03-01T12:00:05", true},
      {"2024-03-01T12:00:05-05:00", "2024-03-01T12:00:05", true},
      {"2024-03-01", "2024-03-01", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    OJson m = {{"hyperprediction", 1}, {"TimeStamp", c.text}};
    ClusterSelection s;
    // The message has no field but its value and time, so the filter must be empty for it to be
    // selected.
    s.filterkey = "";
    testsupport::LogCapture cap;
    // A time that does not read is replaced by the current time. Holding the clock at second 1000
    // makes that visible as 1000e9.
    algoutils::SystemClock().now = [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(1000));
    };
    auto in = parsejsonforclusters(Window({{m}}), s);
    // The real clock is put back before the first ASSERT, which leaves the test on failure and
    // would otherwise hand the fixed clock to later tests.
    algoutils::SystemClock().now = [] { return std::chrono::system_clock::now(); };
    ASSERT_TRUE(in.ok());
    ASSERT_EQ(in->size(), 1u) << c.text;  // a bad time never skips a message
    EXPECT_EQ(in->datetimes[0], c.cut);
    EXPECT_EQ(in->unix_times[0], c.reads ? 1709294405e9 : 1000e9) << c.text;
    EXPECT_EQ(cap.Count("parsejsonforclusters Time format issue"), c.reads ? 0u : 1u) << c.text;
  }
}

TEST_F(ClusterInputTest, IdentifierPartsGiveSubjectAndPosition) {
  struct Case {
    const char* identifier;  // nullptr: no identifier field
    const char* positions;
    int lat, lon, loc;
    const char* subject;
    const char* latitude;
    const char* longitude;
    const char* location;
  } cases[] = {
      {"a~b~c~d", "0,2", -1, -1, -1, "a-c", kNotDefined, kNotDefined, kNotAvailable},
      {"a~b~c~d", "2,9,x", -1, -1, -1, "c", kNotDefined, kNotDefined, kNotAvailable},
      {"a~b~c~d", "", -1, -1, -1, "a~b~c~d", kNotDefined, kNotDefined, kNotAvailable},
      {"a~b~c~d", "9", -1, -1, -1, "a~b~c~d", kNotDefined, kNotDefined, kNotAvailable},
      {"dev1~lat=43.65~long=-79.38~loc=Main St", "0", 1, 2, 3, "dev1", "43.65", "-79.38", "Main St"},
      {"dev1~lat=43.65~long=-79.38~loc=Main St", "0", 0, 4, 0, "dev1", kNotDefined, kNotDefined,
       kNotAvailable},
      {"dev1~lat=43.65=x~loc", "", 1, -1, 2, "dev1~lat=43.65=x~loc", "43.65", kNotDefined,
       kNotAvailable},
      {nullptr, "0", 1, 2, 3, kNotAvailable, kNotDefined, kNotDefined, kNotAvailable},
  };
  for (const auto& c : cases) {
    OJson m = {{"hyperprediction", 1}, {"TimeStamp", "2024-03-01T00:00:00"}};
    // Leaving the field out is a case of its own: the subject is then kNotAvailable, whatever the
    // positions say.
    if (c.identifier != nullptr) m["Identifier"] = c.identifier;
    ClusterSelection s;
    s.filterkey = "";
    s.identifierextractpos = c.positions;
    s.latitude_position = c.lat;
    s.longitude_position = c.lon;
    s.location_position = c.loc;
    auto in = parsejsonforclusters(Window({{m}}), s);
    ASSERT_TRUE(in.ok());
    ASSERT_EQ(in->size(), 1u);
    const std::string label = c.identifier ? c.identifier : "(none)";
    EXPECT_EQ(in->subjects[0], c.subject) << label;
    EXPECT_EQ(in->latitudes[0], c.latitude) << label;
    EXPECT_EQ(in->longitudes[0], c.longitude) << label;
    EXPECT_EQ(in->locations[0], c.location) << label;
  }
}

TEST_F(ClusterInputTest, MissingFieldsGiveStandInTexts) {
  // A number written as text, "0.5", counts as a value. This message has no TimeStamp either and
  // is still selected.
  OJson m = {{"hyperprediction", "0.5"}, {"VariablesCorrelated", "a b, c"}};
  ClusterSelection s;
  s.filterkey = "";
  auto in = parsejsonforclusters(Window({{m, OJson{{"hyperprediction", "NaN"}}}}), s);
  ASSERT_TRUE(in.ok());
  ASSERT_EQ(in->size(), 1u);  // "NaN" is not a number here
  EXPECT_EQ(in->groups[0], kNotAvailable);
  EXPECT_EQ(in->message_ids[0], kNotAvailable);
  // The comma and the blank after it give one dash together, so "a b, c" becomes "a-b-c".
  EXPECT_EQ(in->factors[0], "a-b-c");
}

TEST_F(ClusterInputTest, DocumentThatIsNoObjectIsAnError) {
  // "[1,2]" is valid JSON but no object, and gets the same error text as input that cannot be
  // parsed.
  for (const char* doc : {"[1,2]", "{not json", ""}) {
    testsupport::LogCapture cap;
    auto in = parsejsonforclusters(doc, {});
    ASSERT_FALSE(in.ok()) << doc;
    EXPECT_EQ(in.error().text, "ERROR:Cannot parse json. Check if its a valid JSON.");
    EXPECT_TRUE(cap.Contains("parsejsonforclusters Cannot parse JSON="));
  }
  // An object without the list selects nothing, without an error.
  auto empty = parsejsonforclusters("{}", {});
  // Callers must therefore check size() as well as ok(): a window without messages is a success
  // with empty lists.
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->size(), 0u);
}

}  // namespace
