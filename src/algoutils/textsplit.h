#pragma once
// Small text helpers shared by the statistics and path readers.
#include <string>
#include <string_view>
#include <vector>

namespace algoutils {

// Every piece between separators, empty pieces included ("" gives one piece).
std::vector<std::string_view> SplitText(std::string_view text, char separator);
// Cuts blanks (space, tab, CR, LF) from both ends.
std::string_view TrimBlanks(std::string_view text);
// ASCII lower case.
std::string ToLower(std::string_view text);

}  // namespace algoutils
