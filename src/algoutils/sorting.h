#pragma once
// Ordering of score maps and row maps, membership, one-hot codes and counts
// of repeated texts.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace algoutils {

// Keys ordered by value: type 1 by descending absolute value, any other type
// ascending. Keys whose value is NaN come last; ties keep key order.
std::vector<std::string> SortMap(const std::map<std::string, double>& scores, int type);

using RowMap = std::map<std::string, std::vector<std::string>>;
// Rows ordered by the integer in the given column, descending (a text that is
// not an integer, or a missing column, reads as 0).
std::vector<std::vector<std::string>> SortMapStringInt(const RowMap& rows, int column);
// Rows in key order, each with its key appended. The type is not used.
std::vector<std::vector<std::string>> SortMapString(const RowMap& rows, int type);

// 1 when the text is in the list, else 0.
int BinarySearch(const std::vector<std::string>& list, const std::string& text);

// Sorts the list in place; distinct texts get 1, 2, 3, ... in ascending order
// (the empty text, which sorts first, gets 0).
std::map<std::string, int64_t> Dohotencode(std::vector<std::string>& categories);

// "text{count}" for each distinct text in order of first occurrence.
std::vector<std::string> Countdupes(const std::vector<std::string>& texts);

}  // namespace algoutils
