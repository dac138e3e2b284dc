#pragma once
// The parsed form of a path reader document and the parser that builds it;
// shared by jsonpath.cpp and jsontree.cpp only.
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/jsonpath.h"

namespace algoutils::jsonpath {

// A parsed value. Numbers are kept as the text they have in the document, so
// no digit is lost.
struct Node {
  Kind kind = Kind::kNull;      // kJson for objects and lists
  bool object = false;
  std::string text;             // a string's value, a number as written
  std::vector<Node> items;      // list elements, or member values
  std::vector<std::string> keys;  // member names, beside their values
};

// Writing a value back out, and freeing it, recurse once per level; deeper
// documents are refused at parse time instead of risking the stack.
inline constexpr int kMaxNesting = kMaxJsonNesting;

// The parser takes a zero byte for the end of its input; no valid text holds
// one (inside strings it must be escaped).
inline bool HasZeroByte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Parses the text into `root`; false for invalid JSON, with `too_deep` set
// when nesting past kMaxNesting was the reason.
bool ParseText(std::string_view text, Node& root, bool& too_deep);

}  // namespace algoutils::jsonpath
