#include "algoutils/itemsummary.h"

namespace algoutils {

std::string ItemSummary::More(std::string_view what) const {
  const size_t n = hidden();
  if (n == 0) return {};
  std::string text = "... and " + GroupedDigits(n) + " more";
  if (!what.empty()) text.append(" ").append(what);
  return text;
}

std::string QuietedLines(size_t count) {
  if (count == 0) return {};
  return "... and " + GroupedDigits(count) + " more log lines of the items past the first " +
         std::to_string(kItemsShown);
}

std::string GroupedDigits(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace algoutils
