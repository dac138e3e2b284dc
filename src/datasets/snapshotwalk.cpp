#include "datasets/snapshotwalk.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "algoutils/errors.h"
#include "algoutils/json.h"
#include "algoutils/timeorder.h"

// The envelope is read in one pass that keeps only what the walk visits (the
// stream objects' records and their "Topic", "hyperprediction", "Identifier"
// and "Row" members) as views into the text: a full document tree of a
// window costs several times the read that made it. The pass accepts exactly
// the texts the JSON library accepts, and a member named twice keeps its last
// value, as the library's objects do.
namespace datasets {
namespace {

// A member value the walk reads, as it stands in the envelope.
struct Value {
  enum class Kind : uint8_t { kAbsent, kString, kNumber, kLiteral, kComposite };
  Kind kind = Kind::kAbsent;
  std::string_view raw;   // its JSON text
  std::string_view text;  // a string's content, escapes resolved
};

// The members a plain record and a row of an array envelope both carry.
struct Row {
  Value topic, value, identifier;
};

struct Record {
  enum class Rows : uint8_t { kNone, kNotList, kList };
  Row own;
  Value unixtime;  // "Unixtime": the records of a stream object are walked in its order
  Rows rows = Rows::kNone;
  uint32_t rows_begin = 0, rows_end = 0;
};

struct Stream {
  uint32_t begin = 0, end = 0;  // its records
  // The one "Topic" text its records carry (none when `topics` is 0), so a
  // stream without the name is passed over without reading its records.
  std::string_view topic;
  uint32_t topics = 0;  // 0, 1, or 2 for more than one
};

struct Snapshot {
  std::string_view name;
  uint32_t begin = 0, end = 0;  // its streams
};

// A member name against a literal, compared at its constant length.
template <size_t N>
bool KeyIs(std::string_view key, const char (&name)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

bool IsString(const Value& v, std::string_view text) {
  return v.kind == Value::Kind::kString && v.text == text;
}

// A number as the JSON library keeps it: a whole number that fits 64 bits
// as that integer, any other finite number as the nearest double in shortest
// form. Whole numbers beyond 64 bits stay as written rather than pass through
// a double, and so do numbers beyond the double range (1e400), which readers
// of a value text then refuse as a number instead of reading a wrong one.
std::string_view NumberText(std::string_view raw, std::string& scratch) {
  const char* first = raw.data();
  const char* last = raw.data() + raw.size();
  if (raw.find_first_of(".eE") == std::string_view::npos) {
    if (raw.front() == '-') {
      int64_t whole = 0;
      if (std::from_chars(first, last, whole).ec == std::errc()) {
        scratch = std::to_string(whole);
        return scratch;
      }
    } else {
      uint64_t whole = 0;
      if (std::from_chars(first, last, whole).ec == std::errc()) {
        scratch = std::to_string(whole);
        return scratch;
      }
    }
    return raw;
  }
  double value = 0;
  if (std::from_chars(first, last, value).ec != std::errc() || !std::isfinite(value)) return raw;
  scratch = algoutils::FormatShortest(value);
  return scratch;
}

// A list or object as the JSON writer writes it; one nested too deeply to be
// rewritten stays as it stands.
std::string CompositeText(std::string_view raw) {
  auto parsed = algoutils::ParseJson<nlohmann::json>(raw);
  return parsed.ok() ? parsed->dump() : std::string(raw);
}

// The text of a scalar: a string's content, a number as written by the JSON
// writer (integers exact) or as it stands, null and absent empty, other
// values as JSON.
std::string_view ScalarText(const Value& v, NumberForm numbers, std::string& scratch) {
  switch (v.kind) {
    case Value::Kind::kString:
      return v.text;
    case Value::Kind::kNumber:
      return numbers == NumberForm::kAsWritten ? v.raw : NumberText(v.raw, scratch);
    case Value::Kind::kLiteral:
      return v.raw == "null" ? std::string_view() : v.raw;
    case Value::Kind::kComposite:
      scratch = CompositeText(v.raw);
      return scratch;
    case Value::Kind::kAbsent:
      break;
  }
  return {};
}

// A value as the JSON writer writes it; absent is null.
std::string DumpText(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kString:
      return nlohmann::json(std::string(v.text)).dump();
    case Value::Kind::kLiteral:
      return std::string(v.raw);
    case Value::Kind::kComposite:
      return CompositeText(v.raw);
    case Value::Kind::kNumber: {
      std::string scratch;
      return std::string(NumberText(v.raw, scratch));
    }
    case Value::Kind::kAbsent:
      break;
  }
  return "null";
}

// One pass over the envelope text. Every function returns false at the first
// byte the JSON grammar does not allow.
class Scanner {
 public:
  Scanner(std::string_view text, std::deque<std::string>& decoded)
      : p_(text.data()), end_(text.data() + text.size()), decoded_(decoded) {}

