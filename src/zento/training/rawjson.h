#pragma once
// A JSON document that keeps every number as the text it was read from, so a
// training dataset can be changed in places and written back with the rest
// untouched (six-decimal values stay six-decimal).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algoutils/result.h"

namespace zento::training {

class RawJson {
 public:
  enum class Kind { kNull, kTrue, kFalse, kNumber, kString, kArray, kObject };

  RawJson() = default;
  static algoutils::Result<RawJson> Parse(std::string_view text);
  static RawJson Number(std::string text);  // text must be a JSON number
  static RawJson String(std::string text);
  static RawJson Array();

  Kind kind() const { return kind_; }
  bool is_object() const { return kind_ == Kind::kObject; }
  bool is_array() const { return kind_ == Kind::kArray; }
  // A number's text or a string's content.
  const std::string& text() const { return text_; }

  std::vector<RawJson>& items() { return items_; }
  const std::vector<RawJson>& items() const { return items_; }
  // The first member of that name, or nullptr.
  RawJson* Find(std::string_view key);
  const RawJson* Find(std::string_view key) const;
  // Replaces the member's value, or appends the member.
  void Set(std::string_view key, RawJson value);

  std::string Dump() const;

 private:
  friend class RawJsonBuilder;
  void DumpTo(std::string& out) const;

  Kind kind_ = Kind::kNull;
  std::string text_;
  std::vector<RawJson> items_;
  std::vector<std::pair<std::string, RawJson>> members_;
};

}  // namespace zento::training
