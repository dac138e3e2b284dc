// Time helpers against a fixed service clock (2006-03-01T12:00:00.7Z).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algoutils/clock.h"
#include "algoutils/timehelpers.h"
#include "support/logcapture.h"

namespace {
using namespace algoutils;
using Texts = std::vector<std::string>;

constexpr int64_t kMarch1Noon = 1141214400;  // 2006-03-01T12:00:00Z

// Each test runs against a fixed clock and one log capture, so a Contains check sees the lines of
// every earlier call in the same test.
class TimeHelpers : public ::testing::Test {
 protected:
  // The clock stands 0.7 s past noon on purpose: an age of exactly 30 s for 11:59:30 shows that
  // the fraction of the current time is dropped, while the fallback of Datetounix keeps it.
  void SetUp() override {
    saved_ = SystemClock().now;
    SystemClock().now = [] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(kMarch1Noon * 1000 + 700));
    };
  }
  // The clock is shared by the whole process; left in place, the fixed time would leak into the
  // tests that run afterwards.
  void TearDown() override { SystemClock().now = saved_; }
  std::function<std::chrono::system_clock::time_point()> saved_;
  testsupport::LogCapture log_;
};

// Sets TZ for one test and restores it.
class ScopedTz {
 public:
  // The old value is copied into a string because setenv may invalidate the pointer getenv
  // returned. tzset makes the C library read TZ again, here and after the restore.
  explicit ScopedTz(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  // Tells a TZ that was unset from one that was set to an empty text, since the two are restored
  // differently.
  bool had_ = false;
};

// The result is second minus first in whole seconds, negative when the second is earlier. Cutting
// the zone is visible in the row with -05:00: both texts read 10:00:00 and give 0, where applying
// the zone would give about -18000.
TEST_F(TimeHelpers, ZonesAndFractionsAreCutNotApplied) {
  struct Case {
    const char* first;
    const char* second;
    double seconds;
  } cases[] = {
      {"2006-03-01T10:00:00", "2006-03-01T10:01:30.5", 90},
      {"2006-03-01T10:00:00.250-05:00", "2006-03-01T10:00:00Z", 0},
      {"2006-03-01T10:00:00+02:00", "2006-03-01T10:00:00", 0},
      {"2006-03-01T10:01:00", "2006-03-01T10:00:00", -60},
      {"garbage", "0001-01-01T00:00:10", 10},  // unreadable counts as year 1
      {"", "0001-01-01T00:00:00", 0},
      // Year 1 to 2006 is beyond the 64-bit nanosecond span: saturates.
      {"x", "2006-01-01T00:00:00", 9223372036.854775807},
      {"2006-01-01T00:00:00", "x", -9223372036.854775808},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Getimediff(c.first, c.second), c.seconds) << c.first << " " << c.second;
  }
}

TEST_F(TimeHelpers, AgeInUnits) {
  // The age is the clock plus the offset in hours, minus the time. The offset is cut toward zero:
  // 1.9 counts as 1, so 13:00 - 10:00 = 3, and -1.9 counts as -1, so 11:00 - 10:00 = 1. NaN counts
  // as 0 and a huge offset is held at 1e6 hours. Units match in either case, and an unknown one
  // such as "week" gives 0.
  struct Case {
    const char* time;
    double offset;
    const char* unit;
    double age;
  } cases[] = {
      {"2006-03-01T11:59:30", 0, "second", 30},
      {"2006-03-01T11:59:30Z", 0, "Minute", 0.5},
      {"2006-03-01T11:59:30.999", 0, "millisecond", 30000},
      {"2006-03-01T04:00:00", 0, "day", 0.333},  // 8 h / 24, three decimals
      {"2006-03-01T10:00:00", 1.9, "HOUR", 3},    // whole hours of the offset only
      {"2006-03-01T10:00:00", -1.9, "hour", 1},
      {"2006-03-01T13:00:00", 0, "hour", -1},
      {"2006-03-01T10:00:00", 0, "week", 0},
      {"2006-03-01T10:00:00", std::nan(""), "hour", 2},
      {"2006-03-01T10:00:00", 1e300, "second", 1e6 * 3600 + 7200},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Dataagesingle(c.time, c.offset, c.unit).age, c.age) << c.time << " " << c.unit;
  }
  // The result carries the time without its zone and the clock with the offset already added,
  // hence 13:00 and not 12:00.
  DataAgeResult r = Dataagesingle("2006-03-01T10:00:00-07:00", 1, "hour");
  EXPECT_EQ(r.time, "2006-03-01T10:00:00");
  EXPECT_EQ(r.now, "2006-03-01T13:00:00");
}

