#pragma once
// Date-time texts and Unix times of stream records. Clock times in records
// are read as UTC: a fraction of the second and a zone suffix are cut off and
// never applied; a blank between date and time (as in the service's own
// "TimeStamp") reads as the "T" of the layout. "Now" comes from the injectable service clock.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace algoutils {

// Seconds from the first time to the second; a text that does not read counts
// as 0001-01-01T00:00:00. The span saturates at about +-292 years.
double Getimediff(std::string_view first, std::string_view second);

struct DataAgeResult {
  double age = -1;
  std::string time;  // the aged time, "2006-01-02T15:04:05"
  std::string now;   // the shifted current time, same form
};
// Age of a time against now (UTC plus the whole hours of the offset) in the
// unit ("millisecond", "second", "minute", "hour", "day", any case).
DataAgeResult Dataagesingle(std::string_view datetime, double utc_offset, std::string_view unit);
// As Dataagesingle for the last valid time of the list.
DataAgeResult Dataage(const std::vector<std::string>& datetimes, double utc_offset,
                      std::string_view unit);

// Seconds from the first valid time to the last; 0 for fewer than two texts,
// -1 for fewer than two valid times.
double Timediff(const std::vector<std::string>& datetimes);
// Sum of the gaps between valid times divided by the number of texts;
// -999 for an empty list, -1 for fewer than two valid times.
double Avgtimediff(const std::vector<std::string>& datetimes);

struct GapResult {
  double value = -1;
  double count = 0;
};
// Mean gap in the unit with the gap count, tested against the number by the
// code (0: count >= number, 1: count <= number, 2: count == number).
GapResult Timediff2(const std::vector<std::string>& datetimes, std::string_view unit, int code,
                    double utc_offset, double number);

// Field tests of the custom conditions (codes 3, 4, 41, 5, 51, 6, 61, 7, 71).
int Checkfieldsintimediff2(const std::vector<std::string>& fields,
                           const std::vector<std::string>& tests, int code);

struct SumCount {
  double value = 0;
  double count = 0;
};
SumCount Sumdiff2(const std::vector<std::string>& texts);  // sum of the numeric texts
SumCount Avgdiff2(const std::vector<std::string>& texts);  // mean of the numeric texts

// Seconds since 1970 of exactly "2006-01-02T15:04:05" read as UTC (calendar
// ranges checked); nothing for any other text.
std::optional<int64_t> ReadUtcSeconds(std::string_view text);

// Nanoseconds since 1970 of the first 19 characters; a text that does not
// read gives the current time (with an ERROR line).
double Datetounix(std::string_view datetime);

struct TimeWindow {
  std::string earliest_unix;
  std::string latest_unix;
  std::string earliest_local;  // "2006-01-02 15:04:05.123 +0000 UTC"
  std::string latest_local;
};
// Sorts the list ascending in place (NaN first) and names its ends.
TimeWindow Gettimewindow(std::vector<double>& unix_times);
// The same for exact nanosecond times.
TimeWindow Gettimewindow(std::vector<int64_t>& unix_times);

// Map from Unix time to value (a later equal time replaces an earlier one;
// NaN times are left out) and the times sorted ascending in place (NaN first).
std::map<double, double> Unixtimesort(const std::vector<double>& values,
                                      std::vector<double>& unix_times);

// Local time as "2006-01-02 15:04:05" (the time stamp of result messages
// and alert e-mails).
std::string LocalDateTime(std::chrono::system_clock::time_point t);

// Sorts ascending with NaN moved to the front, as the ordering helpers do;
// returns how many NaN there were.
size_t SortNaNFirst(std::vector<double>& values);

}  // namespace algoutils
