/*
 * Turns date-time texts into whole seconds since 1970 and derives ages, gaps and time windows from
 * them. Readers cut a text down to its 19-character core and leave the strict check to ReadUtc.
 * The list functions for ages and gaps gather their times with ValidTimes, which passes over
 * unreadable texts and keeps the list order, so a gap is negative where times run backwards.
 * Differences go through SpanNanos, which saturates instead of overflowing, and are converted to
 * the wanted unit last.
 */
#include "algoutils/timehelpers.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"

namespace algoutils {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr const char* kLayoutExample = "2006-01-02T15:04:05";
constexpr const char* kNoValidTimes =
    "Invalid times or no valid times found. Time format needs to be in UTC: 2006-01-02T15:04:05";

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day comes last and one formula gives the days before
  // each month. An era is 400 years or 146097 days, and 719468 is the distance from 0000-03-01 to
  // 1970-01-01. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097
  // + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil CivilFromSeconds(int64_t seconds) {
  // Rounds down rather than toward zero, so that `rest` stays within 0 to 86399: -1 gives day -1
  // and rest 86399, which is 1969-12-31T23:59:59.
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t rest = seconds - days * 86400;
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  // The leap days are taken out before dividing by 365. Day 1460 is the last of a 366-day year:
  // 1460 / 365 would give year 4, while (1460 - 1) / 365 gives the right 3.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // `mp` counts months from March as 0, so 10 and 11 are January and February; they belong to the
  // next calendar year, which is why y gains one when m <= 2.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  return {y, m, d, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest % 3600 / 60),
          static_cast<unsigned>(rest % 60)};
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads by index without a bounds check, so the caller must know that pos + count lies within the
// text; ReadUtc tests the length first.
std::optional<unsigned> Digits(std::string_view text, size_t pos, size_t count) {
  unsigned value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// Exactly "YYYY-MM-DDThh:mm:ss" with calendar ranges checked; seconds since 1970.
std::optional<int64_t> ReadUtc(std::string_view text) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  auto y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
  auto h = Digits(text, 11, 2), mi = Digits(text, 14, 2), s = Digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  static constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be checked before it indexes kMonthDays. Second 60 is refused, so a leap
  // second does not read.
  if (*mo < 1 || *mo > 12 || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  // 2024-02-29 reads, 2023-02-29 does not.
  unsigned month_days = kMonthDays[*mo - 1] + (*mo == 2 && IsLeap(*y) ? 1 : 0);
  if (*d < 1 || *d > month_days) return std::nullopt;
  return DaysFromCivil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *s;
}

// Steps 1 and 2 of the cut: a zone offset after the date, then a fraction.
std::string_view CutZoneAndFraction(std::string_view text) {
  // The dashes of the date stand at 4 and 7, so only one past 8 can begin an offset:
  // "2024-05-01T10:00:00.5-05:00" loses "-05:00" and then ".5". A "+02:00" or a "Z" right after
  // the seconds stays and is left to the caller's cut to 19 characters.
  size_t dash = text.rfind('-');
  if (dash != std::string_view::npos && dash > 8) text = text.substr(0, dash);
  size_t dot = text.rfind('.');
  if (dot != std::string_view::npos && dot > 0) text = text.substr(0, dot);
  return text;
}

// The service's own "TimeStamp" writes a blank between date and time; read
// it as the "T" it stands for, as the custom-JSON reader does.
std::string WithT(std::string_view text) {
  std::string out(text);
  if (out.size() > 10 && out[10] == ' ') out[10] = 'T';
  return out;
}

// The whole cut; a text without "T", or one that does not read, is skipped
// with the WARN line of the calling operation.
std::optional<int64_t> CutDateTime(std::string_view original, std::string_view operation) {
  // `cut` is a view into this copy, which must therefore live until the WARN line has been
  // written.
  const std::string text = WithT(original);
  std::string_view cut = CutZoneAndFraction(text);
  std::optional<int64_t> seconds;
  if (cut.find('T') != std::string_view::npos) seconds = ReadUtc(cut.substr(0, 19));
  if (!seconds) {
    log::Warn(std::string(operation) + " Invalid time: " + Excerpt(cut) +
              " needs to be in this format: " + kLayoutExample);
  }
  return seconds;
}

std::vector<int64_t> ValidTimes(const std::vector<std::string>& texts, std::string_view operation,
                                bool skip_empty) {
  std::vector<int64_t> times;
  for (const auto& text : texts) {
    // Passed over without the WARN line that an unreadable text gets.
    if (skip_empty && text.empty()) continue;
    if (auto t = CutDateTime(text, operation)) times.push_back(*t);
  }
  return times;
}

// Seconds beyond 9223372036 either way, about 292 years, give the end of the int64 range, because
// the product would overflow.
int64_t SaturatingNanos(int64_t seconds) {
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / kNanosPerSecond;
  if (seconds > kLimit) return std::numeric_limits<int64_t>::max();
  if (seconds < -kLimit) return std::numeric_limits<int64_t>::min();
  return seconds * kNanosPerSecond;
}

// Span of two instants in whole seconds, as saturated nanoseconds.
int64_t SpanNanos(int64_t later, int64_t earlier) {
  int64_t diff = 0;
  // After an overflow `diff` holds a wrapped value, so the direction is taken from comparing the
  // two instants.
  if (__builtin_sub_overflow(later, earlier, &diff)) {
    return later > earlier ? std::numeric_limits<int64_t>::max()
                           : std::numeric_limits<int64_t>::min();
  }
  return SaturatingNanos(diff);
}

// Whole units plus the remainder as a fraction, so large spans keep precision.
double InUnits(int64_t nanos, int64_t unit) {
  // A double holds 53 bits exactly, fewer than a long span in nanoseconds needs. 1500000000 ns in
  // seconds is 1 + 0.5.
  return static_cast<double>(nanos / unit) + static_cast<double>(nanos % unit) / static_cast<double>(unit);
}

// Expects the unit in lower case, so callers pass it through ToLower first; an unknown unit gives
// 0.
double SpanInUnit(int64_t nanos, const std::string& unit) {
  if (unit == "second") return InUnits(nanos, kNanosPerSecond);
  if (unit == "minute") return InUnits(nanos, 60 * kNanosPerSecond);
  if (unit == "hour") return InUnits(nanos, 3600 * kNanosPerSecond);
  if (unit == "day") {
    // Days are rounded to three decimals by way of text: 100000 seconds is 1.157407 days and comes
    // back as 1.157.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", InUnits(nanos, 3600 * kNanosPerSecond) / 24);
    return ReadFloat(buf).value_or(0);
  }
  // Integer division drops the part below a millisecond, so 1999999 ns gives 1.
  if (unit == "millisecond") return static_cast<double>(nanos / 1000000);
  return 0;
}

double Seconds(int64_t nanos) { return InUnits(nanos, kNanosPerSecond); }

int64_t NowShifted(double utc_offset) {
  int64_t now = UnixNanos();
  // Rounds down for instants before 1970 too, where plain division would round up toward zero.
  int64_t seconds = now / kNanosPerSecond - (now % kNanosPerSecond < 0 ? 1 : 0);
  // Just the whole hours count: 5.5 adds 5 hours and -3.5 takes off 3. An offset that is NaN or
  // infinite counts as 0.
  double hours = std::isfinite(utc_offset) ? std::trunc(utc_offset) : 0;
  hours = std::clamp(hours, -1e6, 1e6);  // far beyond any zone; keeps the sum in range
  return seconds + static_cast<int64_t>(hours) * 3600;
}

std::string PrintUtc(int64_t seconds) {
  Civil c = CivilFromSeconds(seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

// Record times are read as if they were UTC, so the offset is applied to the current time instead.
// A time later than the shifted now gives a negative age.
DataAgeResult Age(int64_t time, double utc_offset, std::string_view unit) {
  int64_t now = NowShifted(utc_offset);
  return {SpanInUnit(SpanNanos(now, time), ToLower(unit)), PrintUtc(time), PrintUtc(now)};
}

std::string PrintLocal(int64_t nanos) {
  int64_t seconds = nanos / kNanosPerSecond;
  int64_t fraction = nanos % kNanosPerSecond;
  // Keeps the fraction positive for instants before 1970: -1 ns becomes second -1 with fraction
  // 999999999.
  if (fraction < 0) {
    fraction += kNanosPerSecond;
    --seconds;
  }
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return {};
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d",
                static_cast<long long>(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  std::string out = buf;
  if (fraction != 0) {
    // Nine digits with the zeros at the end cut, so 120000000 prints as ".12". The cutting stops
    // before the dot because the fraction is not zero here.
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(fraction));
    std::string digits = buf;
    while (digits.back() == '0') digits.pop_back();
    out += digits;
  }
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  // The sign is printed separately; left in, it would show up in both the hours and the minutes.
  // An offset of -12600 seconds prints as "-0330".
  offset = std::labs(offset) / 60;
  std::snprintf(buf, sizeof buf, " %c%02ld%02ld %s", sign, offset / 60, offset % 60,
                local.tm_zone != nullptr ? local.tm_zone : "");
  return out + buf;
}

}  // namespace

std::optional<int64_t> ReadUtcSeconds(std::string_view text) { return ReadUtc(text); }

double Getimediff(std::string_view first, std::string_view second) {
  // Stands in for a text that does not read. Two such texts are 0 apart; one of them against a
  // present-day time saturates at about 9.22e9 seconds.
  static const int64_t kYearOne = DaysFromCivil(1, 1, 1) * 86400;
  // The first 19 characters, as for every other reader: a "Z" or "+02:00"
  // suffix would otherwise turn a good time into year 1.
  int64_t a = ReadUtc(CutZoneAndFraction(first).substr(0, 19)).value_or(kYearOne);
  int64_t b = ReadUtc(CutZoneAndFraction(second).substr(0, 19)).value_or(kYearOne);
  return Seconds(SpanNanos(b, a));
}

DataAgeResult Dataagesingle(std::string_view datetime, double utc_offset, std::string_view unit) {
  auto time = CutDateTime(datetime, "Dataagesingle");
  if (!time) {
    log::Error(std::string("Dataagesingle ") + kNoValidTimes);
    // An age of -1 can also be real, for a time one unit ahead of now; the empty texts are what
    // marks the failure.
    return {-1, "", ""};
  }
  return Age(*time, utc_offset, unit);
}

DataAgeResult Dataage(const std::vector<std::string>& datetimes, double utc_offset,
                      std::string_view unit) {
  // An empty list is not answered here: it also falls into the ERROR branch below and gives -1.
  if (datetimes.empty()) log::Warn("Dataage Times array is empty.");
  auto times = ValidTimes(datetimes, "Dataage", false);
  if (times.empty()) {
    log::Error(std::string("Dataage ") + kNoValidTimes);
    return {-1, "", ""};
  }
  // The last readable time in list order, which need not be the latest.
  return Age(times.back(), utc_offset, unit);
}

double Timediff(const std::vector<std::string>& datetimes) {
  if (datetimes.empty()) log::Warn("Timediff Times array is empty.");
  // Tested on the texts before any is read, so a single unreadable text gives 0 and not -1.
  if (datetimes.size() < 2) return 0;
  auto times = ValidTimes(datetimes, "Timediff", false);
  if (times.size() < 2) {
    log::Error(std::string("Timediff ") + kNoValidTimes);
    return -1;
  }
  return Seconds(SpanNanos(times.back(), times.front()));
}

double Avgtimediff(const std::vector<std::string>& datetimes) {
  if (datetimes.empty()) return -999;
  auto times = ValidTimes(datetimes, "Avgtimediff", false);
  if (times.size() < 2) {
    log::Error(std::string("Avgtimediff ") + kNoValidTimes);
    return -1;
  }
  double sum = 0;
  for (size_t i = 1; i < times.size(); ++i) sum += Seconds(SpanNanos(times[i], times[i - 1]));
  // Divides by the number of texts, unreadable ones included, not by the number of gaps: three
  // times 10 seconds apart give 20 / 3, about 6.67.
  return sum / static_cast<double>(datetimes.size());
}

GapResult Timediff2(const std::vector<std::string>& datetimes, std::string_view unit_text, int code,
                    double utc_offset, double number) {
  std::string unit = ToLower(unit_text);
  if (datetimes.empty()) {
    log::Warn("Timediff2 Times array is empty.");
    return {-1, 0};
  }
  // A single text has no gap, so its age against now is returned with a count of 1, and neither
  // the code nor the number is looked at. An empty one gives count 0, an unreadable one count -1.
  if (datetimes.size() == 1) {
    if (datetimes[0].empty()) return {-1, 0};
    auto time = CutDateTime(datetimes[0], "Timediff2");
    if (!time) {
      log::Error(std::string("Timediff2 ") + kNoValidTimes);
      return {-1, -1};
    }
    return {Age(*time, utc_offset, unit).age, 1};
  }
  auto times = ValidTimes(datetimes, "Timediff2", true);
  if (times.size() < 2) {
    log::Error(std::string("Timediff2 ") + kNoValidTimes);
    return {-1, -1};
  }
  double sum = 0;
  // Each gap is converted before it is added, so the rounding of days and the cutting of
  // milliseconds apply per gap.
  for (size_t i = 1; i < times.size(); ++i) sum += SpanInUnit(SpanNanos(times[i], times[i - 1]), unit);
  double count = static_cast<double>(times.size() - 1);
  // A number of 0 switches the test off whatever the code. Times 10:00:00, 10:00:10 and 10:00:30
  // in seconds have 2 gaps and a mean of 15; with code 0, number 2 returns {15, 2} and number 3
  // returns {-1, 2}.
  bool passes = number == 0 || (code == 0 && count >= number) || (code == 1 && count <= number) ||
                (code == 2 && count == number);
  return {passes ? sum / count : -1, count};
}

int Checkfieldsintimediff2(const std::vector<std::string>& fields,
                           const std::vector<std::string>& tests, int code) {
  if (tests.empty() || fields.empty()) return 0;
  auto contains = [](const std::string& field, const std::string& test) {
    return field.find(test) != std::string::npos;
  };
  // Text tests over each pairing of field and test: 3 asks for one match, 4 for a match in every
  // pair, 41 for no match at all. An empty test text is found in any field.
  switch (code) {
    case 3:
      for (const auto& f : fields)
        for (const auto& t : tests)
          if (contains(f, t)) return 1;
      return 0;
    case 4:
      for (const auto& f : fields)
        for (const auto& t : tests)
          if (!contains(f, t)) return 0;
      return 1;
    case 41:
      for (const auto& f : fields)
        for (const auto& t : tests)
          if (contains(f, t)) return 0;
      return 1;
    default:
      break;
  }
  bool (*test_passes)(double, double) = nullptr;
  bool every = false;
  switch (code) {
    case 5: case 51: test_passes = [](double f, double t) { return f == t; }; break;
    case 6: case 61: test_passes = [](double f, double t) { return f <= t; }; break;
    case 7: case 71: test_passes = [](double f, double t) { return f >= t; }; break;
    default: return 0;
  }
  // The two-digit codes need every pair to pass, the one-digit codes a single pair. With fields
  // "3" and "5", code 61 against "5" gives 1, and against "4" gives 0 because 5 <= 4 fails.
  every = code == 51 || code == 61 || code == 71;
  for (const auto& field_text : fields) {
    // A field that does not read as a number is compared as 0, whereas an unreadable test is never
    // compared.
    double field = ReadFloat(field_text).value_or(0);
    for (const auto& test_text : tests) {
      auto test = ReadFloat(test_text);
      // For the one-digit codes the order of tests matters: with code 5 and field "7", tests "7",
      // "x" give 1, but "x", "7" give 0, since the bad test ends the turn of this field.
      if (!test) {
        if (every) return 0;
        break;  // this field value cannot match any more
      }
      bool ok = test_passes(field, *test);
      if (every && !ok) return 0;
      if (!every && ok) return 1;
    }
  }
  return every ? 1 : 0;
}

SumCount Sumdiff2(const std::vector<std::string>& texts) {
  SumCount out;
  for (const auto& text : texts) {
    // Unreadable texts add to neither sum nor count, so "1", "x", "3" give 4 and 2, and a mean of
    // 2 in Avgdiff2.
    if (auto v = ReadFloat(text)) {
      out.value += *v;
      out.count += 1;
    }
  }
  return out;
}

SumCount Avgdiff2(const std::vector<std::string>& texts) {
  SumCount out = Sumdiff2(texts);
  out.value = out.count == 0 ? 0 : out.value / out.count;
  return out;
}

double Datetounix(std::string_view datetime) {
  std::optional<int64_t> seconds;
  // Keeping 19 characters drops a fraction and a zone in one step: "2024-05-01 10:00:00.250+02:00"
  // reads as 10:00:00. A shorter text is refused below.
  const std::string head = WithT(datetime.substr(0, 19));
  std::string_view text = head;
  if (text.size() == 19) {
    size_t dash = text.rfind('-');
    if (dash != std::string_view::npos && dash > 8) text = text.substr(0, dash);
    if (text.find_first_of("Zz") != std::string_view::npos) text.remove_suffix(1);
    seconds = ReadUtc(text);
  }
  if (!seconds) {
    log::Error("Datetounix Time format issue: cannot read \"" + Excerpt(datetime) +
               "\" as year-month-dayThours:minutes:seconds - Using current Unixnano time instead.  "
               "You should fix your time format to comply with UTC format: 2006-01-02T15:04:05");
    // The return value does not show that the text failed to read; the ERROR line alone tells.
    return static_cast<double>(UnixNanos());
  }
  return static_cast<double>(*seconds) * 1e9;
}

size_t SortNaNFirst(std::vector<double>& values) {
  // std::sort needs a strict weak order, which NaN breaks, so NaN values are moved out of its
  // range first. {3, NaN, 1} becomes {NaN, 1, 3} and returns 1, which is also the index of the
  // smallest number.
  auto numbers = std::stable_partition(values.begin(), values.end(),
                                       [](double v) { return std::isnan(v); });
  std::sort(numbers, values.end());
  return static_cast<size_t>(numbers - values.begin());
}

TimeWindow Gettimewindow(std::vector<double>& unix_times) {
  if (unix_times.empty()) return {};
  size_t nan_count = SortNaNFirst(unix_times);
  if (nan_count == unix_times.size()) return {};  // no instant to name
  // Casting a double outside the int64 range is undefined in C++, so the ends go through
  // SaturatingInt64.
  int64_t earliest = SaturatingInt64(unix_times[nan_count]);
  int64_t latest = SaturatingInt64(unix_times.back());
  return {std::to_string(earliest), std::to_string(latest), PrintLocal(earliest), PrintLocal(latest)};
}

// Present-day nanosecond counts exceed the 53 bits of a double, so this overload stays in integers
// throughout; there is no NaN to set aside.
TimeWindow Gettimewindow(std::vector<int64_t>& unix_times) {
  if (unix_times.empty()) return {};
  std::sort(unix_times.begin(), unix_times.end());
  int64_t earliest = unix_times.front();
  int64_t latest = unix_times.back();
  return {std::to_string(earliest), std::to_string(latest), PrintLocal(earliest), PrintLocal(latest)};
}

std::map<double, double> Unixtimesort(const std::vector<double>& values,
                                      std::vector<double>& unix_times) {
  std::map<double, double> by_time;
  // Entries beyond the shorter list get no place in the map, though surplus times are still sorted
  // below.
  size_t n = std::min(values.size(), unix_times.size());
  for (size_t i = 0; i < n; ++i) {
    // A NaN key would break the ordering the map relies on.
    if (!std::isnan(unix_times[i])) by_time[unix_times[i]] = values[i];
  }
  // Has to follow the loop, since sorting ends the pairing of times and values by index.
  SortNaNFirst(unix_times);
  return by_time;
}

std::string LocalDateTime(std::chrono::system_clock::time_point t) {
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm local {};
  // The _r form fills the caller's own struct, so threads do not share a buffer; an instant it
  // cannot convert gives an empty text.
  if (localtime_r(&secs, &local) == nullptr) return {};
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

}  // namespace algoutils
