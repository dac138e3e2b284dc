/*
 * Turns a record's value into a time text and nanoseconds since 1970. Read does the parsing and
 * returns either a time or the reason there is none, without logging. ReadRecordTime answers such
 * a reason with the current time, while RecordNanos returns nothing for it; sharing Read keeps the
 * two agreed on which values are times. Date-time texts keep their own digits, whereas whole
 * seconds are written as local time.
 */
#include "algoutils/recordtime.h"

#include <array>
#include <cstdint>

#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/timehelpers.h"

namespace algoutils {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
// The moments whose nanoseconds since 1970 fit (1677-09-21 to 2262-04-11).
constexpr int64_t kFirstSecond = INT64_MIN / kNanosPerSecond;
// Both bounds are divided toward zero, so a second within them, here up to 9223372036, can be
// multiplied by kNanosPerSecond without overflow.
constexpr int64_t kLastSecond = INT64_MAX / kNanosPerSecond;
constexpr const char* kLayoutExample = "2006-01-02T15:04:05";

int64_t Nanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The local time text of a moment given in whole seconds, with its exact time.
RecordTime LocalSeconds(int64_t seconds) {
  std::string text = LocalDateTime(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
  if (text.size() > 10) text[10] = 'T';
  return {std::move(text), seconds * kNanosPerSecond};
}

RecordTime Now(std::chrono::system_clock::time_point now) {
  return LocalSeconds(Nanos(now) / kNanosPerSecond);
}

}  // namespace

namespace {

// What a record's date-time value gives by itself: a time, or why not.
enum class Failure { kNone, kOutOfRange, kFormat, kEmpty, kNotATime };
struct Reading {
  RecordTime time;
  Failure failure = Failure::kNone;
  std::string text;  // the value's text, for the log lines
};

// Length decides first: a plain text of 19 or more characters is read only as a date-time, so a
// 19-digit number is never tried as seconds. Shorter ones are tried as whole seconds, then as a
// day.
Reading Read(const jsonpath::Value& value) {
  const bool structured = value.kind() == jsonpath::Kind::kJson;
  Reading r;
  r.text = value.Text();
  const std::string& text = r.text;
  if (!structured && text.size() >= 19) {
    // Only the first 19 characters are read: the blank between date and
    // time becomes a "T" in a copy of those, the text stays as it came.
    std::array<char, 19> chars;
    text.copy(chars.data(), chars.size());
    // The first blank is at index 10 or before, so the write stays inside chars.
    if (text[10] == ' ') chars[text.find(' ')] = 'T';
    const std::string_view head(chars.data(), chars.size());
    size_t cut = 19;
    const size_t dash = head.rfind('-');
    // The dashes of a date stand at 4 and 7, so one at 9 or later is taken for the start of a zone
    // offset: "2024-05-06T07:08-03" is cut at 16. A fraction in front of the offset goes with it.
    if (dash != std::string_view::npos && dash >= 9) {
      cut = dash;
      const size_t dot = head.substr(0, dash).rfind('.');
      if (dot != std::string_view::npos && dot > 0) cut = dot;
    } else {
      const size_t dot = head.rfind('.');
      if (dot != std::string_view::npos && dot >= 1) cut = dot;
    }
    // A Z in the kept part costs one character at the end: "2024-05-06T07:08:9Z" loses the Z at
    // index 18. With two-digit seconds the Z stands at index 19, already outside head.
    if (head.substr(0, cut).find_first_of("Zz") != std::string_view::npos) --cut;
    const std::string_view kept = head.substr(0, cut);
    if (auto secs = ReadUtcSeconds(kept)) {
      if (*secs >= kFirstSecond && *secs <= kLastSecond) {
        r.time = {std::string(kept), *secs * kNanosPerSecond};
      } else {
        r.failure = Failure::kOutOfRange;
      }
      return r;
    }
    r.failure = Failure::kFormat;
    return r;
  }
  if (text.empty()) {
    r.failure = Failure::kEmpty;
    return r;
  }
  const auto whole = structured ? std::nullopt : ReadInt(text);
  if (!whole) {
    // The integer was tried first, so "1700000000" is taken as seconds, while "2024-05-06" becomes
    // "2024-05-06T00:00:00".
    if (!structured && text.size() == 10) {
      std::string day = text + "T00:00:00";
      if (auto secs = ReadUtcSeconds(day)) {
        r.time = {std::move(day), *secs * kNanosPerSecond};
        return r;
      }
    }
    r.failure = Failure::kNotATime;
    return r;
  }
  // Seconds whose nanoseconds would not fit are no time.
  if (*whole < 0 || *whole > kLastSecond) {
    // A count of milliseconds ends here too: 1700000000000 is above kLastSecond.
    r.failure = Failure::kOutOfRange;
    return r;
  }
  r.time = LocalSeconds(*whole);
  return r;
}

}  // namespace

RecordTime ReadRecordTime(const jsonpath::Value& value, std::chrono::system_clock::time_point now,
                          std::string_view op) {
  Reading r = Read(value);
  switch (r.failure) {
    case Failure::kNone:
      return std::move(r.time);
    case Failure::kOutOfRange:
      log::Warn(std::string(op) + " Datetime " + Excerpt(r.text) + " is out of range. Using current time.");
      return Now(now);
    case Failure::kFormat:
      log::Error(std::string(op) + " Time format issue:cannot read \"" + Excerpt(r.text) + "\" as " +
                 kLayoutExample +
                 " - Using current Unixnano time instead.  You should fix your time format to comply with UTC format: " +
                 kLayoutExample);
      // The nanoseconds stay uncut here, unlike those from Now, which drops the part below a
      // second.
      return {std::nullopt, Nanos(now)};
    case Failure::kEmpty:
      // An empty value gets the current time without a log line.
      return Now(now);
    case Failure::kNotATime:
      log::Warn(std::string(op) +
                " Cannot parse JSON - Datetime looks to be a JSON array, it needs to be a String value. Using current time.");
      return Now(now);
  }
  return Now(now);
}

std::optional<int64_t> RecordNanos(const jsonpath::Value& value) {
  const Reading r = Read(value);
  if (r.failure != Failure::kNone) return std::nullopt;
  return r.time.nanos;
}

}  // namespace algoutils
