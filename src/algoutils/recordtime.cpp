#include "algoutils/recordtime.h"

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

RecordTime ReadRecordTime(const jsonpath::Value& value, std::chrono::system_clock::time_point now,
                          std::string_view op) {
  const bool structured = value.kind() == jsonpath::Kind::kJson;
  std::string text = value.Text();
  if (!structured && text.size() >= 19) {
    if (text.size() > 10 && text[10] == ' ') text[text.find(' ')] = 'T';
    const std::string_view head = std::string_view(text).substr(0, 19);
    size_t cut = 19;
    const size_t dash = head.rfind('-');
    if (dash != std::string_view::npos && dash >= 9) {
      cut = dash;
      const size_t dot = head.substr(0, dash).rfind('.');
      if (dot != std::string_view::npos && dot > 0) cut = dot;
    } else {
      const size_t dot = head.rfind('.');
      if (dot != std::string_view::npos && dot >= 1) cut = dot;
    }
    if (head.substr(0, cut).find_first_of("Zz") != std::string_view::npos) --cut;
    const std::string_view kept = head.substr(0, cut);
    if (auto secs = ReadUtcSeconds(kept)) {
      if (*secs >= kFirstSecond && *secs <= kLastSecond) return {std::string(kept), *secs * kNanosPerSecond};
      log::Warn(std::string(op) + " Datetime " + Excerpt(text) + " is out of range. Using current time.");
      return Now(now);
    }
    log::Error(std::string(op) + " Time format issue:cannot read \"" + Excerpt(text) + "\" as " + kLayoutExample +
               " - Using current Unixnano time instead.  You should fix your time format to comply with UTC format: " +
               kLayoutExample);
    return {std::nullopt, Nanos(now)};
  }
  if (text.empty()) return Now(now);
  const auto whole = structured ? std::nullopt : ReadInt(text);
  if (!whole) {
    if (!structured && text.size() == 10) {
      std::string day = text + "T00:00:00";
      if (auto secs = ReadUtcSeconds(day)) return {std::move(day), *secs * kNanosPerSecond};
    }
    log::Warn(std::string(op) +
              " Cannot parse JSON - Datetime looks to be a JSON array, it needs to be a String value. Using current time.");
    return Now(now);
  }
  // Seconds whose nanoseconds would not fit are no time.
  if (*whole < 0 || *whole > kLastSecond) {
    log::Warn(std::string(op) + " Datetime " + Excerpt(text) + " is out of range. Using current time.");
    return Now(now);
  }
  return LocalSeconds(*whole);
}

}  // namespace algoutils
