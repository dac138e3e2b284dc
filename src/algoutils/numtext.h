#pragma once
// Reading numbers out of window texts. Only finite decimal numbers count:
// "NaN", "Inf" and values beyond the double range are not numbers here, so
// they can never reach a statistic or a JSON message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace algoutils {

// The one integer parser: a decimal whole number, an optional sign and digits
// only, the whole text, within 64 bits. The error (std::errc::invalid_argument
// or result_out_of_range) reads 'parsing "12a": invalid syntax'.
Result<int64_t> ParseWholeNumber(std::string_view text);

// A finite decimal number (optional sign, fraction, exponent), the whole text.
std::optional<double> ReadFloat(std::string_view text);
// Whether the whole text is a number of the JSON grammar
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumberText(std::string_view text);

// A value text that is a finite number, as a JSON number: unchanged when it is
// already written as one ("12.5", "20.000", "89014103211118510720"), else in
// shortest form ("+1" -> "1", ".5" -> "0.5"). Empty when the text is not a
// finite number ("abc", "1e400").
std::string JsonNumberText(std::string_view text);

// ParseWholeNumber without its error.
std::optional<int64_t> ReadInt(std::string_view text);

// A double cut toward zero to a 64-bit integer, saturating at the limits
// (NaN gives 0) instead of the undefined plain cast.
int64_t SaturatingInt64(double value);

}  // namespace algoutils
