/*
 * Checks how one JSON record after another is walked into the lists of a device: values, times,
 * identifiers, message ids and positions. A spec text of eight "~"-separated fields says which
 * paths to read, and each WalkRecord call adds to the same lists, so several records build up one
 * device. The current time is passed in, which makes the fallback for unreadable times
 * predictable.
 */
#include "zento/customjson/walk.h"

#include <gtest/gtest.h>

#include "algoutils/jsonpath.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace zento::customjson {
namespace {

using algoutils::jsonpath::Document;

// 2025-03-04T14:05:09Z.
const auto kWalkNow = std::chrono::system_clock::from_time_t(1741097109);
// The same moment as kWalkNow, and the time expected wherever a record's own cannot be used.
constexpr int64_t kNowNanos = 1741097109LL * 1000000000;

// Dereferences the parsed spec at once, so msgid and latlong must not contain "~", which would
// change the field count. Further paths inside them are separated by colons.
SubtopicSpec Spec(std::string msgid = "id", std::string latlong = "lat:lon") {
  return *ParseSpec("0~kind~v~name~ts~temp~" + msgid + "~" + latlong);
}

// Walks the records in order into one set of lists. Without a positions argument the map is local
// and dropped on return.
DeviceLists Walk(const std::vector<std::string>& records, const SubtopicSpec& spec, RecordPositions* positions = nullptr) {
  DeviceLists lists;
  RecordPositions own;
  for (const auto& r : records) WalkRecord(Document::Parse(r)->Root(), spec, lists, positions ? *positions : own, kWalkNow);
  return lists;
}

class WalkTest : public testsupport::FixedClockTest {};

// The second text has nine fields because of the "~" inside "te~mp", and the third has seven.
TEST_F(WalkTest, SpecsOfOtherThanEightFieldsAreRefused) {
  EXPECT_TRUE(ParseSpec("0~kind~v~name~ts~temp~-na-~-na-"));
  EXPECT_FALSE(ParseSpec("0~kind~v~name~ts~te~mp~-na-~-na-"));
  EXPECT_FALSE(ParseSpec("0~kind~v~name~ts~temp~-na-"));
}

TEST_F(WalkTest, TimesAreReadAsUtcWithoutFractionOrZone) {
  struct Case {
    const char* ts;  // the record's date-time value (JSON)
    const char* text;  // "" when no time text is kept
    int64_t nanos;
  };
  const int64_t stamp = 1714558830LL * 1000000000;  // 2024-05-01T10:20:30Z
  // A bare number counts as seconds. The upper limit comes from nanoseconds in 64 bits: 9223372036
  // whole seconds still fit, while 99999999999 seconds do not and fall back to the current time.
  const Case cases[] = {
      {R"("2024-05-01 10:20:30.123+02:00")", "2024-05-01T10:20:30", stamp},
      {R"("2024-05-01T10:20:30Z")", "2024-05-01T10:20:30", stamp},
      {R"("2024-05-01T10:20:30-05:00")", "2024-05-01T10:20:30", stamp},
      {R"("2024-05-01")", "2024-05-01T00:00:00", 1714521600LL * 1000000000},
      {"1000", "1970-01-01T00:16:40", 1000LL * 1000000000},
      {R"("2024-13-45T99:99:99 garbage")", "", kNowNanos},  // a time but no text
      {R"("soon")", "2025-03-04T14:05:09", kNowNanos},
      {R"({"t":1})", "2025-03-04T14:05:09", kNowNanos},
      {"null", "2025-03-04T14:05:09", kNowNanos},
      // moments whose nanoseconds since 1970 do not fit
      {R"("8094-01-01T10:02:00")", "2025-03-04T14:05:09", kNowNanos},
      {R"("1500-01-01T00:00:00")", "2025-03-04T14:05:09", kNowNanos},
      {"99999999999", "2025-03-04T14:05:09", kNowNanos},
      {R"("2262-04-11T23:47:16")", "2262-04-11T23:47:16", 9223372036LL * 1000000000},
  };
  testsupport::LogCapture log;
  for (const auto& c : cases) {
    DeviceLists l = Walk({std::string(R"({"v":1,"ts":)") + c.ts + "}"}, Spec());
    ASSERT_EQ(l.times.size(), 1u) << c.ts;
    EXPECT_EQ(l.times[0], c.nanos) << c.ts;
    if (*c.text) {
      EXPECT_EQ(l.time_texts, std::vector<std::string>{c.text}) << c.ts;
    } else {
      EXPECT_TRUE(l.time_texts.empty()) << c.ts;
    }
  }
  EXPECT_TRUE(log.Contains("parsecustomjson Time format issue:"));
  EXPECT_TRUE(log.Contains("Datetime looks to be a JSON array"));
}

TEST_F(WalkTest, ValuesListsAndNothingFound) {
  // The lists do not run in parallel: [1,2] adds two values but one time, and "x" adds a text but
  // no number.
  DeviceLists l = Walk({R"({"v":[1,2],"ts":1})", R"({"v":[3],"ts":2})", R"({"v":"x","ts":3})", R"({"ts":4})"}, Spec());
  EXPECT_EQ(l.value_texts, (std::vector<std::string>{"1", "2", "3", "x"}));
  // Each record's numbers once: earlier lists are not counted again.
  EXPECT_EQ(l.values, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(l.times.size(), 3u);  // the record without a value adds nothing

  // An object is kept as its JSON text with the square brackets taken out.
  l = Walk({R"({"v":{"a":[1]},"ts":1})"}, Spec());
  EXPECT_EQ(l.value_texts, std::vector<std::string>{R"({"a":1})"});
}

TEST_F(WalkTest, IdentifiersAreCleanedOfDelimiters) {
  DeviceLists l = Walk({R"({"v":1,"name":"[A, B] x~y"})", R"({"v":2,"name":["n"]})"}, Spec());
  // Brackets turn into parentheses, spaces into dashes, and the comma and "~" disappear. A name
  // that is a list adds no identifier.
  EXPECT_EQ(l.identifiers, std::vector<std::string>{"(A-B)-xy"});
}

// Paths after the first in the message id field become name=value pairs, left empty when the
// record lacks them, as with zone.
TEST_F(WalkTest, MessageIdsAndPositions) {
  RecordPositions positions;
  DeviceLists l = Walk({R"({"v":5,"id":"m1","site":"s1","lat":45.1,"lon":-75.2,"alt":9})",
                        R"({"v":"warm","id":"m2","lat":1,"lon":2})",
                        R"({"v":7,"id":"m,3~x","site":"a;b"})"},
                       Spec("id:site:zone", "lat:lon:alt"), &positions);
  // Texts from records are escaped where they would split the joined list.
  EXPECT_EQ(l.msgids, (std::vector<std::string>{"m1(5):site=s1,zone=", "m%2C3%7Ex(7):site=a%3Bb,zone="}));
  // Latitude and longitude follow each other in one flat list. The third path, alt, adds nothing,
  // nor does the record without a position.
  EXPECT_EQ(l.positions, (std::vector<double>{45.1, -75.2, 1, 2}));
  EXPECT_EQ(positions.at("m1"), std::make_pair(45.1, -75.2));
  // No message id for a value that is not a number, but its position is kept.
  EXPECT_EQ(positions.at("m2"), std::make_pair(1.0, 2.0));
}

}  // namespace
}  // namespace zento::customjson
