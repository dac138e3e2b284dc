#pragma once
// URL query components: "%XX" escapes, "+" for a blank.
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace algoutils {

// A malformed "%" escape is an error (BadRequestErrc::kMalformedForm).
Result<std::string> UnescapeQueryComponent(std::string_view text);
// Letters, digits and "-_.~" stay; a blank becomes "+"; the rest "%XX".
std::string EscapeQueryComponent(std::string_view text);

}  // namespace algoutils
