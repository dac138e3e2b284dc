/*
 * Turns maps and lists of texts into ordered lists, codes and counts. The functions are
 * independent and keep no state. Several rely on std::map iterating in key order, which together
 * with stable sorting makes the result for equal values predictable.
 */
#include "algoutils/sorting.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "algoutils/numtext.h"

namespace algoutils {

std::vector<std::string> SortMap(const std::map<std::string, double>& scores, int type) {
  std::vector<std::pair<std::string, double>> entries(scores.begin(), scores.end());
  // NaN has no place in an order; it would break the sort's ordering rule.
  auto numbers = std::stable_partition(entries.begin(), entries.end(),
                                       [](const auto& e) { return !std::isnan(e.second); });
  // Both sorts stop at `numbers`, leaving the NaN entries behind it untouched. For a=1, b=-3, c=2,
  // type 1 gives b, c, a and any other type b, a, c.
  if (type == 1) {
    std::stable_sort(entries.begin(), numbers, [](const auto& a, const auto& b) {
      return std::fabs(a.second) > std::fabs(b.second);
    });
  } else {
    std::stable_sort(entries.begin(), numbers,
                     [](const auto& a, const auto& b) { return a.second < b.second; });
  }
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (auto& e : entries) keys.push_back(std::move(e.first));
  return keys;
}

std::vector<std::vector<std::string>> SortMapStringInt(const RowMap& rows, int column) {
  std::vector<std::pair<int64_t, const std::vector<std::string>*>> keyed;
  keyed.reserve(rows.size());
  for (const auto& [key, row] : rows) {
    int64_t value = 0;
    // A row without this column keeps 0 and sorts among the zeros, ahead of negative values. The
    // sort moves pointers into `rows`, so row texts are copied only once, into the result.
    if (column >= 0 && static_cast<size_t>(column) < row.size()) {
      value = ReadInt(row[static_cast<size_t>(column)]).value_or(0);
    }
    keyed.emplace_back(value, &row);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::vector<std::string>> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(*k.second);
  return out;
}

std::vector<std::vector<std::string>> SortMapString(const RowMap& rows, int /*type*/) {
  std::vector<std::vector<std::string>> out;
  out.reserve(rows.size());
  for (const auto& [key, row] : rows) {  // std::map iterates in byte order
    out.push_back(row);
    out.back().push_back(key);
  }
  return out;
}

// A linear scan, so the list need not be sorted.
int BinarySearch(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end() ? 1 : 0;
}

std::map<std::string, int64_t> Dohotencode(std::vector<std::string>& categories) {
  std::sort(categories.begin(), categories.end());
  std::map<std::string, int64_t> codes;
  int64_t code = 0;
  for (size_t i = 0; i < categories.size(); ++i) {
    // Comparing neighbours finds new texts only because the list was just sorted. "b", "", "a",
    // "b" becomes "", a, b, b with codes 0, 1, 2, 2; without the empty text the first code is 1.
    if (i > 0 ? categories[i] != categories[i - 1] : !categories[i].empty()) ++code;
    codes[categories[i]] = code;
  }
  return codes;
}

std::vector<std::string> Countdupes(const std::vector<std::string>& texts) {
  std::vector<std::string> order;
  std::unordered_map<std::string, size_t> counts;
  for (const auto& t : texts) {
    // The count is 0 only at the first sight of a text, so `order` holds it once: x, y, x gives
    // x{2}, y{1}.
    if (counts[t]++ == 0) order.push_back(t);
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& t : order) out.push_back(t + "{" + std::to_string(counts[t]) + "}");
  return out;
}

}  // namespace algoutils
