#pragma once
// The day rule of the alert checks. A stored date counts 0 days until 23:30
// UTC of the following day, then one more every 24 hours; a date ahead of now
// counts 0 until it lies a whole day or more ahead, then negative.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace datediffs {

// Days from 23:30:00 UTC of `date` to `now`, cut toward zero. The date is
// "year-month-day": the text is split at "-" and the first three parts are
// read as decimal numbers, a part that is not one counting as 0; months and
// days out of range roll over as calendar arithmetic does ("2025-13-01" is
// 2026-01-01). None when the text has fewer than three parts.
std::optional<int64_t> DayCount(std::string_view date, std::chrono::system_clock::time_point now);

// DayCount at the service clock's now (algoutils::SystemClock).
std::optional<int64_t> Checkdates(std::string_view date);

// The day count of a stored date-time text by its first 10 characters
// ("2025-03-04T10:00:00Z" counts as "2025-03-04"); none when the text is
// shorter or has no three parts there.
std::optional<int64_t> StoredDayCount(std::string_view datetime);

}  // namespace datediffs
