#include "algoutils/jsonpath.h"

#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"

namespace algoutils::jsonpath {

namespace {

// Writing a value back out recurses once per level; deeper documents are
// refused at parse time instead of risking the stack.
constexpr int kMaxNesting = 512;
// Projections and queries recurse; a path nested deeper than this finds nothing.
constexpr int kMaxPathDepth = 64;

// Index of the quote that closes the quoted text opening at `open`, past
// backslash escapes; npos when it never closes.
size_t QuoteEnd(std::string_view s, size_t open) {
  for (size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

bool NestingWithin(std::string_view text, int limit) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      i = QuoteEnd(text, i);
      if (i == std::string_view::npos) return true;  // the parser refuses it
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

size_t Utf8Length(std::string_view text, size_t pos) {
  unsigned char c = static_cast<unsigned char>(text[pos]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  return std::min(len, text.size() - pos);
}

struct Token {
  enum class Type { kKey, kCount, kQuery } type = Type::kKey;
  std::string_view key;
  // Query parts.
  std::string_view inner_path;
  std::string text;
  bool pattern = false;
  bool all = false;
};

// Finds the ")" closing the "(" before `from`, skipping quoted texts.
size_t ClosingParen(std::string_view s, size_t from) {
  int depth = 1;
  for (size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      i = QuoteEnd(s, i);
      if (i == std::string_view::npos) break;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// "path==\"text\"" or "path%\"pattern\"".
bool ParseQuery(std::string_view content, Token& tok) {
  size_t op = std::string_view::npos;
  size_t op_len = 0;
  int depth = 0;
  for (size_t i = 0; i < content.size() && op == std::string_view::npos; ++i) {
    char c = content[i];
    if (c == '"') {
      i = QuoteEnd(content, i);
      if (i == std::string_view::npos) return false;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && c == '=' && i + 1 < content.size() && content[i + 1] == '=') {
      op = i;
      op_len = 2;
    } else if (depth == 0 && c == '%') {
      op = i;
      op_len = 1;
      tok.pattern = true;
    }
  }
  if (op == std::string_view::npos) return false;
  tok.inner_path = TrimBlanks(content.substr(0, op));
  std::string_view quoted = TrimBlanks(content.substr(op + op_len));
  if (tok.inner_path.empty() || quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
    return false;
  }
  tok.text.clear();
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '\\' && i + 2 < quoted.size()) {
      c = quoted[++i];
    } else if (c == '"') {
      return false;  // an unescaped quote inside the text
    }
    tok.text += c;
  }
  return true;
}

// Splits the first token off the path; `rest` is what follows its ".".
bool NextToken(std::string_view path, Token& tok, std::string_view& rest) {
  if (path.empty()) return false;
  size_t end = 0;
  if (path.size() >= 2 && path[0] == '#' && path[1] == '(') {
    size_t close = ClosingParen(path, 2);
    if (close == std::string_view::npos) return false;
    tok.type = Token::Type::kQuery;
    if (!ParseQuery(path.substr(2, close - 2), tok)) return false;
    end = close + 1;
    if (end < path.size() && path[end] == '#') {
      tok.all = true;
      ++end;
    }
    if (end < path.size() && path[end] != '.') return false;
  } else {
    end = std::min(path.find('.'), path.size());
    tok.key = path.substr(0, end);
    if (tok.key.empty()) return false;
    tok.type = tok.key == "#" ? Token::Type::kCount : Token::Type::kKey;
  }
  if (end == path.size()) {
    rest = {};
    return true;
  }
  rest = path.substr(end + 1);
  return !rest.empty();  // a trailing "." is malformed
}

std::optional<size_t> ReadIndex(std::string_view key) {
  if (key.empty() || key.size() > 18) return std::nullopt;
  size_t index = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  return index;
}

}  // namespace

// Path evaluation; a friend of Value so it can build results.
struct Reader {
  static Value FromNode(const OJson* node, const std::shared_ptr<const OJson>& owner) {
    Value v;
    v.node_ = node;
    v.owner_ = owner;
    return v;
  }

  static Value FromList(Value::List items) {
    Value v;
    v.list_ = std::make_shared<const Value::List>(std::move(items));
    return v;
  }

  static Value FromCount(size_t n) {
    Value v;
    v.count_ = static_cast<int64_t>(n);
    return v;
  }

  // Takes the value by value so the document's owner moves along the path
  // instead of being copied at every step.
  static Value Child(Value cur, std::string_view key) {
    if (cur.node_ != nullptr && cur.node_->is_object()) {
      for (const auto& [name, member] : cur.node_->get_ref<const OJson::object_t&>()) {
        if (name == key) {
          cur.node_ = &member;
          return cur;
        }
      }
      return {};
    }
    if (cur.IsList()) {
      auto index = ReadIndex(key);
      if (index && *index < cur.Size()) return cur.At(*index);
    }
    return {};
  }

  static bool NumberEquals(const Value& v, const std::string& text) {
    if (v.count_ >= 0 || (v.node_ != nullptr && v.node_->is_number_integer())) {
      auto i = ReadInt(text);
      if (i) {
        if (v.count_ >= 0) return v.count_ == *i;
        if (v.node_->is_number_unsigned()) return *i >= 0 && v.node_->get<uint64_t>() == static_cast<uint64_t>(*i);
        return v.node_->get<int64_t>() == *i;
      }
    }
    auto f = ReadFloat(text);
    return f && v.Number() == *f;
  }

  static bool Matches(const Value& v, const Token& tok) {
    Kind kind = v.kind();
    if (tok.pattern) {
      return kind == Kind::kString && MatchPattern(v.node_->get_ref<const std::string&>(), tok.text);
    }
    switch (kind) {
      case Kind::kString: return v.node_->get_ref<const std::string&>() == tok.text;
      case Kind::kNumber: return NumberEquals(v, tok.text);
      case Kind::kTrue: return tok.text == "true";
      case Kind::kFalse: return tok.text == "false";
      default: return false;
    }
  }

  // Applies the path to every element of the list, leaving out those where
  // it finds nothing.
  static Value Project(const Value& list, std::string_view path, int depth) {
    Value::List out;
    size_t n = list.Size();
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      Value r = Eval(list.At(i), path, depth + 1);
      if (!r.FindsNothing()) out.push_back(std::move(r));
    }
    return FromList(std::move(out));
  }

  static Value Eval(Value cur, std::string_view path, int depth) {
    if (depth > kMaxPathDepth) return {};
    while (true) {
      Token tok;
      std::string_view rest;
      if (!NextToken(path, tok, rest)) return {};
      switch (tok.type) {
        case Token::Type::kKey:
          cur = Child(std::move(cur), tok.key);
          if (!cur.exists() || rest.empty()) return cur;
          path = rest;
          continue;
        case Token::Type::kCount:
          if (!cur.IsList()) return {};
          if (rest.empty()) return FromCount(cur.Size());
          return Project(cur, rest, depth);
        case Token::Type::kQuery: {
          if (!cur.IsList()) return {};
          Value::List selected;
          size_t n = cur.Size();
          for (size_t i = 0; i < n; ++i) {
            Value element = cur.At(i);
            if (!element.IsObject() && !element.IsList()) continue;
            if (!Matches(Eval(element, tok.inner_path, depth + 1), tok)) continue;
            if (!tok.all) return rest.empty() ? element : Eval(element, rest, depth + 1);
            selected.push_back(std::move(element));
          }
          if (selected.empty()) return {};
          Value matches = FromList(std::move(selected));
          return rest.empty() ? matches : Project(matches, rest, depth);
        }
      }
    }
  }
};

Kind Value::kind() const {
  if (count_ >= 0) return Kind::kNumber;
  if (list_) return Kind::kJson;
  if (node_ == nullptr) return Kind::kMissing;
  switch (node_->type()) {
    case OJson::value_t::null: return Kind::kNull;
    case OJson::value_t::boolean: return node_->get<bool>() ? Kind::kTrue : Kind::kFalse;
    case OJson::value_t::string: return Kind::kString;
    case OJson::value_t::object:
    case OJson::value_t::array: return Kind::kJson;
    case OJson::value_t::discarded: return Kind::kMissing;
    default: return Kind::kNumber;  // integer, unsigned, float (binary never parses)
  }
}

bool Value::FindsNothing() const {
  Kind k = kind();
  return k == Kind::kMissing || k == Kind::kNull ||
         (k == Kind::kString && node_->get_ref<const std::string&>().empty());
}

std::string Value::Text() const {
  switch (kind()) {
    case Kind::kMissing:
    case Kind::kNull: return {};
    case Kind::kString: return node_->get_ref<const std::string&>();
    case Kind::kTrue: return "true";
    case Kind::kFalse: return "false";
    case Kind::kNumber:
      // Integers (times, offsets, ids) are the common case and need no serializer.
      if (node_ != nullptr && node_->is_number_unsigned()) return std::to_string(node_->get<uint64_t>());
      if (node_ != nullptr && node_->is_number_integer()) return std::to_string(node_->get<int64_t>());
      return Raw();
    default: return Raw();
  }
}

std::string Value::Raw() const {
  if (count_ >= 0) return std::to_string(count_);
  if (list_) {
    std::string out = "[";
    for (size_t i = 0; i < list_->size(); ++i) {
      if (i > 0) out += ',';
      out += (*list_)[i].Raw();
    }
    return out + "]";
  }
  if (node_ == nullptr) return {};
  return DumpJson(*node_);
}

bool Value::IsList() const { return list_ != nullptr || (node_ != nullptr && node_->is_array()); }
bool Value::IsObject() const { return node_ != nullptr && node_->is_object(); }

double Value::Number() const {
  if (count_ >= 0) return static_cast<double>(count_);
  if (node_ == nullptr) return 0;
  if (node_->is_number()) return node_->get<double>();
  if (node_->is_string()) return ReadFloat(node_->get_ref<const std::string&>()).value_or(0);
  return 0;
}

size_t Value::Size() const {
  if (list_) return list_->size();
  if (node_ != nullptr && node_->is_array()) return node_->size();
  return 0;
}

Value Value::At(size_t index) const {
  if (list_) return index < list_->size() ? (*list_)[index] : Value{};
  if (node_ != nullptr && node_->is_array() && index < node_->size()) {
    return Reader::FromNode(&(*node_)[index], owner_);
  }
  return {};
}

void Value::ForEach(const std::function<void(const Value&)>& fn) const {
  if (list_) {
    for (const auto& v : *list_) fn(v);
  } else if (node_ != nullptr && node_->is_array()) {
    for (const auto& e : *node_) fn(Reader::FromNode(&e, owner_));
  }
}

std::vector<Value> Value::Elements() const {
  if (list_) return *list_;
  std::vector<Value> out;
  out.reserve(Size());
  ForEach([&out](const Value& v) { out.push_back(v); });
  return out;
}

void Value::ForEachMember(const std::function<void(std::string_view, const Value&)>& fn) const {
  if (!IsObject()) return;
  for (const auto& [name, member] : node_->get_ref<const OJson::object_t&>()) {
    fn(name, Reader::FromNode(&member, owner_));
  }
}

Value Value::Get(std::string_view path) const { return Reader::Eval(*this, path, 0); }

Result<Document> Document::Parse(std::string_view text) {
  if (!NestingWithin(text, kMaxNesting)) return Error{std::make_error_code(std::errc::invalid_argument), "JSON nested too deeply"};
  try {
    OJson parsed = OJson::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return Error{std::make_error_code(std::errc::invalid_argument), "invalid JSON"};
    Document doc;
    doc.root_ = std::make_shared<const OJson>(std::move(parsed));
    return doc;
  } catch (const std::exception& e) {
    return Error{std::make_error_code(std::errc::invalid_argument), std::string("invalid JSON: ") + e.what()};
  }
}

// The root moves into the walk: one reference count per lookup.
Value Document::Get(std::string_view path) const { return Reader::Eval(Root(), path, 0); }

Value Document::Root() const { return root_ ? Reader::FromNode(root_.get(), root_) : Value{}; }

Value Get(std::string_view json_text, std::string_view path) {
  auto doc = Document::Parse(json_text);
  return doc.ok() ? doc->Get(path) : Value{};
}

bool Valid(std::string_view json_text) {
  try {
    return OJson::accept(json_text.begin(), json_text.end());
  } catch (const std::exception&) {
    return false;
  }
}

bool MatchPattern(std::string_view text, std::string_view pattern) {
  size_t t = 0, p = 0;
  size_t star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '?') {
      t += Utf8Length(text, t);
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      mark += Utf8Length(text, mark);
      t = mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace algoutils::jsonpath
