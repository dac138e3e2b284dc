#pragma once
// Small text helpers shared by the statistics and path readers.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace algoutils {

// The one list splitter: every piece between separators, empty pieces
// included ("" gives one piece), nothing trimmed.
std::vector<std::string_view> SplitText(std::string_view text, char separator);
// The same pieces as texts of their own.
std::vector<std::string> SplitToStrings(std::string_view text, char separator);
// The pieces joined again with `separator` between them.
std::string JoinText(const std::vector<std::string>& pieces, char separator);
// The bytes of a text as unsigned values, for byte-wise loops.
inline std::span<const unsigned char> Bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Cuts blanks (space, tab, CR, LF) from both ends.
std::string_view TrimBlanks(std::string_view text);
// ASCII lower case.
std::string ToLower(std::string_view text);
// The text with every `from` byte made `to`.
std::string ReplaceChar(std::string text, char from, char to);

}  // namespace algoutils
