#pragma once
// Reading numbers out of window texts. Only finite decimal numbers count:
// "NaN", "Inf" and values beyond the double range are not numbers here, so
// they can never reach a statistic or a JSON message.
#include <cstdint>
#include <optional>
#include <string_view>

namespace algoutils {

// A finite decimal number (optional sign, fraction, exponent), the whole text.
std::optional<double> ReadFloat(std::string_view text);
// A decimal integer in the 64-bit range (optional sign), the whole text.
std::optional<int64_t> ReadInt(std::string_view text);

// A double cut toward zero to a 64-bit integer, saturating at the limits
// (NaN gives 0) instead of the undefined plain cast.
int64_t SaturatingInt64(double value);

}  // namespace algoutils
