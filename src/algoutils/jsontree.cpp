#include "algoutils/jsontree.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>

// SSE2 is part of every x86-64 processor: the fast parser scans strings and
// blanks sixteen bytes at a time.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include "algoutils/utf8.h"

namespace algoutils::jsonpath {
namespace {

// Reads the text one character at a time and leaves in `*read` where it
// stopped, so the builder can look at the text of the number just read.
struct TrackedChars {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char** read = nullptr;

  reference operator*() const { return *at; }
  TrackedChars& operator++() {
    *read = ++at;
    return *this;
  }
  TrackedChars operator++(int) {
    TrackedChars before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedChars& other) const { return at == other.at; }
  bool operator!=(const TrackedChars& other) const { return at != other.at; }
};

// Whether the text holds "-0" as a whole number ("-0" not followed by a digit,
// a fraction or an exponent). Dates ("2026-03-01") do not count, nor names
// ("plant-0"): a number starts the text or follows a blank, ":", "," or "[".
bool HasNegativeZero(std::string_view text) {
  for (size_t i = text.find("-0"); i != std::string_view::npos; i = text.find("-0", i + 1)) {
    if (i > 0 && std::string_view(" \t\r\n:,[").find(text[i - 1]) == std::string_view::npos) continue;
    char next = i + 2 < text.size() ? text[i + 2] : ' ';
    if ((next < '0' || next > '9') && next != '.' && next != 'e' && next != 'E') return true;
  }
  return false;
}

// Builds the tree from parse events. A container's values wait on a stack
// until it closes and then move into vectors of their exact size. A member
// name given twice keeps its first place and its last value.
class TreeBuilder {
 public:
  // Ready for a new tree, whatever an earlier parse left behind.
  void Start(Node& root) {
    root_ = &root;
    frames_.clear();
    values_.clear();
    keys_.clear();
    too_deep_ = false;
  }

  void Scalar(Kind kind, std::string_view text = {}) {
    Node n;
    n.kind = kind;
    n.text.assign(text);
    Place(std::move(n));
  }

  void Key(std::string_view key) {
    Frame& f = frames_.back();
    f.repeated = -1;
    for (size_t i = f.keys; i < keys_.size(); ++i) {
      if (keys_[i] == key) {
        f.repeated = static_cast<std::ptrdiff_t>(i - f.keys);
        return;
      }
    }
    keys_.emplace_back(key);
  }

  bool Open(bool object) {
    if (static_cast<int>(frames_.size()) >= kMaxNesting) {
      too_deep_ = true;
      return false;
    }
    frames_.push_back(Frame{object, values_.size(), keys_.size(), -1});
    return true;
  }

  void Close() {
    const Frame f = frames_.back();
    frames_.pop_back();
    Node n;
    n.kind = Kind::kJson;
    n.object = f.object;
    const auto first = values_.begin() + static_cast<std::ptrdiff_t>(f.values);
    n.items.assign(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    values_.erase(first, values_.end());
    if (f.object) {
      const auto key = keys_.begin() + static_cast<std::ptrdiff_t>(f.keys);
      n.keys.assign(std::make_move_iterator(key), std::make_move_iterator(keys_.end()));
      keys_.erase(key, keys_.end());
    }
    Place(std::move(n));
  }

  bool too_deep() const { return too_deep_; }

  // Gives back the room a long list took, so that a thread does not keep it.
  void Trim() {
    constexpr size_t kKeptValues = 4096;
    if (values_.capacity() > kKeptValues) std::vector<Node>().swap(values_);
    if (keys_.capacity() > kKeptValues) std::vector<std::string>().swap(keys_);
  }

 private:
  struct Frame {
    bool object;
    size_t values, keys;     // where the container's own values and keys start
    std::ptrdiff_t repeated;  // the place of a member named again, else -1
  };

  void Place(Node&& n) {
    if (frames_.empty()) {
      *root_ = std::move(n);
      return;
    }
    Frame& f = frames_.back();
    if (f.object && f.repeated >= 0) {
      values_[f.values + static_cast<size_t>(f.repeated)] = std::move(n);
      f.repeated = -1;
      return;
    }
    values_.push_back(std::move(n));
  }

  Node* root_ = nullptr;
  std::vector<Frame> frames_;
  std::vector<Node> values_;
  std::vector<std::string> keys_;
  bool too_deep_ = false;
};

// The events of the JSON library's parser. It hands over whole numbers as
// their values (whose decimal text is the text written, the one exception
// being "-0") and other numbers with their text.
class LibraryEvents {
 public:
  // `read` (may be null) points at where the parser has read to; needed only
  // to tell "-0" from "0".
  LibraryEvents(TreeBuilder& builder, const char* begin, const char* const* read)
      : b_(builder), begin_(begin), read_(read) {}

