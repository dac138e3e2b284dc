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
// The path of a request target with its escapes decoded ("+" stays, a
// malformed escape is kept as it is).
std::string DecodePath(std::string_view path);

}  // namespace algoutils