TEST_F(TimeHelpers, DataageTakesLastValidTime) {
  // The last readable entry by position counts, not the latest time: 10:00:00 is taken although
  // 10:05:00 is in the list, so the age is 13:00 - 10:00 = 3.
  DataAgeResult r = Dataage({"2006-03-01T10:05:00", "bad", "2006-03-01T10:00:00", "2006-03-01_11:00:00"},
                            1.9, "Hour");
  EXPECT_DOUBLE_EQ(r.age, 3);
  EXPECT_EQ(r.time, "2006-03-01T10:00:00");
  EXPECT_EQ(r.now, "2006-03-01T13:00:00");
  EXPECT_TRUE(log_.Contains("WARN [Dataage Invalid time: 2006-03-01_11:00:00 needs to be in this format: "
                            "2006-01-02T15:04:05]"));

  // An empty list logs two lines, one for the empty list and one for finding no valid time.
  r = Dataage({}, 0, "second");
  EXPECT_EQ(r.age, -1);
  EXPECT_EQ(r.time, "");
  EXPECT_TRUE(log_.Contains("Dataage Times array is empty."));
  EXPECT_TRUE(log_.Contains("ERROR [Dataage Invalid times or no valid times found. Time format needs to "
                            "be in UTC: 2006-01-02T15:04:05]"));
  // An age of -1 is no clear sign of failure, since a time one hour ahead gives it too in
  // AgeInUnits; here the empty now goes with it.
  r = Dataagesingle("2006-03-01_10:00:00", 0, "second");
  EXPECT_EQ(r.age, -1);
  EXPECT_EQ(r.now, "");
}

// The "TimeStamp" the service writes into its own records has a blank where
// the layout has "T": every reader takes it.
TEST_F(TimeHelpers, ServiceTimeStampsRead) {
  EXPECT_DOUBLE_EQ(Dataagesingle("2006-03-01 11:59:30", 0, "second").age, 30);
  DataAgeResult r = Dataage({"2006-03-01 10:00:00", "2006-03-01 11:00:00"}, 0, "minute");
  EXPECT_DOUBLE_EQ(r.age, 60);
  EXPECT_EQ(r.time, "2006-03-01T11:00:00");
  EXPECT_EQ(Timediff({"2006-03-01 10:00:00", "2006-03-01 10:05:00"}), 300);
  // The 20 s of gaps are divided by the number of times, 3, and not by the number of gaps, 2.
  EXPECT_EQ(Avgtimediff({"2006-03-01 10:00:00", "2006-03-01 10:00:10", "2006-03-01 10:00:20"}), 20.0 / 3);
  GapResult g = Timediff2({"2006-03-01 10:00:00", "2006-03-01 10:00:30"}, "second", 0, 0, 0);
  EXPECT_EQ(g.value, 30);
  EXPECT_EQ(Datetounix("2006-03-01 10:00:00"), Datetounix("2006-03-01T10:00:00"));
  EXPECT_EQ(Dataagesingle("2006-03-01  10:00:00", 0, "second").age, -1);  // only the one blank
  EXPECT_FALSE(log_.Contains("Invalid time: 2006-03-01T10"));
}

