#include "datediffs/datediffs.h"

#include "algoutils/clock.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"

namespace datediffs {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kReferenceSeconds = 23 * 3600 + 30 * 60;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1970-01-01 to the first of the month (proleptic Gregorian; the
// month already normalised to 1..12).
int64_t DaysFromCivil(int64_t y, int64_t m) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = (m + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t PartOrZero(std::string_view text) { return algoutils::ReadInt(text).value_or(0); }

}  // namespace

std::optional<int64_t> DayCount(std::string_view date, std::chrono::system_clock::time_point now) {
  const auto parts = algoutils::SplitText(date, '-');
  if (parts.size() < 3) return std::nullopt;
  int64_t year = PartOrZero(parts[0]);
  const int64_t month0 = PartOrZero(parts[1]) - 1;
  const int64_t day = PartOrZero(parts[2]);
  // Ten characters hold at most eight digits per part, so none of this can
  // overflow; the limits guard hand-made texts.
  constexpr int64_t kLimit = 100'000'000;
  if (year > kLimit || year < -kLimit || month0 > kLimit || month0 < -kLimit || day > kLimit * 400 ||
      day < -kLimit * 400) {
    return std::nullopt;
  }
  year += FloorDiv(month0, 12);
  const int64_t month = month0 - FloorDiv(month0, 12) * 12 + 1;
  const int64_t reference = (DaysFromCivil(year, month) + day - 1) * kSecondsPerDay + kReferenceSeconds;

  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const int64_t now_seconds = FloorDiv(since_epoch, 1'000'000'000);
  const bool fraction = since_epoch - now_seconds * 1'000'000'000 != 0;
  const int64_t seconds = now_seconds - reference;
  // (seconds + fraction) / one day, cut toward zero, without a floating
  // point: a fraction only matters on the negative side.
  if (seconds >= 0 || !fraction) return seconds / kSecondsPerDay;
  return -((-seconds - 1) / kSecondsPerDay);
}

std::optional<int64_t> Checkdates(std::string_view date) {
  return DayCount(date, algoutils::SystemClock().now());
}

std::optional<int64_t> StoredDayCount(std::string_view datetime) {
  if (datetime.size() < 10) return std::nullopt;
  return Checkdates(datetime.substr(0, 10));
}

}  // namespace datediffs
