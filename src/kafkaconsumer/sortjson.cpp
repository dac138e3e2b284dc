#include "kafkaconsumer/sortjson.h"

#include "algoutils/jsonfile.h"
#include "algoutils/utf8.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kafkaconsumer {

namespace {

// A strict JSON reader that writes each value again in canonical form while
// it reads, so numbers keep their exact text.
class Canonicaliser {
 public:
  explicit Canonicaliser(std::string_view text) : s_(text) {}

  // Reads one value at the current position into out; false on bad input.
  bool Value(std::string& out, int depth = 0) {
    if (depth > 512) return false;
    SkipSpace();
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    if (c == '{') return Object(out, depth);
    if (c == '[') return Array(out, depth);
    if (c == '"') {
      // The common literal (printable ASCII, nothing to escape) is copied as
      // it stands; the others are decoded and written again.
      if (size_t end = CleanLiteralEnd(); end != 0) {
        out.append(s_.data() + pos_, end - pos_);
        pos_ = end;
        return true;
      }
      std::string decoded;
      if (!String(decoded)) return false;
      Quote(decoded, out);
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return Number(out);
    for (std::string_view lit : {"true", "false", "null"}) {
      if (s_.substr(pos_, lit.size()) == lit) {
        out += lit;
        pos_ += lit.size();
        return true;
      }
    }
    return false;
  }

  void SkipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool AtEnd() {
    SkipSpace();
    return pos_ == s_.size();
  }
  bool Consume(char c) {
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  size_t pos() const { return pos_; }

  // The raw number text of the last top-level "Unixtime" member read by
  // Object at depth 0.
  std::optional<std::string> unixtime;

 private:
  bool Object(std::string& out, int depth) {
    ++pos_;  // '{'
    SkipSpace();
    if (Consume('}')) {
      out += "{}";
      return true;
    }
    // Values are written one after another into `values`; the members are
    // then put in lexical key order, the last of equal keys winning.
    struct Member {
      std::string key;
      bool clean;
      size_t at;
      size_t size;
    };
    std::vector<Member> members;
    std::string values;
    while (true) {
      SkipSpace();
      std::string key;
      bool clean = false;
      if (pos_ >= s_.size() || s_[pos_] != '"' || !Key(key, clean)) return false;
      if (!Consume(':')) return false;
      SkipSpace();
      size_t value_start = pos_;
      size_t at = values.size();
      if (!Value(values, depth + 1)) return false;
      if (depth == 0 && key == "Unixtime") {
        char first = s_[value_start];
        if (first == '-' || (first >= '0' && first <= '9')) {
          unixtime = std::string(s_.substr(value_start, pos_ - value_start));
        } else {
          unixtime.reset();
        }
      }
      members.push_back(Member{std::move(key), clean, at, values.size() - at});
      if (Consume(',')) continue;
      if (Consume('}')) break;
      return false;
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    out += '{';
    bool first = true;
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
      if (!first) out += ',';
      first = false;
      if (members[i].clean) {
        out += '"';
        out += members[i].key;
        out += "\":";
      } else {
        Quote(members[i].key, out);
        out += ':';
      }
      out.append(values, members[i].at, members[i].size);
    }
    out += '}';
    return true;
  }

  // The position after a string literal at pos_ that needs no change: only
  // printable ASCII other than the backslash and <, > and &. 0 otherwise.
  size_t CleanLiteralEnd() const {
    static const auto kStops = [] {
      std::array<bool, 256> stops{};
      for (size_t c = 0; c < stops.size(); ++c) {
        stops[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' ||
                   c == '&';
      }
      return stops;
    }();
    size_t i = pos_ + 1;
    while (i < s_.size() && !kStops[static_cast<unsigned char>(s_[i])]) ++i;
    return i < s_.size() && s_[i] == '"' ? i + 1 : 0;
  }

  // A member name, decoded; `clean` when it is written again as it stands.
  bool Key(std::string& key, bool& clean) {
    if (size_t end = CleanLiteralEnd(); end != 0) {
      key.assign(s_.data() + pos_ + 1, end - pos_ - 2);
      pos_ = end;
      clean = true;
      return true;
    }
    clean = false;
    return String(key);
  }

  bool Array(std::string& out, int depth) {
    ++pos_;  // '['
    out += '[';
    if (Consume(']')) {
      out += ']';
      return true;
    }
    bool first = true;
    while (true) {
      if (!first) out += ',';
      first = false;
      if (!Value(out, depth + 1)) return false;
      if (Consume(',')) continue;
      if (Consume(']')) break;
      return false;
    }
    out += ']';
    return true;
  }

  bool Number(std::string& out) {
    size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size()) return false;
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
      while (pos_ < s_.size() && isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    } else {
      return false;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      size_t digits = pos_;
      while (pos_ < s_.size() && isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      if (pos_ == digits) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      size_t digits = pos_;
      while (pos_ < s_.size() && isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      if (pos_ == digits) return false;
    }
    out += s_.substr(start, pos_ - start);
    return true;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool Hex4(unsigned& v) {
    if (pos_ + 4 > s_.size()) return false;
    v = 0;
    for (size_t i = 0; i < 4; ++i) {
      int h = Hex(s_[pos_ + i]);
      if (h < 0) return false;
      v = v * 16 + static_cast<unsigned>(h);
    }
    pos_ += 4;
    return true;
  }
  static void Utf8(unsigned cp, std::string& out) { algoutils::AppendUtf8(out, cp); }

  // Decodes a JSON string (the raw bytes of unescaped text kept as they are).
  bool String(std::string& out) {
    ++pos_;  // '"'
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            size_t save = pos_;
            pos_ += 2;
            unsigned low = 0;
            if (Hex4(low) && low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = save;
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          Utf8(cp, out);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // The string literal with <, > and & escaped (the one JSON string encoder).
  static void Quote(const std::string& v, std::string& out) {
    out += algoutils::EncodeJsonStringLiteral(v);
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// The "Unixtime" key: an exact integer where it is one (long double holds
// every 64-bit integer exactly), else the number's value; 0 when missing.
long double KeyOf(const std::optional<std::string>& raw) {
  if (!raw) return 0;
  return std::strtold(raw->c_str(), nullptr);
}

}  // namespace

std::string CanonicalJson(std::string_view text) {
  Canonicaliser c(text);
  std::string out;
  if (!c.Value(out) || !c.AtEnd()) return "";
  return out;
}

std::string SortJsonarray(const std::string& jsonb, int maxitems) {
  if (jsonb.empty() || maxitems <= 0) return jsonb;
  if (jsonb.find("Unixtime") == std::string::npos && jsonb.find("Topic") == std::string::npos) {
    return jsonb;
  }
  std::string_view body(jsonb.data(), jsonb.size() - 1);  // without the last ","
  Canonicaliser reader(body);
  struct Entry {
    long double key;
    size_t arrival;
    std::string text;
  };
  std::vector<Entry> entries;
  if (!reader.AtEnd()) {
    while (true) {
      std::string text;
      reader.unixtime.reset();
      if (!reader.Value(text)) return jsonb;
      entries.push_back(Entry{KeyOf(reader.unixtime), entries.size(), std::move(text)});
      if (reader.Consume(',')) continue;
      if (reader.AtEnd()) break;
      return jsonb;
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  // Every record is a message of its own offset (a read hands each offset
  // over once), so records with equal content are distinct readings and all
  // of them are kept.
  const size_t from =
      entries.size() > static_cast<size_t>(maxitems) ? entries.size() - static_cast<size_t>(maxitems) : 0;
  size_t total = 0;
  for (size_t i = from; i < entries.size(); ++i) total += entries[i].text.size() + 1;
  std::string out;
  out.reserve(total);
  for (size_t i = from; i < entries.size(); ++i) {
    out += entries[i].text;
    out += ',';
  }
  return out;
}

}  // namespace kafkaconsumer