TEST_F(TimeHelpers, MalformedDatesAreInvalid) {
  // Covers days, months, hours, minutes and seconds out of range, a text without seconds, fields
  // that lack their leading zeros, and a letter among the digits.
  for (const char* bad : {"2006-02-30T10:00:00", "2006-13-01T10:00:00", "2006-03-01T24:00:00",
                          "2006-03-01T10:60:00", "2006-03-01T10:00", "T", "", "2006-3-1T1:2:3",
                          "20x6-03-01T10:00:00", "2006-03-01T10:00:60"}) {
    EXPECT_EQ(Dataagesingle(bad, 0, "second").age, -1) << bad;
  }
  // From 2004-02-29 it is 1 day to March 1, then twice 365 days to March 1 of 2006: 731.
  EXPECT_DOUBLE_EQ(Dataagesingle("2004-02-29T12:00:00", 0, "day").age, 731);  // leap day reads
}

TEST_F(TimeHelpers, SpansOverLists) {
  EXPECT_EQ(Timediff({"2006-03-01T10:00:00"}), 0);
  // The sign is kept, so a list running backwards gives a negative span. An unreadable entry gives
  // -1, which a real span of one second backwards would give as well.
  EXPECT_EQ(Timediff({"2006-03-01T10:05:00", "2006-03-01T10:00:00"}), -300);
  EXPECT_EQ(Timediff({"2006-03-01T10:05:00", "nonsense"}), -1);
  EXPECT_EQ(Timediff({}), 0);
  EXPECT_TRUE(log_.Contains("Timediff Times array is empty."));

  // The unreadable entry adds no gap but still counts in the divisor: 20 s over 4 entries is 5. A
  // single time gives -1 and an empty list -999.
  EXPECT_EQ(Avgtimediff({"2006-03-01T10:00:00", "2006-03-01T10:00:10", "bad", "2006-03-01T10:00:20"}), 5);
  EXPECT_EQ(Avgtimediff({}), -999);
  EXPECT_EQ(Avgtimediff({"2006-03-01T10:00:00"}), -1);
}

TEST_F(TimeHelpers, GapsWithCountTest) {
  // Four times one minute apart make three equal gaps, so value is 1 minute and count is 3 before
  // the test on the count.
  Texts four = {"2006-03-01T10:00:00", "2006-03-01T10:01:00", "2006-03-01T10:02:00",
                "2006-03-01T10:03:00"};
  // The number is compared with the count of gaps, here 3. Code 0 passes for 3 and fails for 4,
  // code 1 passes for 3 and fails for 2. A failed test turns value into -1 but leaves count at 3,
  // so a caller can still see how many gaps there were. For days, 60 / 86400 = 0.00069 rounds to
  // 0.001.
  struct Case {
    const char* unit;
    int code;
    double number;
    double value;
    double count;
  } cases[] = {
      {"minute", 0, 3, 1, 3},  {"minute", 0, 4, -1, 3}, {"minute", 7, 0, 1, 3},
      {"Minute", 1, 3, 1, 3},  {"minute", 1, 2, -1, 3}, {"minute", 2, 3, 1, 3},
      {"minute", 2, 2, -1, 3}, {"minute", 9, 1, -1, 3}, {"second", 0, 1, 60, 3},
      {"day", 0, 0, 0.001, 3},  // each 60 s gap rounds to 0.001 day
      {"millisecond", 0, 0, 60000, 3},
  };
  for (const auto& c : cases) {
    GapResult r = Timediff2(four, c.unit, c.code, 0, c.number);
    EXPECT_DOUBLE_EQ(r.value, c.value) << c.unit << " " << c.code << " " << c.number;
    EXPECT_EQ(r.count, c.count);
  }
  // Count tells the kinds of empty result apart: 0 when there are no times, blank entries
  // included, and -1 when an entry cannot be read.
  GapResult r = Timediff2({}, "minute", 0, 0, 0);
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.count, 0);
  r = Timediff2({""}, "minute", 0, 0, 0);
  EXPECT_EQ(r.count, 0);
  // With a single time there is no gap to measure, so value is its age, 12:00 - 11:00 = 60
  // minutes. The required 5 is not applied.
  r = Timediff2({"2006-03-01T11:00:00"}, "minute", 0, 0, 5);  // one time: its age, no test
  EXPECT_EQ(r.value, 60);
  EXPECT_EQ(r.count, 1);
  r = Timediff2({"bad"}, "minute", 0, 0, 0);
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.count, -1);
  // Blank entries are dropped before the gaps are formed, which leaves two times and one gap of 30
  // s. Unlike them, an unreadable entry voids the whole result, as the last check shows.
  r = Timediff2({"", "2006-03-01T10:00:00", "", "2006-03-01T10:00:30"}, "second", 0, 0, 1);
  EXPECT_EQ(r.value, 30);
  EXPECT_EQ(r.count, 1);
  r = Timediff2({"2006-03-01T10:00:00", "bad"}, "second", 0, 0, 0);
  EXPECT_EQ(r.count, -1);
}

