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

// Written front to back: GCC 12 sees an overlapping copy, which cannot
// happen, in an insert into the middle of a string (-Wrestrict at -O2).
std::string GroupedDigits(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace algoutils