  std::vector<Snapshot> snapshots;
  std::vector<Stream> streams;
  std::vector<Record> records;
  std::vector<Row> rows;

  bool Envelope() {
    // A byte-order mark may lead the text.
    if (Left() >= 1 && static_cast<unsigned char>(*p_) == 0xEF) {
      if (Left() < 3 || static_cast<unsigned char>(p_[1]) != 0xBB ||
          static_cast<unsigned char>(p_[2]) != 0xBF) {
        return false;
      }
      p_ += 3;
    }
    Blanks();
    if (!At('{')) return false;
    const bool ok = Members([&](std::string_view key) {
      if (!KeyIs(key, "TopicReads")) return SkipValue();
      snapshots.clear();
      if (!At('{')) return SkipValue();
      return Members([&](std::string_view name) { return SnapshotStreams(name); });
    });
    if (!ok) return false;
    Blanks();
    // The JSON library ends its input at a zero byte.
    return p_ == end_ || *p_ == '\0';
  }

  // Snapshots in byte order of their names; of a name given twice the last.
  void OrderSnapshots() {
    std::stable_sort(snapshots.begin(), snapshots.end(),
                     [](const Snapshot& a, const Snapshot& b) { return a.name < b.name; });
    std::vector<Snapshot> kept;
    kept.reserve(snapshots.size());
    for (size_t i = 0; i < snapshots.size(); ++i) {
      if (i + 1 < snapshots.size() && snapshots[i + 1].name == snapshots[i].name) continue;
      kept.push_back(snapshots[i]);
    }
    snapshots = std::move(kept);
  }

 private:
  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  bool At(char c) const { return p_ != end_ && *p_ == c; }

  void Blanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool Take(char c) {
    Blanks();
    if (!At(c)) return false;
    ++p_;
    return true;
  }

  // At '{' or '[': calls `item()` at each member or element, which reads it
  // whole.
  template <class F>
  bool Items(char close, F&& item) {
    ++p_;
    Blanks();
    if (At(close)) {
      ++p_;
      return true;
    }
    for (;;) {
      Blanks();
      if (!item()) return false;
      Blanks();
      if (!At(',')) return Take(close);
      ++p_;
    }
  }

  // At '{': calls `member(key)` at each value; it must read the value.
  template <class F>
  bool Members(F&& member) {
    return Items('}', [&] {
      std::string_view key;
      if (!At('"') || !String(key) || !Take(':')) return false;
      Blanks();
      return member(key);
    });
  }

  // At '[': calls `element()` at each element; it must read it.
  template <class F>
  bool Elements(F&& element) {
    return Items(']', element);
  }

  bool SnapshotStreams(std::string_view name) {
    Snapshot snapshot{name, static_cast<uint32_t>(streams.size()), 0};
    if (At('[')) {
      if (!Elements([&] { return StreamObject(); })) return false;
    } else if (!SkipValue()) {
      return false;
    }
    snapshot.end = static_cast<uint32_t>(streams.size());
    snapshots.push_back(snapshot);
    return true;
  }