// In the numeric rows a code with a 1 appended needs every field to pass, where the short code
// needs one: 5 and 12 against 10 give 1 for code 6 but 0 for 61. Numbers compare by value, so "7"
// equals "7.0", while texts compare with case, so "Pump" does not match "pump". An unknown code
// such as 99, no fields or no tests give 0.
TEST_F(TimeHelpers, FieldTests) {
  struct Case {
    Texts fields;
    Texts tests;
    int code;
    int result;
  } cases[] = {
      {{"5", "12"}, {"10"}, 6, 1},          {{"5", "12"}, {"10"}, 61, 0},
      {{"5", "8"}, {"10", "9"}, 61, 1},     {{"12", "15"}, {"10"}, 7, 1},
      {{"12", "5"}, {"10"}, 71, 0},         {{"7"}, {"7.0"}, 5, 1},
      {{"7", "8"}, {"7"}, 51, 0},           {{"x"}, {"0"}, 5, 1},  // non-number field reads as 0
      {{"5"}, {"abc", "10"}, 6, 0},         // a non-number test ends that field's search
      {{"5", "3"}, {"abc", "10"}, 6, 0},    {{"5"}, {"10", "abc"}, 61, 0},
      {{"pump-7", "valve"}, {"pump"}, 3, 1}, {{"pump-7", "valve"}, {"pump"}, 4, 0},
      {{"pump-7", "pump"}, {"pump", "p"}, 4, 1}, {{"valve"}, {"pump"}, 41, 1},
      {{"Pump"}, {"pump"}, 3, 0},           {{"a"}, {"a"}, 99, 0},
      {{}, {"a"}, 3, 0},                    {{"a"}, {}, 41, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Checkfieldsintimediff2(c.fields, c.tests, c.code), c.result) << "code " << c.code;
  }
}

TEST_F(TimeHelpers, SumsOfNumericTexts) {
  // Only finite numbers enter the sum: 1 + 2.5 = 3.5 with count 2. NaN, inf, 1e999, which is
  // beyond a double, and the empty text are passed over and not counted.
  SumCount s = Sumdiff2({"1", "2.5", "x", "NaN", "inf", "1e999", ""});
  EXPECT_EQ(s.value, 3.5);
  EXPECT_EQ(s.count, 2);
  // The divisor is the count of numbers read and not the list's length: 3.5 / 2 = 1.75. With no
  // number at all the average is 0, not the NaN that 0 / 0 would give.
  SumCount a = Avgdiff2({"1", "2.5", "x"});
  EXPECT_EQ(a.value, 1.75);
  a = Avgdiff2({"x"});
  EXPECT_EQ(a.value, 0);
  EXPECT_EQ(a.count, 0);
}

TEST_F(TimeHelpers, DateToUnix) {
  // The result is in nanoseconds: two hours before the fixed noon is 1141214400 - 7200 =
  // 1141207200 s. The zone is cut here too, so the next line gives the same number.
  EXPECT_EQ(Datetounix("2006-03-01T10:00:00Z"), 1141207200e9);
  EXPECT_EQ(Datetounix("2006-03-01T10:00:00-05:00"), 1141207200e9);
  // An unreadable date yields the current time with its fraction, a value that looks like any
  // other; only the ERROR line tells a caller's maintainer that the text was not read.
  double now = (kMarch1Noon + 0.7) * 1e9;
  EXPECT_EQ(Datetounix("2006-03-01"), now);
  EXPECT_TRUE(log_.Contains("ERROR [Datetounix Time format issue:"));
  EXPECT_TRUE(log_.Contains(" - Using current Unixnano time instead.  You should fix your time format to "
                            "comply with UTC format: 2006-01-02T15:04:05]"));
  EXPECT_EQ(Datetounix("2006-03-01X10:00:00"), now);
  EXPECT_EQ(Datetounix(""), now);
}

