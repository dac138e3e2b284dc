// The day rule: whole days from 23:30 UTC of a stored date to now.
#include "datediffs/datediffs.h"

#include <gtest/gtest.h>

#include <ctime>

#include "algoutils/clock.h"

namespace {

using std::chrono::system_clock;

// A UTC instant from its parts, with milliseconds.
system_clock::time_point Utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
}

TEST(DayCountTest, CountsWholeDaysFromHalfPastElevenUtc) {
  struct Case {
    const char* date;
    system_clock::time_point now;
    int64_t days;
  } cases[] = {
      // The date's own day and the next day up to 23:30 count 0.
      {"2025-03-04", Utc(2025, 3, 4, 0, 0, 0), 0},
      {"2025-03-04", Utc(2025, 3, 5, 23, 29, 59, 999), 0},
      {"2025-03-04", Utc(2025, 3, 5, 23, 30, 0), 1},
      {"2025-03-04", Utc(2025, 3, 6, 23, 29, 59), 1},
      {"2025-03-04", Utc(2025, 3, 6, 23, 30, 0), 2},
      {"2025-03-04", Utc(2025, 4, 3, 23, 30, 0), 30},
      // Ahead of now: 0 until a whole day ahead, then negative.
      {"2025-03-05", Utc(2025, 3, 4, 23, 30, 0, 1), 0},
      {"2025-03-05", Utc(2025, 3, 4, 23, 30, 0), -1},
      {"2025-03-10", Utc(2025, 3, 4, 0, 0, 0), -6},
      // Out-of-range parts roll over; a part that is no number counts 0.
      {"2025-13-01", Utc(2026, 1, 2, 23, 30, 0), 1},
      {"2025-02-30", Utc(2025, 3, 3, 23, 30, 0), 1},
      {"2025-00-10", Utc(2024, 12, 11, 23, 30, 0), 1},
      {"2024-02-29", Utc(2024, 3, 1, 23, 30, 0), 1},
      {"2025-xx-04", Utc(2024, 12, 5, 23, 30, 0), 1},
      {"2025-03-04-extra", Utc(2025, 3, 5, 23, 30, 0), 1},
      {"1970-01-01", Utc(1970, 1, 1, 0, 0, 0), 0},
  };
  for (const auto& c : cases) {
    auto days = datediffs::DayCount(c.date, c.now);
    ASSERT_TRUE(days.has_value()) << c.date;
    EXPECT_EQ(*days, c.days) << c.date << " at " << system_clock::to_time_t(c.now);
  }
}

TEST(DayCountTest, TextsWithoutThreePartsHaveNoCount) {
  const auto now = Utc(2025, 3, 4, 12, 0, 0);
  for (const char* date : {"", "20250304", "2025-03", "2025/03/04"}) {
    EXPECT_FALSE(datediffs::DayCount(date, now).has_value()) << date;
  }
}

TEST(DayCountTest, StoredDatesCountByTheirFirstTenCharactersAtTheServiceClock) {
  const algoutils::Clock saved = algoutils::SystemClock();
  algoutils::SystemClock().now = [] { return Utc(2025, 3, 8, 23, 30, 0); };
  EXPECT_EQ(datediffs::Checkdates("2025-03-04"), 4);
  EXPECT_EQ(datediffs::StoredDayCount("2025-03-04T23:59:59.999+14:00"), 4);
  EXPECT_EQ(datediffs::StoredDayCount("2025-03-04"), 4);
  EXPECT_FALSE(datediffs::StoredDayCount("2025-3-4").has_value());
  EXPECT_FALSE(datediffs::StoredDayCount("").has_value());
  algoutils::SystemClock() = saved;
}

}  // namespace