  bool StreamObject() {
    Stream stream;
    stream.begin = stream.end = static_cast<uint32_t>(records.size());
    bool ok = true;
    if (!At('{')) {
      ok = SkipValue();
    } else {
      ok = Members([&](std::string_view key) {
        if (!KeyIs(key, "StreamTopicDetails")) return SkipValue();
        stream.begin = stream.end = static_cast<uint32_t>(records.size());
        if (!At('{')) return SkipValue();
        return Members([&](std::string_view inner) {
          if (!KeyIs(inner, "TopicReads")) return SkipValue();
          stream.begin = stream.end = static_cast<uint32_t>(records.size());
          if (!At('[')) return SkipValue();
          if (!Elements([&] { return RecordObject(); })) return false;
          stream.end = static_cast<uint32_t>(records.size());
          return true;
        });
      });
    }
    InTimeOrder(stream);
    for (uint32_t i = stream.begin; i < stream.end; ++i) {
      const Value& topic = records[i].own.topic;
      if (topic.kind != Value::Kind::kString || stream.topics == 2) continue;
      if (stream.topics == 0) {
        stream.topic = topic.text;
        stream.topics = 1;
      } else if (topic.text != stream.topic) {
        stream.topics = 2;
      }
    }
    streams.push_back(stream);
    return ok;
  }

  // A stream object's records in the order of their "Unixtime": a window
  // comes partition by partition, and the variables of a dataset pair their
  // values by position, which must be the order in which they were written.
  void InTimeOrder(const Stream& stream) {
    algoutils::SortByTime(records.begin() + stream.begin, records.begin() + stream.end, [](const Record& record) {
      const Value& t = record.unixtime;
      return t.kind == Value::Kind::kNumber   ? algoutils::UnixtimeOf(t.raw)
             : t.kind == Value::Kind::kString ? algoutils::UnixtimeOf(t.text)
                                              : std::nullopt;
    });
  }

  // Records that are not objects carry nothing the walk reads.
  bool RecordObject() {
    if (!At('{')) return SkipValue();
    Record record;
    const bool ok = Members([&](std::string_view key) {
      if (Value* field = FieldOf(key, record.own)) return Capture(*field);
      if (KeyIs(key, "Unixtime")) return Capture(record.unixtime);
      if (!KeyIs(key, "Row")) return SkipValue();
      record.rows_begin = record.rows_end = static_cast<uint32_t>(rows.size());
      if (!At('[')) {
        record.rows = Record::Rows::kNotList;
        return SkipValue();
      }
      record.rows = Record::Rows::kList;
      if (!Elements([&] { return RowObject(); })) return false;
      record.rows_end = static_cast<uint32_t>(rows.size());
      return true;
    });
    if (ok) records.push_back(record);
    return ok;
  }

  bool RowObject() {
    if (!At('{')) return SkipValue();
    Row row;
    const bool ok = Members([&](std::string_view key) {
      Value* field = FieldOf(key, row);
      return field != nullptr ? Capture(*field) : SkipValue();
    });
    if (ok) rows.push_back(row);
    return ok;
  }

  static Value* FieldOf(std::string_view key, Row& row) {
    if (KeyIs(key, "Topic")) return &row.topic;
    if (KeyIs(key, "hyperprediction")) return &row.value;
    if (KeyIs(key, "Identifier")) return &row.identifier;
    return nullptr;
  }

  bool Capture(Value& v) {
    const char* start = p_;
    if (At('"')) {
      v.kind = Value::Kind::kString;
      if (!String(v.text)) return false;
    } else if (At('{') || At('[')) {
      v.kind = Value::Kind::kComposite;
      if (!SkipValue()) return false;
    } else if (At('-') || (p_ != end_ && *p_ >= '0' && *p_ <= '9')) {
      v.kind = Value::Kind::kNumber;
      if (!Number()) return false;
    } else {
      v.kind = Value::Kind::kLiteral;
      if (!Literal()) return false;
    }
    v.raw = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
  }

