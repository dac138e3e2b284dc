/*
 * Cleans text for messages in two passes, first dropping unprintable characters, then backslashes.
 * CleanJsonText applies this to the decoded value of each string literal in valid JSON and copies
 * the rest, while CleanJsonStrings walks a built document recursively and replaces its string
 * values in place.
 */
#include "algoutils/cleandata.h"

#include <unicode/uchar.h>

#include <cstdint>

#include "algoutils/json.h"
#include "algoutils/utf8.h"

namespace algoutils {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool Printable(uint32_t cp) {
  // ASCII goes by range: the blank is a space separator, a category the mask below leaves out.
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  constexpr uint32_t kShown = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & kShown) != 0;
}

// Step 1: printable characters only, invalid bytes as U+FFFD.
std::string PrintableOnly(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(text, i, cp);
    if (len == 0) {
      AppendUtf8(out, kReplacement);
      // One byte on, so decoding resumes right after the bad byte.
      ++i;
      continue;
    }
    if (Printable(cp)) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// Step 2: "\U" and "\x" pairs, then every other backslash.
std::string WithoutBackslashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (i + 1 < text.size() && (text[i + 1] == 'U' || text[i + 1] == 'x')) {
      // Skips the letter as well: "C:\Users" becomes "C:sers".
      ++i;
    }
  }
  return out;
}

// Reads the JSON string literal that starts at text[i] (a double quote);
// appends the cleaned literal and returns the index after it.
size_t CleanStringLiteral(std::string_view text, size_t i, std::string& out) {
  // An escape counts as two bytes, so an escaped quote does not end the literal; valid JSON
  // guarantees the closing one.
  size_t end = i + 1;
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2u : 1u;
  auto decoded = ParseJson(text.substr(i, end + 1 - i));
  std::string value = decoded.ok() && decoded->is_string() ? decoded->get<std::string>() : "";
  std::string clean = cleanData(value);
  out += '"';
  // Quotes are all that needs escaping, since cleanData has removed backslashes and control
  // characters.
  for (char c : clean) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return end + 1;
}

}  // namespace

// Unprintable characters go first: a control character between a backslash and an "x" would
// otherwise hide the pair.
std::string cleanData(std::string_view text) { return WithoutBackslashes(PrintableOnly(text)); }

std::string CleanJsonText(std::string_view text) {
  if (!IsValidJson(text)) return cleanData(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      i = CleanStringLiteral(text, i, out);
      continue;
    }
    if (c != '\t' && c != '\n' && c != '\r') out += c;
    ++i;
  }
  return out;
}

void CleanJsonStrings(OJson& value) {
  if (value.is_string()) {
    value = cleanData(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    for (auto& element : value) CleanJsonStrings(element);
  }
}

}  // namespace algoutils
