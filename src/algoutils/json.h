#pragma once
// The one JSON writer: ordered objects (keys keep the order they were set in),
// invalid UTF-8 replaced instead of thrown on, numbers in shortest round-trip
// form without a trailing ".0".
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "algoutils/result.h"

namespace algoutils {

using OJson = nlohmann::ordered_json;

// Compact text (no blanks), UTF-8 kept as is.
std::string DumpJson(const OJson& value);
// Indented by the given number of blanks (the registry request uses one).
std::string DumpJsonIndented(const OJson& value, int indent);

// Outside text (request bodies and parameters, Kafka records, peers'
// answers) is parsed only through the entry points below. Each refuses
// nesting deeper than kMaxJsonNesting before the JSON library builds
// anything: the library's dump, copy, compare and destroy recurse once per
// level, and a body of a few hundred kilobytes can nest deep enough to
// exhaust a thread's stack. The path reader (jsonpath.h) keeps the same limit.
inline constexpr int kMaxJsonNesting = 512;
inline constexpr std::string_view kJsonTooDeepText = "JSON nested too deeply";
inline constexpr std::string_view kInvalidJsonText = "invalid JSON";

// Ok when the text holds no zero byte and nests objects and lists no deeper
// than kMaxJsonNesting (brackets inside strings do not count); else the error
// "JSON nested too deeply" or "invalid JSON". Whether the rest is valid JSON
// is the parser's business.
Status CheckJsonBounds(std::string_view text);

// Parses without throwing; Json is OJson (ordered) or nlohmann::json.
// Numbers become the library's numbers: where their text must survive
// (integers beyond 2^64, "20.000") read the text with the path reader instead.
template <class Json = OJson>
Result<Json> ParseJson(std::string_view text) {
  if (Status bounded = CheckJsonBounds(text); !bounded.ok()) return bounded.error();
  try {
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!parsed.is_discarded()) return parsed;
  } catch (const std::exception&) {
    // Out of memory; answered as a text that could not be read.
  }
  return Error{std::make_error_code(std::errc::invalid_argument), std::string(kInvalidJsonText)};
}

// The library's SAX parser over the text, for readers that build their own
// form; the same bounds as ParseJson. An error when the text is out of
// bounds, invalid, or the handler stopped the parse.
template <class Sax>
Status ParseJsonEvents(std::string_view text, Sax& sax) {
  if (Status bounded = CheckJsonBounds(text); !bounded.ok()) return bounded;
  try {
    if (nlohmann::json::sax_parse(text.begin(), text.end(), &sax)) return {};
  } catch (const std::exception&) {
    // Out of memory, or the handler threw.
  }
  return Error{std::make_error_code(std::errc::invalid_argument), std::string(kInvalidJsonText)};
}

// Whether the text is valid JSON. Builds nothing, so it takes any depth.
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