  // Any value; containers without recursion, so depth costs no stack.
  bool SkipValue() {
    std::vector<bool>& open = open_;  // true: an object
    const size_t base = open.size();
    for (;;) {
      Blanks();
      if (At('{') || At('[')) {
        const bool object = *p_ == '{';
        ++p_;
        Blanks();
        if (At(object ? '}' : ']')) {
          ++p_;
        } else {
          open.push_back(object);
          if (object && !Key()) return false;
          continue;
        }
      } else if (!Scalar()) {
        return false;
      }
      // After a value: close what ends here, or go on to the next one.
      for (;;) {
        if (open.size() == base) return true;
        Blanks();
        if (At(',')) {
          ++p_;
          if (open.back() && !Key()) return false;
          break;
        }
        if (!Take(open.back() ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

  bool Key() {
    Blanks();
    std::string_view key;
    return At('"') && String(key) && Take(':');
  }

  bool Scalar() {
    if (At('"')) {
      std::string_view ignored;
      return String(ignored);
    }
    if (At('-') || (p_ != end_ && *p_ >= '0' && *p_ <= '9')) return Number();
    return Literal();
  }

  bool Literal() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (Left() >= word.size() && std::string_view(p_, word.size()) == word) {
        p_ += word.size();
        return true;
      }
    }
    return false;
  }

  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  // -?(0|[1-9]d*)(.d+)?([eE][+-]?d+)?, finite as a double.
  bool Number() {
    const char* start = p_;
    if (At('-')) ++p_;
    if (p_ == end_ || !Digit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && Digit(*p_)) ++p_;
    }
    if (At('.')) {
      ++p_;
      if (p_ == end_ || !Digit(*p_)) return false;
      while (p_ != end_ && Digit(*p_)) ++p_;
    }
    bool exponent = false;
    if (At('e') || At('E')) {
      exponent = true;
      ++p_;
      if (At('+') || At('-')) ++p_;
      if (p_ == end_ || !Digit(*p_)) return false;
      while (p_ != end_ && Digit(*p_)) ++p_;
    }
    // Only an exponent or some 300 digits can leave the doubles, which the
    // JSON library refuses.
    const auto length = static_cast<size_t>(p_ - start);
    if (!exponent && length < 300) return true;
    const std::string number(start, length);
    return std::isfinite(std::strtod(number.c_str(), nullptr));
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // "\uXXXX" after the backslash; -1 when malformed.
  long CodeUnit() {
    if (Left() < 5 || *p_ != 'u') return -1;
    long unit = 0;
    for (int i = 1; i <= 4; ++i) {
      const int h = Hex(p_[i]);
      if (h < 0) return -1;
      unit = unit * 16 + h;
    }
    p_ += 5;
    return unit;
  }

  static void AppendUtf8(std::string& out, long cp) {
    const auto byte = [&](long b) { out += static_cast<char>(static_cast<unsigned char>(b)); };
    if (cp < 0x80) {
      byte(cp);
    } else if (cp < 0x800) {
      byte(0xC0 | (cp >> 6));
      byte(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      byte(0xE0 | (cp >> 12));
      byte(0x80 | ((cp >> 6) & 0x3F));
      byte(0x80 | (cp & 0x3F));
    } else {
      byte(0xF0 | (cp >> 18));
      byte(0x80 | ((cp >> 12) & 0x3F));
      byte(0x80 | ((cp >> 6) & 0x3F));
      byte(0x80 | (cp & 0x3F));
    }
  }

  // One UTF-8 sequence at p_ of a lead byte >= 0x80 (the well-formed table
  // of Unicode: no overlong forms, surrogates or code points past U+10FFFF).
  bool Utf8() {
    const auto b0 = static_cast<unsigned char>(*p_);
    int more = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      more = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      more = 2;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      more = 3;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (Left() < static_cast<size_t>(more) + 1) return false;
    for (int i = 1; i <= more; ++i) {
      const auto b = static_cast<unsigned char>(p_[i]);
      if (b < low || b > high) return false;
      low = 0x80;
      high = 0xBF;
    }
    p_ += more + 1;
    return true;
  }

  // Passes over plain string bytes eight at a time, up to the first quote,
  // backslash, control byte or byte of a multi-byte sequence. Of the flags
  // below the lowest is always exact, so the first such byte is found.
  void PlainBytes() {
    if constexpr (std::endian::native != std::endian::little) return;
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    while (Left() >= 8) {
      uint64_t w;
      std::memcpy(&w, p_, 8);
      const uint64_t quote = w ^ 0x2222222222222222ULL;
      const uint64_t backslash = w ^ 0x5C5C5C5C5C5C5C5CULL;
      const uint64_t flags = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                              (w - 0x2020202020202020ULL) | w) &
                             kHigh;
      if (flags != 0) {
        p_ += std::countr_zero(flags) / 8;
        return;
      }
      p_ += 8;
    }
  }

  // At '"': the content; escapes resolved into storage the walk owns.
  bool String(std::string_view& out) {
    ++p_;
    const char* start = p_;
    std::string* resolved = nullptr;
    const char* copied = start;  // bytes before this are in `resolved`
    for (;;) {
      PlainBytes();
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!Utf8()) return false;
        continue;
      }
      if (c != '\\') {
        ++p_;
        continue;
      }
      if (resolved == nullptr) resolved = &decoded_.emplace_back();
      resolved->append(copied, p_);
      ++p_;
      if (p_ == end_) return false;
      switch (*p_) {
        case '"': *resolved += '"'; break;
        case '\\': *resolved += '\\'; break;
        case '/': *resolved += '/'; break;
        case 'b': *resolved += '\b'; break;
        case 'f': *resolved += '\f'; break;
        case 'n': *resolved += '\n'; break;
        case 'r': *resolved += '\r'; break;
        case 't': *resolved += '\t'; break;
        case 'u': {
          long cp = CodeUnit();
          if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!At('\\')) return false;
            ++p_;
            const long low = CodeUnit();
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(*resolved, cp);
          copied = p_;
          continue;
        }
        default:
          return false;
      }
      ++p_;
      copied = p_;
    }
    if (resolved == nullptr) {
      out = std::string_view(start, static_cast<size_t>(p_ - start));
    } else {
      resolved->append(copied, p_);
      out = *resolved;
    }
    ++p_;
    return true;
  }

