/*
 * Converts text to numbers, accepting a text only when all of it is consumed. JsonNumberText lets
 * ReadFloat decide whether the text is a finite number, then IsJsonNumberText whether its spelling
 * can stay. ParseWholeNumber reads integers and tells bad syntax from overflow; ReadInt drops that
 * distinction. SaturatingInt64 brings a double into the integer range.
 */
#include "algoutils/numtext.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "algoutils/excerpt.h"
#include "algoutils/json.h"

namespace algoutils {

std::optional<double> ReadFloat(std::string_view text) {
  // std::from_chars takes a leading minus but no plus, so the plus is removed by hand; without the
  // second test "+-5" would read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;  // "inf", "nan"
  return value;
}

bool IsJsonNumberText(std::string_view t) {
  size_t i = 0;
  // Moves i past a run of digits and returns its length; 0 means that required digits are missing.
  auto digits = [&] {
    const size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  // A leading zero stands alone: for "012" the scan stops at index 1, and the final length check
  // refuses it.
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

std::string JsonNumberText(std::string_view text) {
  const std::optional<double> value = ReadFloat(text);
  if (!value) return {};
  // The double only proves that the text is a number; returning the text itself keeps digits a
  // double would round away.
  if (IsJsonNumberText(text)) return std::string(text);
  return FormatShortest(*value);
}

Result<int64_t> ParseWholeNumber(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Starts false for an empty text or a lone sign, so both are invalid syntax.
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (!all_digits) {
    return Error{std::make_error_code(std::errc::invalid_argument),
                 "parsing \"" + Excerpt(text) + "\": invalid syntax"};
  }
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // The negative side reaches one further: "-9223372036854775808" is accepted, the same digits
  // without the sign are out of range.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (ec != std::errc() || ptr != digits.data() + digits.size() || magnitude > limit) {
    return Error{std::make_error_code(std::errc::result_out_of_range),
                 "parsing \"" + Excerpt(text) + "\": value out of range"};
  }
  if (negative) {
    // 2^63 has no positive int64_t, so the minimum cannot be made by negating and is returned
    // directly.
    return magnitude == limit ? std::numeric_limits<int64_t>::min()
                              : -static_cast<int64_t>(magnitude);
  }
  return static_cast<int64_t>(magnitude);
}

std::optional<int64_t> ReadInt(std::string_view text) {
  auto n = ParseWholeNumber(text);
  return n.ok() ? std::optional<int64_t>(*n) : std::nullopt;
}

int64_t SaturatingInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // Strictly less: -2^63 is itself a valid int64_t and goes through the cast.
  if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace algoutils