TEST_F(TimeHelpers, TimeWindowInLocalZone) {
  // The local texts depend on TZ, so it is pinned for the whole test.
  ScopedTz utc("UTC");
  // Nanoseconds of this size are beyond 2^53, and neighbouring doubles lie 128 apart. The literal
  // ending in 123000000 is therefore stored as 123000064, which is the text expected below.
  std::vector<double> times = {1136214245123000000.0 + 5e9, 1136214245123000000.0};
  TimeWindow w = Gettimewindow(times);
  EXPECT_EQ(times[0], 1136214245123000000.0);  // sorted in place
  EXPECT_EQ(w.earliest_unix, "1136214245123000064");  // the float's exact integer
  // Compared only up to the milliseconds, because the digits after them come from the rounding of
  // the double.
  EXPECT_EQ(w.earliest_local.substr(0, 23), "2006-01-02 15:04:05.123");
  EXPECT_EQ(w.earliest_local.substr(w.earliest_local.size() - 10), " +0000 UTC");

  std::vector<double> whole = {1136214245e9};
  EXPECT_EQ(Gettimewindow(whole).latest_local, "2006-01-02 15:04:05 +0000 UTC");
  {
    // The inner scope ends this zone before the checks below; its destructor puts back the UTC set
    // above.
    ScopedTz ny("America/New_York");
    EXPECT_EQ(Gettimewindow(whole).latest_local, "2006-01-02 10:04:05 -0500 EST");
  }
  std::vector<double> empty;
  TimeWindow none = Gettimewindow(empty);
  EXPECT_EQ(none.earliest_unix, "");
  EXPECT_EQ(none.latest_local, "");

  // NaN has no place in an ordinary less-than order, so the sort has to treat it apart: it goes to
  // the front and the window is taken from the numbers behind it. A list of nothing but NaN gives
  // empty texts, like an empty list.
  std::vector<double> with_nan = {5e9, std::nan(""), 1e9};
  w = Gettimewindow(with_nan);
  EXPECT_TRUE(std::isnan(with_nan[0]));
  EXPECT_EQ(w.earliest_unix, "1000000000");
  EXPECT_EQ(w.latest_unix, "5000000000");
  std::vector<double> all_nan = {std::nan("")};
  EXPECT_EQ(Gettimewindow(all_nan).earliest_unix, "");
  std::vector<double> huge = {1e300, -1e300};
  w = Gettimewindow(huge);  // saturates instead of an undefined cast
  EXPECT_EQ(w.latest_unix, "9223372036854775807");

  // Exact nanoseconds keep every digit.
  std::vector<int64_t> exact = {1136214245123456789 + 5, 1136214245123456789};
  // With int64_t input nothing passes through a double: the last digits 789 survive, and five
  // nanoseconds more give 794.
  w = Gettimewindow(exact);
  EXPECT_EQ(exact[0], 1136214245123456789);
  EXPECT_EQ(w.earliest_unix, "1136214245123456789");
  EXPECT_EQ(w.latest_unix, "1136214245123456794");
  EXPECT_EQ(w.earliest_local, "2006-01-02 15:04:05.123456789 +0000 UTC");
  std::vector<int64_t> no_times;
  EXPECT_EQ(Gettimewindow(no_times).latest_local, "");
}

TEST_F(TimeHelpers, UnixTimeSort) {
  // Values and times are paired by position before the times are sorted in place. Time 10 belongs
  // to the values 2 and 4, and the later one wins in the map. The map thus has three entries while
  // the sorted list keeps all four times.
  std::vector<double> times = {30, 10, 20, 10};
  auto map = Unixtimesort({1, 2, 3, 4}, times);
  EXPECT_EQ(times, (std::vector<double>{10, 10, 20, 30}));
  EXPECT_EQ(map, (std::map<double, double>{{10, 4}, {20, 3}, {30, 1}}));
}

}  // namespace