  const char* p_;
  const char* end_;
  std::deque<std::string>& decoded_;
  std::vector<bool> open_;
};

}  // namespace

struct SnapshotWalk::Impl {
  NumberForm numbers = NumberForm::kReencoded;
  std::deque<std::string> decoded;  // strings with escapes, resolved
  std::vector<Snapshot> snapshots;
  std::vector<Stream> streams;
  std::vector<Record> records;
  std::vector<Row> rows;

  // An array envelope's value text of a name: the list of its rows' values,
  // as JSON text, without its brackets (and without the quotes of a lone
  // string). Returns whether a row of the name was there.
  bool ArrayValueText(const Record& record, std::string_view name, std::string& scratch,
                      std::string_view& text) const {
    const Value* first = nullptr;
    size_t matches = 0;
    std::string joined;
    for (uint32_t i = record.rows_begin; i < record.rows_end; ++i) {
      const Row& row = rows[i];
      if (!IsString(row.topic, name)) continue;
      if (matches == 0) first = &row.value;
      if (matches > 0) joined += ',';
      joined += row.value.kind == Value::Kind::kNumber ? std::string(ScalarText(row.value, numbers, scratch))
                                                       : DumpText(row.value);
      ++matches;
    }
    if (matches == 0) {
      text = {};
      return false;
    }
    if (matches == 1) {
      text = ScalarText(*first, numbers, scratch);
      return true;
    }
    scratch = std::move(joined);
    if (scratch.size() >= 2 && scratch.front() == '"' && scratch.back() == '"') {
      scratch = scratch.substr(1, scratch.size() - 2);
    }
    text = scratch;
    return true;
  }

