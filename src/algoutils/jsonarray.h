#pragma once
// Texts of the elements of a list read by the JSON path reader, and the
// joined identifiers of a device's records.
#include <string>
#include <vector>

#include "algoutils/jsonpath.h"

namespace algoutils {

// The list with the text of each element of `array` appended in order (a
// string without its quotes, anything else as JSON text), every "[" and "]"
// removed from it. A value that is not a list appends nothing.
std::vector<std::string> ParseJsonarray(std::vector<std::string> list,
                                        const jsonpath::Value& array);

// The distinct non-empty texts that the join paths find in the records (all
// records for the first path, then for the second, ...), joined by "-".
std::string getjoinedidentifiers(const std::vector<jsonpath::Value>& records,
                                 const std::vector<std::string>& join_paths);

}  // namespace algoutils
