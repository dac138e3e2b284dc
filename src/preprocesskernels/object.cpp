/*
 * Walks the text of one envelope object from left to right with a single position and adds each
 * record to a window piece as soon as it is read. ScanPiece drives the scanner: Element finds the
 * topic details, Details the list of records, Record the fields wanted, and Skip checks the other
 * values without keeping them. When a value cannot be read, the false result travels up and ends
 * the whole scan, so a caller gets either the full piece or nothing.
 */
#include "preprocesskernels/object.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "algoutils/utf8.h"

namespace preprocesskernels {

namespace {

// Deeper values go to the JSON library, which has no depth limit.
constexpr int kMaxDepth = 64;

// `at_` only moves forward and never passes the end of `text_`, which keeps the substr call in
// Word in range. Strings handed out are views into `text_`, so the text must outlive them.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // The envelope object: {"StreamTopicDetails":{..."TopicReads":[records]...}}.
  bool Element(WindowPiece& piece, const PieceStreams& streams) {
    Blank();
    bool seen = false;
    if (!Object([&](std::string_view key) {
          if (key != "StreamTopicDetails") return Skip(1);
          if (seen) return false;  // the last of repeated keys would win
          seen = true;
          return Peek('{') ? Details(piece, streams) : Skip(1);
        })) {
      return false;
    }
    Blank();
    return at_ == text_.size();
  }

 private:
  bool Peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

  void Blank() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  bool Take(char c) {
    Blank();
    if (!Peek(c)) return false;
    ++at_;
    return true;
  }

  // open item,item... close; `item` reads one.
  template <class Item>
  bool Sequence(char open, char close, Item&& item) {
    if (!Take(open)) return false;
    Blank();
    if (Peek(close)) {
      ++at_;
      return true;
    }
    // After a comma the loop wants another item, so [1,] fails: no item starts with the closing
    // bracket.
    while (true) {
      Blank();
      if (!item()) return false;
      Blank();
      if (Peek(',')) {
        ++at_;
        continue;
      }
      return Take(close);
    }
  }

  // {"key":value,...}; `member` reads the value after the key's ":".
  template <class Member>
  bool Object(Member&& member) {
    return Sequence('{', '}', [&] {
      std::string_view key;
      if (!String(key) || !Take(':')) return false;
      Blank();
      return member(key);
    });
  }

  // [value,...]; `item` reads each value.
  template <class Item>
  bool List(Item&& item) {
    return Sequence('[', ']', item);
  }

  bool Details(WindowPiece& piece, const PieceStreams& streams) {
    bool seen = false;
    return Object([&](std::string_view key) {
      if (key != "TopicReads") return Skip(2);
      // Records of the first list are already in the piece and cannot be taken back, so a repeated
      // key gives up.
      if (seen) return false;
      seen = true;
      return Peek('[') ? Records(piece, streams) : Skip(2);
    });
  }

  bool Records(WindowPiece& piece, const PieceStreams& streams) {
    return List([&] {
      // Entries that are not objects are checked and passed over; they add no record.
      if (!Peek('{')) return Skip(3);
      RecordFields record;
      if (!Record(record)) return false;
      AddToPiece(piece, streams, record);
      return true;
    });
  }

  bool Record(RecordFields& record) {
    return Object([&](std::string_view key) {
      std::optional<FieldValue>* field = key == "Topic"             ? &record.topic
                                         : key == "hyperprediction" ? &record.hyperprediction
                                         : key == "Unixtime"        ? &record.unixtime
                                         : key == "TimeStamp"       ? &record.timestamp
                                         : key == "Identifier"      ? &record.identifier
                                                                    : nullptr;
      if (field == nullptr) return Skip(4);
      FieldValue value;
      // A list or object in one of these five fields fails the scan, while in other fields Skip
      // lets it pass.
      if (!Scalar(value)) return false;
      *field = value;  // a repeated key: the last one wins, as in the document
      return true;
    });
  }