  // Visits the values of one stream object; returns whether the name was found.
  bool VisitStream(const Stream& stream, std::string_view name, RecordLayout layout,
                   const ValueVisitor& visit, std::string& scratch) const {
    if (layout == RecordLayout::kPlain && stream.topics < 2 &&
        (stream.topics == 0 || stream.topic != name)) {
      return false;
    }
    // In a stream of the one name every string "Topic" is that name.
    const bool one_name = stream.topics == 1;
    bool found = false;
    for (uint32_t i = stream.begin; i < stream.end; ++i) {
      const Record& record = records[i];
      if (layout == RecordLayout::kPlain) {
        if (one_name ? record.own.topic.kind != Value::Kind::kString
                     : !IsString(record.own.topic, name)) {
          continue;
        }
        visit(ScalarText(record.own.value, numbers, scratch), true);
        found = true;
      } else {
        if (record.rows == Record::Rows::kNone) continue;
        std::string_view text;
        const bool matched =
            record.rows == Record::Rows::kList && ArrayValueText(record, name, scratch, text);
        visit(text, matched);
        found = found || matched;
      }
    }
    return found;
  }

  std::string FirstIdentifier(const Stream& stream, std::string_view name,
                              RecordLayout layout) const {
    std::string scratch;
    for (uint32_t i = stream.begin; i < stream.end; ++i) {
      const Record& record = records[i];
      std::string_view id;
      if (layout == RecordLayout::kPlain) {
        id = ScalarText(record.own.identifier, numbers, scratch);
      } else if (record.rows == Record::Rows::kList) {
        for (uint32_t r = record.rows_begin; r < record.rows_end; ++r) {
          if (IsString(rows[r].topic, name)) {
            id = ScalarText(rows[r].identifier, numbers, scratch);
            break;
          }
        }
        if (id.empty()) id = ScalarText(record.own.identifier, numbers, scratch);
      }
      if (!id.empty()) return std::string(id);
    }
    return {};
  }
};

SnapshotWalk::SnapshotWalk(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SnapshotWalk::SnapshotWalk(SnapshotWalk&&) noexcept = default;
SnapshotWalk& SnapshotWalk::operator=(SnapshotWalk&&) noexcept = default;
SnapshotWalk::~SnapshotWalk() = default;

algoutils::Result<SnapshotWalk> SnapshotWalk::Parse(std::string_view envelope, NumberForm numbers) {
  auto impl = std::make_unique<Impl>();
  impl->numbers = numbers;
  Scanner scan(envelope, impl->decoded);
  // The scan, like the JSON library's parser, would end at a zero byte and
  // leave what follows unread; no JSON text holds one.
  if (envelope.find('\0') != std::string_view::npos || !scan.Envelope()) {
    return algoutils::Error{algoutils::BadRequestErrc::kInvalidValue, "not a JSON object"};
  }
  scan.OrderSnapshots();
  impl->snapshots = std::move(scan.snapshots);
  impl->streams = std::move(scan.streams);
  impl->records = std::move(scan.records);
  impl->rows = std::move(scan.rows);
  return SnapshotWalk(std::move(impl));
}

void SnapshotWalk::ForEachValue(std::string_view name, RecordLayout layout,
                                const ValueVisitor& visit) const {
  std::string scratch;
  for (const Snapshot& snapshot : impl_->snapshots) {
    for (uint32_t s = snapshot.begin; s < snapshot.end; ++s) {
      impl_->VisitStream(impl_->streams[s], name, layout, visit, scratch);
    }
  }
}

void SnapshotWalk::ForEachFirstFound(std::string_view name, RecordLayout layout,
                                     const ValueVisitor& visit, std::string* identifier) const {
  std::string scratch;
  for (const Snapshot& snapshot : impl_->snapshots) {
    for (uint32_t s = snapshot.begin; s < snapshot.end; ++s) {
      const Stream& stream = impl_->streams[s];
      if (identifier != nullptr && identifier->empty()) {
        *identifier = impl_->FirstIdentifier(stream, name, layout);
      }
      if (impl_->VisitStream(stream, name, layout, visit, scratch)) break;
    }
  }
}

}  // namespace datasets
