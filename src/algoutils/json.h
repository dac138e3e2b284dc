#pragma once
// The one JSON writer: ordered objects (keys keep the order they were set in),
// invalid UTF-8 replaced instead of thrown on, numbers in shortest round-trip
// form without a trailing ".0".
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace algoutils {

using OJson = nlohmann::ordered_json;

// Compact text (no blanks), UTF-8 kept as is.
std::string DumpJson(const OJson& value);
// Indented by the given number of blanks (the registry request uses one).
std::string DumpJsonIndented(const OJson& value, int indent);

// Parses without throwing.
Result<OJson> ParseJson(std::string_view text);
bool IsValidJson(std::string_view text);

// Shortest decimal that reads back as the same double; integral values print
// without a fraction; plain notation for magnitudes from 1e-6 to below 1e21.
// NaN and infinities have no JSON form and give "".
std::string FormatShortest(double value);

// A JSON number for a double: an integer when it is integral and exact, so
// that dumping it gives no ".0". NaN and infinities give null.
OJson JsonNumber(double value);

// A JSON string literal for the text (quotes included), invalid UTF-8 replaced.
std::string JsonQuote(std::string_view text);

}  // namespace algoutils
