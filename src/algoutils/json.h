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

// A field's JSON value; an absent optional is null.
template <class T>
OJson FieldJson(const T& value) {
  return OJson(value);
}
template <class T>
OJson FieldJson(const std::optional<T>& value) {
  return value ? OJson(*value) : OJson(nullptr);
}

}  // namespace algoutils

// The one way a record becomes JSON: ALGOUTILS_RECORD_JSON(Type, a, b, ...)
// in the record's namespace defines to_json for it, one member per field
// named as the field, in the order given; algoutils::OJson(record) then
// gives the object.
#define ALGOUTILS_RECORD_JSON_MEMBER(field) \
  json[#field] = ::algoutils::FieldJson(record.field);
#define ALGOUTILS_RECORD_JSON(Type, ...)                                              \
  inline void to_json(::algoutils::OJson& json, const Type& record) {               \
    json = ::algoutils::OJson::object();                                            \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(ALGOUTILS_RECORD_JSON_MEMBER, __VA_ARGS__)) \
  }

namespace algoutils {

}  // namespace algoutils
