/*
 * Reads dotted paths on a parsed JSON tree and puts larger trees together from parts. A Value is a
 * pointer to a node, a list of selected values or a count; Reader::Eval takes one token at a time
 * off the path and turns one Value into the next, calling itself for projections and queries.
 * Values point straight into the tree and share its ownership, so a tree must not change once a
 * Value has been handed out. Building documents from parts therefore moves a tree only when
 * nothing else holds it.
 */
#include "algoutils/jsonpath.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>

#include "algoutils/fanout.h"
#include "algoutils/json.h"
#include "algoutils/jsontree.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"

namespace algoutils::jsonpath {

namespace {

// Projections and queries recurse; a path nested deeper than this finds nothing.
constexpr int kMaxPathDepth = 64;
// All-matches queries over lists this long test their elements side by side.
constexpr size_t kParallelQueryItems = 4096;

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

// The length comes from the first byte alone and is cut at the end of the text: 0xE2 gives 3, or 2
// if only two bytes are left. A byte that starts no sequence counts as 1, so a scan moves on.
size_t Utf8Length(std::string_view text, size_t pos) {
  unsigned char c = static_cast<unsigned char>(text[pos]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  return std::min(len, text.size() - pos);
}

// The two views point into the path text, which must outlive the token; text is a copy of its own
// because its escapes are removed.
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
  // The opening "(" is already behind `from`, so the count starts at 1.
  int depth = 1;
  for (size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      i = QuoteEnd(s, i);
      // This test must come before the loop's ++i, which would wrap npos to 0 and start the scan
      // again.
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
  // An operator counts only outside quotes and parentheses, so a nested query stays in the inner
  // path: tags.#(name=="x").id=="7" is split at its second "==".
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
  // The size test keeps a lone quote from serving as both the opening and the closing one. An
  // empty text between two quotes is allowed.
  if (tok.inner_path.empty() || quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
    return false;
  }
  tok.text.clear();
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    char c = quoted[i];
    // The backslash is dropped and the next character taken as it is, so \n gives the letter n.
    // The bound keeps the closing quote from being taken as an escaped character.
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
  // Only "#(" starts a query; "#" alone is a count and "#x" is an ordinary key. For #(a=="1")#.b,
  // close is 8, the content is a=="1", the second "#" moves end to 10 and rest is "b".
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

// Eighteen digits stay below 10^18, so the sum can't overflow a 64-bit size_t. Leading zeros are
// accepted: "007" is 7.
std::optional<size_t> ReadIndex(std::string_view key) {
  if (key.empty() || key.size() > 18) return std::nullopt;
  size_t index = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  return index;
}

// A decimal integer without fraction or exponent, the whole text.
bool IsIntegerText(std::string_view t) {
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
  return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
}

// Sign and digits without leading zeros; -0 is 0.
std::string CanonicalInteger(std::string_view t) {
  // The text must not be empty; NumberEquals checks it with IsIntegerText first. "+007" and "7"
  // both become "7".
  bool negative = t.front() == '-';
  if (t.front() == '-' || t.front() == '+') t.remove_prefix(1);
  size_t first = t.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  return (negative ? "-" : "") + std::string(t.substr(first));
}

// In an object keys[i] names items[i], so the two vectors must have the same length. Numbers go
// out as stored, without passing through a double.
void WriteJson(const Node& n, std::string& out) {
  switch (n.kind) {
    case Kind::kNull: out += "null"; return;
    case Kind::kTrue: out += "true"; return;
    case Kind::kFalse: out += "false"; return;
    case Kind::kNumber: out += n.text; return;
    case Kind::kString: out += JsonQuote(n.text); return;
    default: break;
  }
  out += n.object ? '{' : '[';
  for (size_t i = 0; i < n.items.size(); ++i) {
    if (i > 0) out += ',';
    if (n.object) {
      out += JsonQuote(n.keys[i]);
      out += ':';
    }
    WriteJson(n.items[i], out);
  }
  out += n.object ? '}' : ']';
}

}  // namespace

// Path evaluation; a friend of Value so it can build results.
struct Reader {
  // A null owner is allowed only while something else holds the tree, since the result then keeps
  // nothing alive.
  static Value FromNode(const Node* node, const std::shared_ptr<const Node>& owner) {
    Value v;
    v.node_ = node;
    v.owner_ = owner;
    return v;
  }

  // A value that holds the document through a reference count of its own:
  // threads that read different elements side by side then do not all
  // count on the document's one.
  static Value Anchored(const Node* node, const std::shared_ptr<const Node>& owner) {
    if (!owner) return FromNode(node, owner);
    // The deleter frees no node: the copy of owner it captured is what holds the document, and it
    // goes away with the new control block.
    return FromNode(node, std::shared_ptr<const Node>(node, [owner](const Node*) {}));
  }
  static Value Anchored(const Value& v) { return v.node_ != nullptr && !v.list_ ? Anchored(v.node_, v.owner_) : v; }

  // The same value without a hold on the document, for reads that end
  // while the caller's value holds it.
  static Value Borrowed(const Value& v) {
    Value b;
    b.node_ = v.node_;
    b.list_ = v.list_;
    b.count_ = v.count_;
    return b;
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
    if (cur.IsObject()) {
      const Node& n = *cur.node_;
      // An object is searched by name even for a key of digits, and the first equal name wins.
      // Only node_ changes, so the result keeps the owner that came in.
      for (size_t i = 0; i < n.keys.size(); ++i) {
        if (n.keys[i] == key) {
          cur.node_ = &n.items[i];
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

  // Whole numbers compare exactly, whatever their length; other numbers as
  // the nearest doubles.
  static bool NumberEquals(const Value& v, const std::string& text) {
    // A count from "#" is compared like a written number, so #(items.#=="2") selects elements
    // whose items list holds two values.
    const std::string number = v.count_ >= 0 ? std::to_string(v.count_) : v.node_->text;
    if (IsIntegerText(number) && IsIntegerText(text)) {
      return CanonicalInteger(number) == CanonicalInteger(text);
    }
    auto f = ReadFloat(text);
    return f && v.Number() == *f;
  }

  static bool Matches(const Value& v, const Token& tok) {
    Kind kind = v.kind();
    // Patterns apply to strings only: the number 12 does not match "1*".
    if (tok.pattern) return kind == Kind::kString && MatchPattern(v.node_->text, tok.text);
    switch (kind) {
      // A missing value never gets here, so name=="" selects elements whose name is present and
      // empty, not those without one.
      case Kind::kString: return v.node_->text == tok.text;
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
      // Dropped elements leave no gap, so positions may differ from the source list: "#.a" on
      // [{"a":1},{"b":2},{"a":""}] gives [1]. If all are dropped, the result is an empty list,
      // which still exists.
      if (!r.FindsNothing()) out.push_back(std::move(r));
    }
    return FromList(std::move(out));
  }

  static bool Selected(const Value& element, const Token& tok, int depth) {
    return (element.IsObject() || element.IsList()) && Matches(Eval(element, tok.inner_path, depth + 1), tok);
  }

  // The elements an all-matches query selects from a long list, tested side
  // by side and kept in list order.
  static Value::List SelectAll(const Value& list, const Token& tok, int depth) {
    const size_t n = list.Size();
    // One char per element lets threads write their own entries at the same time; vector<bool>
    // would pack several into one shared byte.
    std::vector<char> hit(n, 0);
    // The elements are read without a hold of their own: `list` holds them.
    auto element = [&list](size_t i) {
      return list.list_ ? Borrowed((*list.list_)[i]) : FromNode(&list.node_->items[i], nullptr);
    };
    ParallelFor(n, DefaultFanoutWorkers(), [&](size_t i) { hit[i] = Selected(element(i), tok, depth) ? 1 : 0; });
    Value::List selected;
    for (size_t i = 0; i < n; ++i) {
      if (hit[i] != 0) selected.push_back(Anchored(list.At(i)));
    }
    return selected;
  }

  static Value Eval(Value cur, std::string_view path, int depth) {
    // The depth grows with nested projections and queries only; plain keys are taken in the loop
    // below and don't add to it.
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
          // The rest is applied inside each element, with no flattening: on
          // [{"t":[1,2]},{"t":[3]}], "#.t.#" gives [2,1].
          return Project(cur, rest, depth);
        case Token::Type::kQuery: {
          if (!cur.IsList()) return {};
          Value::List selected;
          size_t n = cur.Size();
          // Only an all-matches query has to test the whole list; a first-match query can stop
          // early and stays in the loop below. Both ways must select the same elements in the same
          // order.
          if (tok.all && n >= kParallelQueryItems) {
            selected = SelectAll(cur, tok, depth);
            if (selected.empty()) return {};
            Value matches = FromList(std::move(selected));
            return rest.empty() ? matches : Project(matches, rest, depth);
          }
          for (size_t i = 0; i < n; ++i) {
            Value element = cur.At(i);
            if (!Selected(element, tok, depth)) continue;
            // The first match settles the result: if rest finds nothing on it, later matches are
            // not tried.
            if (!tok.all) return rest.empty() ? element : Eval(element, rest, depth + 1);
            selected.push_back(std::move(element));
          }
          // Unlike a projection, a query that selects nothing is missing, not an empty list.
          if (selected.empty()) return {};
          Value matches = FromList(std::move(selected));
          return rest.empty() ? matches : Project(matches, rest, depth);
        }
      }
    }
  }
};

Kind Value::kind() const {
  // The count is tested against 0 and starts at -1, so the count of an empty list is still a
  // number.
  if (count_ >= 0) return Kind::kNumber;
  if (list_) return Kind::kJson;
  return node_ == nullptr ? Kind::kMissing : node_->kind;
}

bool Value::FindsNothing() const {
  Kind k = kind();
  // Kind kString comes only from a node, so node_ can be read here. An empty list or object does
  // count as found.
  return k == Kind::kMissing || k == Kind::kNull || (k == Kind::kString && node_->text.empty());
}

std::string Value::Text() const {
  switch (kind()) {
    case Kind::kMissing:
    case Kind::kNull: return {};
    case Kind::kString: return node_->text;
    case Kind::kTrue: return "true";
    case Kind::kFalse: return "false";
    default: return Raw();
  }
}

std::string Value::Raw() const {
  if (count_ >= 0) return std::to_string(count_);
  if (list_) {
    std::string out = "[";
    // A selected list has no node of its own, so its text is put together from its elements, which
    // may themselves be counts or lists.
    for (size_t i = 0; i < list_->size(); ++i) {
      if (i > 0) out += ',';
      out += (*list_)[i].Raw();
    }
    return out + "]";
  }
  if (node_ == nullptr) return {};
  std::string out;
  WriteJson(*node_, out);
  return out;
}

bool Value::IsList() const {
  return list_ != nullptr || (node_ != nullptr && node_->kind == Kind::kJson && !node_->object);
}
bool Value::IsObject() const { return node_ != nullptr && node_->object; }

double Value::Number() const {
  if (count_ >= 0) return static_cast<double>(count_);
  if (node_ == nullptr) return 0;
  if (node_->kind == Kind::kNumber || node_->kind == Kind::kString) {
    return ReadFloat(node_->text).value_or(0);
  }
  return 0;
}

size_t Value::Size() const {
  if (list_) return list_->size();
  return IsList() ? node_->items.size() : 0;
}

Value Value::At(size_t index) const {
  // An index past the end gives a missing value, not an error.
  if (list_) return index < list_->size() ? (*list_)[index] : Value{};
  if (IsList() && index < node_->items.size()) return Reader::FromNode(&node_->items[index], owner_);
  return {};
}

void Value::ForEach(const std::function<void(const Value&)>& fn) const {
  if (list_) {
    for (const auto& v : *list_) fn(v);
  } else if (IsList()) {
    for (const auto& e : node_->items) fn(Reader::FromNode(&e, owner_));
  }
}

std::vector<Value> Value::Elements() const {
  if (list_) return *list_;
  std::vector<Value> out;
  if (!IsList()) return out;
  out.reserve(node_->items.size());
  for (const auto& e : node_->items) out.push_back(Reader::Anchored(&e, owner_));
  return out;
}

void Value::ForEachMember(const std::function<void(std::string_view, const Value&)>& fn) const {
  if (!IsObject()) return;
  for (size_t i = 0; i < node_->keys.size(); ++i) {
    // The name is a view into the tree, so a callback that keeps it must also keep a value that
    // holds the document.
    fn(node_->keys[i], Reader::FromNode(&node_->items[i], owner_));
  }
}

// The result holds nodes, lists or a count but no part of the path, so the path text may go away
// after the call.
Value Value::Get(std::string_view path) const { return Reader::Eval(*this, path, 0); }

Result<Document> Document::Parse(std::string_view text) {
  auto root = std::make_shared<Node>();
  bool too_deep = false;
  // A failed parse may leave a partly built tree, which is dropped here with root; too_deep only
  // chooses the message.
  if (!ParseText(text, *root, too_deep)) {
    return Error{std::make_error_code(std::errc::invalid_argument),
                 std::string(too_deep ? kJsonTooDeepText : kInvalidJsonText)};
  }
  Document doc;
  doc.root_ = std::move(root);
  return doc;
}

namespace {

// A window of records is a tree of many small allocations: lists this long
// are freed side by side, looked for near the root only.
constexpr size_t kParallelFreeItems = 4096;
constexpr int kParallelFreeDepth = 6;

// The length is tested before the depth, so a long list at depth 6 is still found but nothing
// below it. Each item is emptied in place by one worker, and the vector itself is left to the
// caller's delete.
void FreeLongLists(Node& n, int depth) {
  if (n.items.size() >= kParallelFreeItems) {
    ParallelFor(n.items.size(), DefaultFanoutWorkers(), [&n](size_t i) { n.items[i] = Node{}; });
    return;
  }
  if (depth >= kParallelFreeDepth) return;
  for (Node& item : n.items) FreeLongLists(item, depth + 1);
}

std::shared_ptr<Node> NewTree() {
  // The deleter runs in whichever thread drops the last hold, so that thread waits for the
  // side-by-side freeing.
  return std::shared_ptr<Node>(new Node, [](Node* n) {
    FreeLongLists(*n, 0);
    delete n;
  });
}

}  // namespace

Result<Document> Document::ParseList(const std::vector<std::string_view>& texts) {
  auto root = NewTree();
  root->kind = Kind::kJson;
  // All slots exist before the workers start, so each writes only its own, nothing is reallocated
  // and the order of the texts is kept.
  root->items.resize(texts.size());
  std::atomic<bool> failed{false}, too_deep{false};
  ParallelFor(texts.size(), DefaultFanoutWorkers(), [&](size_t i) {
    // This read only saves work after a failure, so relaxed order is enough; the verdict is read
    // after ParallelFor.
    if (failed.load(std::memory_order_relaxed)) return;
    bool deep = false;
    if (ParseText(texts[i], root->items[i], deep)) return;
    failed = true;
    // Once one failing text was too deep, that message is used even if another failed for a
    // different reason.
    if (deep) too_deep = true;
  });
  if (failed.load()) {
    return Error{std::make_error_code(std::errc::invalid_argument),
                 std::string(too_deep.load() ? kJsonTooDeepText : kInvalidJsonText)};
  }
  Document doc;
  doc.root_ = std::move(root);
  return doc;
}

namespace {

// The part's tree: moved out when no value or other document holds it (the
// tree was made mutable by this file), else copied.
Node TakeTree(std::shared_ptr<const Node>& root) {
  if (!root) return Node{};
  // Values and copied documents raise the count, so a part still being read is copied and their
  // pointers into it stay good. The cast is allowed because the nodes were not created const.
  Node out = root.use_count() == 1 ? std::move(const_cast<Node&>(*root)) : *root;
  root.reset();
  return out;
}

}  // namespace

Document Document::List(std::vector<Document> elements) {
  auto root = NewTree();
  root->kind = Kind::kJson;
  root->items.reserve(elements.size());
  for (Document& e : elements) root->items.push_back(TakeTree(e.root_));
  Document doc;
  doc.root_ = std::move(root);
  return doc;
}

Document Document::JoinLists(std::vector<Document> lists) {
  auto root = NewTree();
  root->kind = Kind::kJson;
  // The parts are collected first so that the total is known and the joined list is allocated
  // once: [1,2], an object and [3] give a total of 3 and [1,2,3].
  std::vector<Node> parts;
  parts.reserve(lists.size());
  size_t total = 0;
  for (Document& list : lists) {
    Node part = TakeTree(list.root_);
    if (part.kind != Kind::kJson || part.object) continue;
    total += part.items.size();
    parts.push_back(std::move(part));
  }
  root->items.reserve(total);
  for (Node& part : parts) {
    std::move(part.items.begin(), part.items.end(), std::back_inserter(root->items));
  }
  Document doc;
  doc.root_ = std::move(root);
  return doc;
}

Document Document::Object(std::vector<std::pair<std::string, Document>> members) {
  auto root = NewTree();
  root->kind = Kind::kJson;
  root->object = true;
  // Names are not compared with each other: if one is given twice, both members are written out
  // and a path reads the first.
  for (auto& [key, part] : members) {
    root->keys.push_back(std::move(key));
    root->items.push_back(TakeTree(part.root_));
  }
  Document doc;
  doc.root_ = std::move(root);
  return doc;
}

// The root moves into the walk: one reference count per lookup.
Value Document::Get(std::string_view path) const { return Reader::Eval(Root(), path, 0); }

// A default-made Document has no root and reads as missing.
Value Document::Root() const { return root_ ? Reader::FromNode(root_.get(), root_) : Value{}; }

Value Get(std::string_view json_text, std::string_view path) {
  auto doc = Document::Parse(json_text);
  // The document ends with this call, but the returned value shares the tree's ownership and keeps
  // it alive.
  return doc.ok() ? doc->Get(path) : Value{};
}

bool Valid(std::string_view json_text) {
  // The library takes a zero byte for the end of the input, so the text after one would go
  // unchecked.
  if (HasZeroByte(json_text)) return false;
  try {
    return nlohmann::json::accept(json_text.data(), json_text.data() + json_text.size());
  } catch (const std::exception&) {
    return false;
  }
}

bool HoldsSurrogateEscape(std::string_view json_text) {
  for (size_t at = json_text.find("\\u"); at != std::string_view::npos; at = json_text.find("\\u", at + 2)) {
    if (at + 3 < json_text.size() && (json_text[at + 2] == 'd' || json_text[at + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(json_text[at + 3]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool HoldsScanMissedControl(std::string_view json_text) {
  bool found = false;
  // The subtraction wraps, so one comparison tests both ends: 0x1A to 0x1F become 0 to 5, 0x19
  // becomes 0xFF and 0x20 becomes 6.
  for (char c : json_text) found |= static_cast<unsigned char>(c - 0x1A) < 6;
  return found;
}

bool MatchPattern(std::string_view text, std::string_view pattern) {
  // Going back to the last "*" is enough, since earlier ones have already matched as little as
  // they can. An empty pattern matches only an empty text.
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
      // The last "*" takes one more whole character and the pattern resumes after it: "*b" on
      // "abcb" first matches the b at 1, fails at the text's third byte, and succeeds with the b
      // at 3.
      p = star + 1;
      mark += Utf8Length(text, mark);
      t = mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Anything left but "*" means the text ended too early: "a?" on "a" stops with p at 1 of 2.
  return p == pattern.size();
}

}  // namespace algoutils::jsonpath