  // A string without escapes, its UTF-8 well formed.
  bool String(std::string_view& out) {
    if (!Peek('"')) return false;
    const size_t start = ++at_;
    bool ascii = true;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') break;
      // Escapes are refused so that the result can be a plain view of the text; this holds for
      // keys and skipped strings too.
      if (c == '\\' || c < 0x20) return false;
      if (c >= 0x80) ascii = false;
      ++at_;
    }
    if (at_ == text_.size()) return false;
    out = text_.substr(start, at_ - start);
    ++at_;
    if (ascii) return true;
    uint32_t cp = 0;
    for (size_t i = 0; i < out.size();) {
      const size_t n = algoutils::DecodeUtf8(out, i, cp);
      if (n == 0) return false;
      i += n;
    }
    return true;
  }

  // Does not look at what follows: in `truex` the word is taken, and the x then fails where a
  // comma or closing bracket is due.
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, read as the JSON library
  // reads it: whole numbers as 64-bit integers while they fit, else doubles.
  bool Number(FieldValue& out) {
    const size_t start = at_;
    auto digits = [&] {
      const size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - from;
    };
    const bool negative = Peek('-');
    if (negative) ++at_;
    if (Peek('0')) {
      // A leading zero ends the integer part, so in 012 the 1 is left over and the enclosing list
      // or object fails on it.
      ++at_;
    } else if (digits() == 0) {
      return false;
    }
    bool whole = true;
    if (Peek('.')) {
      ++at_;
      whole = false;
      if (digits() == 0) return false;
    }
    if (Peek('e') || Peek('E')) {
      ++at_;
      whole = false;
      if (Peek('+') || Peek('-')) ++at_;
      if (digits() == 0) return false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    // A whole number that does not fit falls through to the double below: 18446744073709551615
    // stays unsigned, 18446744073709551616 becomes a double.
    if (whole && negative) {
      auto r = std::from_chars(first, last, out.integer);
      if (r.ec == std::errc() && r.ptr == last) {
        out.kind = FieldValue::Kind::kInteger;
        return true;
      }
    } else if (whole) {
      auto r = std::from_chars(first, last, out.whole);
      if (r.ec == std::errc() && r.ptr == last) {
        out.kind = FieldValue::Kind::kUnsigned;
        return true;
      }
    }
    // Overflow and underflow are left to the library's own rules.
    auto r = std::from_chars(first, last, out.number);
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(out.number)) return false;
    out.kind = FieldValue::Kind::kFloat;
    return true;
  }

  bool Scalar(FieldValue& out) {
    // Static, because the field keeps only a pointer to the value.
    static const nlohmann::json kTrue = true, kFalse = false;
    if (Peek('"')) {
      out.kind = FieldValue::Kind::kString;
      return String(out.string);
    }
    if (Word("true")) {
      out.kind = FieldValue::Kind::kOther;
      out.other = &kTrue;
      return true;
    }
    if (Word("false")) {
      out.kind = FieldValue::Kind::kOther;
      out.other = &kFalse;
      return true;
    }
    // Leaves `out` as it was constructed, so a null field counts as present but holds a default
    // FieldValue.
    if (Word("null")) return true;
    return Number(out);  // lists and objects fail here
  }

  // Any value, checked and passed over.
  bool Skip(int depth) {
    // `depth` counts the lists and objects around the value: callers start at 1 for members of the
    // envelope and at 4 for members of a record, and a value inside 65 of them gives up.
    if (depth > kMaxDepth) return false;
    Blank();
    if (Peek('{')) return Object([&](std::string_view) { return Skip(depth + 1); });
    if (Peek('[')) return List([&] { return Skip(depth + 1); });
    FieldValue ignored;
    return Scalar(ignored);
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<WindowPiece> ScanPiece(std::string_view element, const PieceStreams& streams) {
  // Filled while scanning, so after a failure it may hold some records and is dropped.
  WindowPiece piece = streams.Empty();
  Scanner scanner(element);
  if (!scanner.Element(piece, streams)) return std::nullopt;
  return piece;
}

}  // namespace preprocesskernels
