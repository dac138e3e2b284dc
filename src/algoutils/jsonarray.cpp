/*
 * Turns values found by the JSON path reader into plain texts: one function appends a list's
 * elements, the other joins distinct identifiers.
 */
#include "algoutils/jsonarray.h"

#include <algorithm>
#include <unordered_set>

namespace algoutils {

std::vector<std::string> ParseJsonarray(std::vector<std::string> list,
                                        const jsonpath::Value& array) {
  array.ForEach([&](const jsonpath::Value& element) {
    std::string text = element.Text();
    // Brackets go wherever they stand, also within a string: "a[0]" becomes "a0".
    std::erase_if(text, [](char c) { return c == '[' || c == ']'; });
    list.push_back(std::move(text));
  });
  return list;
}

std::string getjoinedidentifiers(const std::vector<jsonpath::Value>& records,
                                 const std::vector<std::string>& join_paths) {
  std::string joined;
  // Shared by all paths: if the first finds A and B and the second B and C, the result is "A-B-C".
  std::unordered_set<std::string> seen;
  for (const auto& path : join_paths) {
    for (const auto& record : records) {
      std::string text = record.Get(path).Text();
      if (text.empty() || !seen.insert(text).second) continue;
      if (!joined.empty()) joined += "-";
      joined += text;
    }
  }
  return joined;
}

}  // namespace algoutils
