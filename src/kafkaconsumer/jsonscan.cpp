/*
 * Validates one JSON text by recursive descent and picks out a few facts about its outermost
 * object. ScanJson runs a Scanner whose methods share one position: each consumes what it
 * recognises and returns false at the first fault, which ends the whole scan. The result struct is
 * handed only to the outermost object, and nested values get a null pointer, so a "Topic" deeper
 * down is checked but not reported. Only texts with escapes that need decoding go through the JSON
 * library.
 */
#include "kafkaconsumer/jsonscan.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>

#include "algoutils/json.h"
#include "kafkaconsumer/wordscan.h"

namespace kafkaconsumer {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool Value(int depth, JsonScan* top) {
    // Bounds the recursion, so deeply nested brackets cannot use up the stack. The outermost value
    // has depth 0; one at depth 512 is still read, one at 513 fails the scan.
    if (depth > 512) return false;
    Space();
    if (p_ >= s_.size()) return false;
    switch (s_[p_]) {
      case '{': return Object(depth, top);
      case '[': return Array(depth);
      case '"': return String(nullptr);
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default: return Number();
    }
  }
  bool End() {
    Space();
    return p_ == s_.size();
  }

 private:
  void Space() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) {
      ++p_;
    }
  }
  bool Literal(std::string_view lit) {
    if (s_.substr(p_, lit.size()) != lit) return false;
    p_ += lit.size();
    return true;
  }
  bool Digits() {
    size_t start = p_;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    return p_ > start;
  }
  bool Number() {
    if (p_ < s_.size() && s_[p_] == '-') ++p_;
    // A leading zero stands alone: for 01 the number ends after the 0, and the caller then fails
    // on the 1, where it expects a comma, a closing bracket or the end.
    if (p_ < s_.size() && s_[p_] == '0') {
      ++p_;
    } else if (!Digits()) {
      return false;
    }
    if (p_ < s_.size() && s_[p_] == '.') {
      ++p_;
      if (!Digits()) return false;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (!Digits()) return false;
    }
    return true;
  }
  // Checks a string literal; `raw` receives its text between the quotes.
  bool String(std::string_view* raw) {
    size_t start = ++p_;
    while (p_ < s_.size()) {
      // Plain characters, the bulk of every text, many at a time.
      p_ = wordscan::FirstStop<false>(s_.data(), p_, s_.size());
      if (p_ >= s_.size()) break;
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        if (raw != nullptr) *raw = s_.substr(start, p_ - start);
        ++p_;
        return true;
      }
      // Control characters must be escaped inside a JSON string.
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!Utf8(c)) return false;
        // Utf8 has already moved past the character, so the step at the end of the loop must be
        // left out.
        continue;
      }
      if (c == '\\') {
        if (++p_ >= s_.size()) return false;
        char e = s_[p_];
        if (e == 'u') {
          for (size_t i = 1; i <= 4; ++i) {
            if (p_ + i >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[p_ + i]))) {
              return false;
            }
          }
          // Moves to the last of the four hex digits; the common step below then passes it.
          p_ += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
      ++p_;
    }
    return false;
  }
  // One multi-byte UTF-8 character starting with c; advances past it.
  bool Utf8(unsigned char c) {
    // Lead bytes 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start overlong
    // forms, so they get length 0 and are refused.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || p_ + n > s_.size()) return false;
    // Keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F, leaving 2;
    // the next bytes make it 0x82 and then 0x20AC.
    unsigned cp = c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s_[p_ + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above 0x10FFFF. Two-byte characters need no
    // test, as a lead of 0xC2 or more already gives at least 0x80.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    p_ += n;
    return true;
  }

  bool Object(int depth, JsonScan* top) {
    ++p_;
    Space();
    if (p_ < s_.size() && s_[p_] == '}') {
      ++p_;
      if (top != nullptr) top->empty_object = true;
      return true;
    }
    while (true) {
      Space();
      // Also reached after a comma, so a trailing comma as in {"a":1,} fails here.
      if (p_ >= s_.size() || s_[p_] != '"') return false;
      std::string_view key;
      if (!String(&key)) return false;
      Space();
      if (p_ >= s_.size() || s_[p_] != ':') return false;
      ++p_;
      Space();
      if (top != nullptr && key == "Topic") {
        if (p_ < s_.size() && s_[p_] == '"') {
          std::string_view raw;
          if (!String(&raw)) return false;
          top->has_topic = true;
          if (raw.find('\\') == std::string_view::npos) {
            top->topic.assign(raw);
          } else {
            // Escapes: let the library decode the literal.
            auto decoded = algoutils::ParseJson<nlohmann::json>("\"" + std::string(raw) + "\"");
            if (!decoded.ok() || !decoded->is_string()) return false;
            top->topic = decoded->get<std::string>();
          }
        } else {
          // The last "Topic" counts: a later one that is not a text wipes out what an earlier one
          // left.
          top->has_topic = false;
          top->topic.clear();
          if (!Value(depth + 1, nullptr)) return false;
        }
      } else if (top != nullptr && IsUnixtime(key)) {
        const size_t start = p_;
        if (!Value(depth + 1, nullptr)) return false;
        // Space was skipped before `start` and Value succeeded, so this character exists and
        // begins the value. Only a JSON number starts with a minus or a digit; for other values
        // the view is emptied, replacing an earlier number.
        const char first = s_[start];
        const bool number = first == '-' || (first >= '0' && first <= '9');
        top->unixtime = number ? s_.substr(start, p_ - start) : std::string_view();
      } else if (!Value(depth + 1, nullptr)) {
        return false;
      }
      Space();
      if (p_ < s_.size() && s_[p_] == ',') {
        ++p_;
        continue;
      }
      if (p_ < s_.size() && s_[p_] == '}') {
        ++p_;
        return true;
      }
      return false;
    }
  }
  // Whether a member name (its text between the quotes) reads "Unixtime".
  static bool IsUnixtime(std::string_view raw) {
    if (raw.find('\\') == std::string_view::npos) return raw == "Unixtime";
    auto decoded = algoutils::ParseJson<nlohmann::json>("\"" + std::string(raw) + "\"");
    return decoded.ok() && decoded->is_string() && decoded->get_ref<const std::string&>() == "Unixtime";
  }

  bool Array(int depth) {
    ++p_;
    Space();
    if (p_ < s_.size() && s_[p_] == ']') {
      ++p_;
      return true;
    }
    while (true) {
      // After a comma a value is required, so [1,] fails: the bracket is no start of a value.
      if (!Value(depth + 1, nullptr)) return false;
      Space();
      if (p_ < s_.size() && s_[p_] == ',') {
        ++p_;
        continue;
      }
      if (p_ < s_.size() && s_[p_] == ']') {
        ++p_;
        return true;
      }
      return false;
    }
  }

  std::string_view s_;
  size_t p_ = 0;
};

}  // namespace

JsonScan ScanJson(std::string_view text) {
  JsonScan out;
  Scanner scanner(text);
  scanner.End();  // skip leading white space
  size_t first = text.find_first_not_of(" \n\r\t");
  const bool object = first != std::string_view::npos && text[first] == '{';
  // Anything but white space after the value, as in {} {}, makes the text invalid. A fresh result
  // is returned then, so fields filled before the fault do not leak out.
  if (!scanner.Value(0, object ? &out : nullptr) || !scanner.End()) return JsonScan{};
  out.valid = true;
  out.object = object;
  if (!object) out.empty_object = false;
  return out;
}

}  // namespace kafkaconsumer
