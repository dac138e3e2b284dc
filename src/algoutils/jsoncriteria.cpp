/*
 * Splits a criteria text at "~" into items and reads the join paths out of such items.
 */
#include "algoutils/jsoncriteria.h"

#include "algoutils/textsplit.h"

namespace algoutils {

std::vector<std::string> JsonCriteriaItems(std::string_view criteria) {
  std::vector<std::string> items;
  for (std::string_view item : SplitText(criteria, '~')) items.emplace_back(item);
  return items;
}

std::vector<std::string> JoinPaths(const std::vector<std::string>& items) {
  for (const auto& item : items) {
    // Matches in any letter case and anywhere in the item. The first match decides: without "="
    // the result is empty, whatever follows.
    if (ToLower(item).find("joinidentifiers") == std::string::npos) continue;
    auto pieces = SplitText(item, '=');
    if (pieces.size() < 2) return {};
    std::vector<std::string> paths;
    for (std::string_view path : SplitText(pieces[1], ',')) paths.emplace_back(path);
    return paths;
  }
  return {};
}

}  // namespace algoutils
