/*
 * Writes JSON through the nlohmann library and checks texts before or without building a value.
 * CheckJsonBounds scans bytes once and judges only nesting and zero bytes, so ParseJson and
 * ParseJsonEvents can call it ahead of the recursive library work.
 */
#include "algoutils/json.h"

#include <charconv>
#include <cmath>

namespace algoutils {

std::string DumpJson(const OJson& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string DumpJsonIndented(const OJson& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// The JSON parser takes a zero byte for the end of the input and accepts
// "{}\0anything"; no JSON text holds one.
bool HasZeroByte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Error JsonError(std::string_view text) {
  return Error{std::make_error_code(std::errc::invalid_argument), std::string(text)};
}

}  // namespace

Status CheckJsonBounds(std::string_view text) {
  if (HasZeroByte(text)) return JsonError(kInvalidJsonText);
  int depth = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const char c = *at++;
    if (c == '"') {
      // To the closing quote; a backslash takes the byte after it along.
      while (at < end) {
        const char s = *at++;
        if (s == '"') break;
        // Skipping the escaped byte keeps the scan inside the string: in "a\"[" the bracket is not
        // counted.
        if (s == '\\' && at < end) ++at;
      }
    } else if (c == '[' || c == '{') {
      // 512 open brackets pass; the 513th is refused.
      if (++depth > kMaxJsonNesting) return JsonError(kJsonTooDeepText);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return {};
}

bool IsValidJson(std::string_view text) {
  return !HasZeroByte(text) && OJson::accept(text.begin(), text.end());
}

std::string FormatShortest(double value) {
  if (!std::isfinite(value)) return {};
  // Negative zero compares equal too, so it loses its sign here.
  if (value == 0) return "0";
  char buf[400];
  double mag = std::fabs(value);
  std::to_chars_result r;
  // Without the fixed format, to_chars picks the shorter notation and may write 100000 as "1e+05".
  if (mag >= 1e-6 && mag < 1e21) {
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, value);
  }
  return std::string(buf, r.ptr);
}

OJson JsonNumber(double value) {
  if (!std::isfinite(value)) return nullptr;
  // The bound is 2^53, up to which doubles hold every integer exactly; it also keeps the cast
  // within int64_t. So 20.0 becomes 20, while 2.5 stays a double.
  if (std::trunc(value) == value && std::fabs(value) <= 9007199254740992.0) {
    return static_cast<int64_t>(value);
  }
  return value;
}

std::string JsonQuote(std::string_view text) { return DumpJson(OJson(std::string(text))); }

}  // namespace algoutils
