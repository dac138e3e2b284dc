/*
 * Splits, joins and cleans texts byte by byte and keeps no state. The splitter and the trimmer
 * return views into the caller's text, which must outlive them, while the other helpers build new
 * strings.
 */
#include "algoutils/textsplit.h"

#include <algorithm>

namespace algoutils {

std::vector<std::string_view> SplitText(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, pos - start));
    // After a trailing separator this equals text.size(), which find and substr both accept, so
    // "a,b," split at "," ends with an empty third piece.
    start = pos + 1;
  }
}

std::vector<std::string> SplitToStrings(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (std::string_view piece : SplitText(text, separator)) pieces.emplace_back(piece);
  return pieces;
}

std::string JoinText(const std::vector<std::string>& pieces, char separator) {
  // Room for one separator per piece, one more than is written; counting size - 1 would wrap
  // around for an empty list.
  size_t total = pieces.size();
  for (const std::string& piece : pieces) total += piece.size();
  std::string out;
  out.reserve(total);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes outside A-Z stay as they are whatever the locale, so UTF-8 sequences survive.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ReplaceChar(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

}  // namespace algoutils