  bool null() { return Add(Kind::kNull); }
  bool boolean(bool v) { return Add(v ? Kind::kTrue : Kind::kFalse); }
  bool number_integer(int64_t v) {
    if (v == 0) return Add(Kind::kNumber, NegativeZeroRead() ? "-0" : "0");
    return AddInteger(v);
  }
  bool number_unsigned(uint64_t v) { return v == 0 ? number_integer(0) : AddInteger(v); }
  bool number_float(double, const std::string& text) { return Add(Kind::kNumber, text); }
  bool string(std::string& s) { return Add(Kind::kString, s); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool key(std::string& k) {
    b_.Key(k);
    return true;
  }
  bool start_object(size_t) { return b_.Open(true); }
  bool start_array(size_t) { return b_.Open(false); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool Add(Kind kind, std::string_view text = {}) {
    b_.Scalar(kind, text);
    return true;
  }

  template <typename Integer>
  bool AddInteger(Integer v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return Add(Kind::kNumber, std::string_view(buf, static_cast<size_t>(end - buf)));
  }

  bool Close() {
    b_.Close();
    return true;
  }

  // The parser has read the number and, unless the text ended there, the one
  // character after it, which is never a digit.
  bool NegativeZeroRead() const {
    if (read_ == nullptr) return false;
    const char* digits_end = *read_;
    if (digits_end > begin_ && (digits_end[-1] < '0' || digits_end[-1] > '9')) --digits_end;
    return digits_end - begin_ >= 2 && digits_end[-2] == '-' && digits_end[-1] == '0';
  }

  TreeBuilder& b_;
  const char* begin_;
  const char* const* read_;
};

// The events of the fast parser, which hands over every number as its text.
// It stops (and the library parser decides) at what the two could judge
// apart: a number with an exponent or hundreds of digits (the library
// refuses one beyond the double range).
class FastEvents : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, FastEvents> {
 public:
  explicit FastEvents(TreeBuilder& builder) : b_(builder) {}

  bool Null() { return Add(Kind::kNull); }
  bool Bool(bool v) { return Add(v ? Kind::kTrue : Kind::kFalse); }
  bool RawNumber(const char* text, rapidjson::SizeType size, bool) {
    constexpr size_t kSurelyFinite = 300;  // digits, without an exponent
    const std::string_view number(text, size);
    if (size > kSurelyFinite || number.find_first_of("eE") != std::string_view::npos) return false;
    return Add(Kind::kNumber, number);
  }
  bool String(const char* text, rapidjson::SizeType size, bool) { return Add(Kind::kString, {text, size}); }
  bool Key(const char* text, rapidjson::SizeType size, bool) {
    b_.Key({text, size});
    return true;
  }
  bool StartObject() { return b_.Open(true); }
  bool StartArray() { return b_.Open(false); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

 private:
  bool Add(Kind kind, std::string_view text = {}) {
    b_.Scalar(kind, text);
    return true;
  }
  bool Close() {
    b_.Close();
    return true;
  }

  TreeBuilder& b_;
};

// The library parser over the whole text (a byte order mark is skipped). Only
// a text that holds "-0" as a number is read through the tracking iterator.
bool LibraryParse(std::string_view text, TreeBuilder& builder) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (!HasNegativeZero(text)) {
    LibraryEvents events(builder, begin, nullptr);
    return nlohmann::json::sax_parse(begin, end, &events);
  }
  const char* read = begin;
  LibraryEvents events(builder, begin, &read);
  return nlohmann::json::sax_parse(TrackedChars{begin, &read}, TrackedChars{end, &read}, &events);
}

// Room past a text's end for the fast parser's sixteen-byte string scans.
constexpr size_t kScanPadding = 16;

// The fast parser, in place over a copy of the text. It takes what the
// library parser takes and builds the same tree, except in the texts it
// leaves to it: invalid UTF-8 and the control bytes its string scan misses
// (which it would let through in strings), surrogate escapes (it lets one
// alone through) and what FastEvents stops at.
bool FastParse(std::string_view text, TreeBuilder& builder, std::string& scratch) {
  if (!IsValidUtf8(text) || HoldsSurrogateEscape(text) || HoldsScanMissedControl(text)) return false;
  scratch.resize(text.size() + kScanPadding);
  std::memcpy(scratch.data(), text.data(), text.size());
  std::memset(scratch.data() + text.size(), 0, kScanPadding);
  rapidjson::InsituStringStream stream(scratch.data());
  FastEvents events(builder);
  rapidjson::Reader reader;
  // Recursive parsing: the builder refuses nesting past kMaxNesting.
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
  return !reader.Parse<kFlags>(stream, events).IsError();
}

}  // namespace

// Parses the text into `root`; the fast parser first, the library parser
// where the fast one stops. Each thread keeps its builder and scratch text.
bool ParseText(std::string_view text, Node& root, bool& too_deep) {
  if (HasZeroByte(text)) return false;
  thread_local TreeBuilder builder;
  thread_local std::string scratch;
  constexpr size_t kKeptScratch = 1 << 20;
  bool ok = false;
  try {
    builder.Start(root);
    ok = FastParse(text, builder, scratch);
    if (!ok) {
      builder.Start(root);
      root = Node{};
      ok = LibraryParse(text, builder);
      too_deep = builder.too_deep();
    }
  } catch (const std::exception&) {
    ok = false;  // out of memory
  }
  builder.Trim();
  if (scratch.capacity() > kKeptScratch) std::string().swap(scratch);
  return ok;
}

}  // namespace algoutils::jsonpath
