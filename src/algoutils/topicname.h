#pragma once
// Kafka's rule for topic names, checked before a name from a request reaches
// a broker, the registry or a path: 1 to 249 characters of ASCII letters,
// digits, '.', '_' and '-', and neither "." nor "..". A name outside it would
// be refused by the broker only after a client waited for it, or would leave
// the folder it names.
#include <string_view>

#include "algoutils/result.h"

namespace algoutils {

inline constexpr std::string_view kTopicNameRule =
    "a topic name is 1 to 249 characters of ASCII letters, digits, '.', '_' and '-', and not \".\" "
    "or \"..\"";

// A character of the topic character set [A-Za-z0-9._-].
constexpr bool IsTopicCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool IsTopicName(std::string_view name);

// Ok, or (BadRequestErrc::kInvalidValue) "Invalid topic name \"<name>\" in
// <param>: <the rule>" with the name as an excerpt.
Status CheckTopicName(std::string_view param, std::string_view name);
// CheckTopicName for each item of a comma-separated list. An empty item is
// no name either, unless `empty_items` lets it pass (lists whose gaps a route
// reads as nothing).
Status CheckTopicList(std::string_view param, std::string_view list, bool empty_items = false);

}  // namespace algoutils
