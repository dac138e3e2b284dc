#pragma once
// The JSON path reader of the analysis routes. A document is parsed once and
// paths are read on it without copying: a result points into the document
// (and keeps it alive), or holds the list that a projection or an
// all-matches query selected.
// Numbers keep the text they have in the document, so ids longer than any
// machine integer stay exact and 1.50 stays 1.50.
//
// Path language: keys separated by "."; a key of digits indexes a list;
// "#" counts a list, "#.rest" applies rest to every element; queries
// "#(path==\"text\")" (first match) and "#(path==\"text\")#" (all matches),
// with "%" for a pattern of "*" and "?", optionally followed by ".rest".
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algoutils/result.h"

namespace algoutils::jsonpath {

enum class Kind { kMissing, kNull, kFalse, kTrue, kNumber, kString, kJson };

// One value of a parsed document (defined in jsonpath.cpp).
struct Node;

class Value {
 public:
  Value() = default;  // missing

  Kind kind() const;
  bool exists() const { return kind() != Kind::kMissing; }
  // Callers treat a result whose text form is empty as finding nothing:
  // missing, null or the empty string.
  bool FindsNothing() const;
  // A string without quotes and escapes, a number as written in the
  // document, "true", "false", the JSON text of an object or list (compact,
  // numbers as written), "" for null or missing.
  std::string Text() const;
  // The value as JSON text (strings quoted).
  std::string Raw() const;
  bool IsList() const;
  bool IsObject() const;
  // The number of a number (nearest double), the number that a numeric
  // string holds, else 0.
  double Number() const;

  // Elements of a list in order (nothing for other kinds).
  size_t Size() const;
  Value At(size_t index) const;
  void ForEach(const std::function<void(const Value&)>& fn) const;
  // Each element holds the document through a reference count of its own,
  // so that threads reading different elements do not contend for one.
  std::vector<Value> Elements() const;
  // Members of an object in document order.
  void ForEachMember(const std::function<void(std::string_view key, const Value&)>& fn) const;

  // Reads a path on this value.
  Value Get(std::string_view path) const;

 private:
  friend class Document;
  friend struct Reader;
  using List = std::vector<Value>;

  const Node* node_ = nullptr;
  std::shared_ptr<const List> list_;  // projection or all-matches result
  int64_t count_ = -1;                // the "#" count
  std::shared_ptr<const Node> owner_;  // keeps the document alive
};

class Document {
 public:
  // Parses once; invalid JSON (or nesting deeper than 512 levels) is an error.
  static Result<Document> Parse(std::string_view text);
  Value Root() const;
  Value Get(std::string_view path) const;

  // Documents put together from parts read apart, so that a large window
  // need not be parsed as one text: a list of the texts parsed side by side
  // (an error when one of them is invalid), and a list or object of parts.
  // A part nothing else holds is moved in, others are copied. Long lists
  // are freed side by side too.
  static Result<Document> ParseList(const std::vector<std::string_view>& texts);
  // One list of the elements of lists, in order (parts that are not lists
  // add nothing).
  static Document JoinLists(std::vector<Document> lists);
  static Document List(std::vector<Document> elements);
  static Document Object(std::vector<std::pair<std::string, Document>> members);

 private:
  std::shared_ptr<const Node> root_;
};

// Parses the text and reads one path; an invalid text finds nothing.
Value Get(std::string_view json_text, std::string_view path);
// True when the text is valid JSON.
bool Valid(std::string_view json_text);
// Whether the text holds a "\u" escape of a surrogate (a half of a pair or
// one alone); backslashes before the "u" are not counted.
bool HoldsSurrogateEscape(std::string_view json_text);
// Whether the text holds a byte from 0x1A to 0x1F, which no valid text holds
// unescaped but the sixteen-byte string scan of the in-place SAX parser
// lets through.
bool HoldsScanMissedControl(std::string_view json_text);

// Whole-text match of a pattern where "*" is any run of characters and "?"
// any one character (UTF-8 aware).
bool MatchPattern(std::string_view text, std::string_view pattern);

}  // namespace algoutils::jsonpath
