#pragma once
// The time of a JSON record of any layout, read at a user-given date-time
// path: a date-time text (its fraction and zone cut off and never applied), a
// date, whole seconds since 1970, or nothing usable (then "now").
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "algoutils/jsonpath.h"

namespace algoutils {

struct RecordTime {
  // "2006-01-02T15:04:05"; absent when a date-time text did not read, so that
  // the caller keeps the time without a text.
  std::optional<std::string> text;
  int64_t nanos = 0;  // since 1970, exact
};

// `op` names the caller in the ERROR and WARN lines. Whole seconds and
// "now" are written as local time; "now" without a usable value is cut to
// whole seconds.
RecordTime ReadRecordTime(const jsonpath::Value& value, std::chrono::system_clock::time_point now,
                          std::string_view op);

// The time the value itself gives, as ReadRecordTime reads it, quietly;
// nothing where ReadRecordTime would take the current time.
std::optional<int64_t> RecordNanos(const jsonpath::Value& value);

}  // namespace algoutils
