/*
 * Parses JSON text into a RawJson tree and writes the tree back without whitespace. RawJsonBuilder
 * receives the parser's events: Put adds a finished value, while Open and Close keep the stack of
 * containers being filled, and both go through Place, which files a value under the innermost one.
 * Parse runs the builder and moves its root out. Dump walks the tree recursively and copies each
 * number's text as it stands, so a document read with 0.500000 is written with 0.500000.
 */
#include "zento/training/rawjson.h"

#include <nlohmann/json.hpp>

#include "algoutils/json.h"
#include "zento/training/trainingerror.h"

namespace zento::training {

// Builds the tree from the parser's events; floating-point numbers arrive
// with the text they were read from.
class RawJsonBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return Put(RawJson()); }
  bool boolean(bool value) override {
    RawJson v;
    v.kind_ = value ? RawJson::Kind::kTrue : RawJson::Kind::kFalse;
    return Put(std::move(v));
  }
  // Integers arrive without their text, so it is rebuilt from the value. The parser hands integers
  // too large for 64 bits to number_float, where they keep their digits.
  bool number_integer(number_integer_t value) override {
    return Put(RawJson::Number(std::to_string(value)));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Put(RawJson::Number(std::to_string(value)));
  }
  bool number_float(number_float_t, const string_t& text) override {
    return Put(RawJson::Number(text));
  }
  bool string(string_t& value) override { return Put(RawJson::String(std::move(value))); }
  // JSON text has no binary values, and returning false stops the parse.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    RawJson v;
    v.kind_ = RawJson::Kind::kObject;
    return Open(std::move(v));
  }
  // One pending name is enough, without a stack: Place uses it up as soon as the member's value
  // starts, before a nested object can bring its own keys.
  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(RawJson::Array()); }
  bool end_array() override { return Close(); }
  // Keeps the parser's message for Parse to report; false ends the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  RawJson root;
  const std::string& error() const { return error_; }

 private:
  // Places a value in the open container (or as the root); returns where.
  RawJson* Place(RawJson value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    RawJson& parent = *open_.back();
    if (parent.kind_ == RawJson::Kind::kArray) {
      parent.items_.push_back(std::move(value));
      return &parent.items_.back();
    }
    // Members are appended unchecked, so they keep their order, and a repeated name is kept twice
    // and dumped twice.
    parent.members_.emplace_back(std::move(key_), std::move(value));
    return &parent.members_.back().second;
  }
  bool Put(RawJson value) {
    Place(std::move(value));
    return true;
  }
  // Containers are filled in place; a vector of children never moves a
  // container that is still open, since only the last child is ever open.
  bool Open(RawJson value) {
    open_.push_back(Place(std::move(value)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  // Path from the root to the innermost open container, empty outside containers. The pointers
  // lead into root, so the builder must not be moved while parsing.
  std::vector<RawJson*> open_;
  std::string key_;
  std::string error_;
};

algoutils::Result<RawJson> RawJson::Parse(std::string_view text) {
  RawJsonBuilder builder;
  if (auto parsed = algoutils::ParseJsonEvents(text, builder); !parsed.ok()) {
    // The builder's message is empty when parsing failed without a parse_error event; the parser's
    // own error text is used then.
    return algoutils::Error{TrainingErrc::kNotJson,
                            builder.error().empty() ? parsed.error().text : builder.error()};
  }
  // A member of a local is not moved on return by itself; without std::move the whole tree would
  // be copied.
  return std::move(builder.root);
}

RawJson RawJson::Number(std::string text) {
  RawJson v;
  v.kind_ = Kind::kNumber;
  v.text_ = std::move(text);
  return v;
}

RawJson RawJson::String(std::string text) {
  RawJson v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(text);
  return v;
}

RawJson RawJson::Array() {
  RawJson v;
  v.kind_ = Kind::kArray;
  return v;
}

RawJson* RawJson::Find(std::string_view key) {
  for (auto& [name, value] : members_) {
    if (name == key) return &value;
  }
  return nullptr;
}

const RawJson* RawJson::Find(std::string_view key) const {
  // The cast lets both overloads share one search; the other overload changes nothing, and the
  // result is const again.
  return const_cast<RawJson*>(this)->Find(key);
}

void RawJson::Set(std::string_view key, RawJson value) {
  // With a repeated name only the first member is replaced. The kind stays as it is, and DumpTo
  // writes members for kObject alone, so call this on objects.
  if (RawJson* existing = Find(key)) {
    *existing = std::move(value);
  } else {
    members_.emplace_back(std::string(key), std::move(value));
  }
}

std::string RawJson::Dump() const {
  std::string out;
  DumpTo(out);
  return out;
}

void RawJson::DumpTo(std::string& out) const {
  switch (kind_) {
    case Kind::kNull: out += "null"; break;
    case Kind::kTrue: out += "true"; break;
    case Kind::kFalse: out += "false"; break;
    case Kind::kNumber: out += text_; break;
    case Kind::kString: out += algoutils::JsonQuote(text_); break;
    case Kind::kArray:
      out += '[';
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) out += ',';
        items_[i].DumpTo(out);
      }
      out += ']';
      break;
    case Kind::kObject:
      out += '{';
      for (size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) out += ',';
        out += algoutils::JsonQuote(members_[i].first);
        out += ':';
        members_[i].second.DumpTo(out);
      }
      out += '}';
      break;
  }
}

}  // namespace zento::training
