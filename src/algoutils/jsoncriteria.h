#pragma once
// The "~"-separated JSON criteria string of the custom-JSON routes and its
// join item ("joinidentifiers=path,path").
#include <string>
#include <string_view>
#include <vector>

namespace algoutils {

// The items, split at "~" unchanged (the caller trims the whole text first
// where it should).
std::vector<std::string> JsonCriteriaItems(std::string_view criteria);

// Paths of the first item whose lower-case text contains "joinidentifiers":
// the text between its first "=" and its second "=" (or its end), split at
// "," and not trimmed. No such item, or one without "=", gives no paths.
std::vector<std::string> JoinPaths(const std::vector<std::string>& items);

}  // namespace algoutils
