#include "kafkaconsumer/sortjson.h"

#include "algoutils/json.h"
#include "algoutils/jsonfile.h"
#include "algoutils/utf8.h"
#include "kafkaconsumer/wordscan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

namespace kafkaconsumer {

// A strict JSON reader that writes each value again in canonical form while
// it reads, so numbers keep their exact text. It writes straight into the
// output and puts an object's members in order only when they came out of
// order; the members and decoded names of the objects being read live in
// buffers it keeps from one value to the next, so a record costs no
// allocation once the buffers have grown.
class JsonCanonicaliser {
 public:
  // Starts reading `text`.
  void Reset(std::string_view text) {
    s_ = text;
    pos_ = 0;
  }

  // Reads one value at the current position, appending it to out; false on
  // bad input (out then holds part of it).
  bool Read(std::string& out) {
    unixtime = {};
    members_.clear();
    keys_.clear();
    return Value(out, 0);
  }

  void SkipSpace() {
    // Compact text has none: one comparison says so.
    while (pos_ < s_.size() && static_cast<unsigned char>(s_[pos_]) <= ' ' &&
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

  // The number text of the last top-level "Unixtime" member of the value
  // read, empty when it has none or its value is not a number.
  std::string_view unixtime;

 private:
  // One member of an object being read: its name (in the input, or decoded
  // in keys_) and its text in the output ("name":value), or, for an object
  // written from its text as it stands, its value's text in the input.
  struct Member {
    size_t key_at;
    size_t key_size;
    bool decoded;
    size_t at;
    size_t size;
    uint64_t prefix;  // the name's first eight bytes, for quick comparisons
  };

  // The first eight bytes of a name as a number that orders as the bytes do.
  static uint64_t PrefixOf(std::string_view key) {
    if (key.size() >= 8 && std::endian::native == std::endian::little) {
      return __builtin_bswap64(wordscan::Load(key.data()));
    }
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return v;
  }
  // The names' order (bytes as unsigned, as std::string orders them).
  int Compare(const Member& a, const Member& b) const {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    if (a.key_size <= 8 && b.key_size <= 8) {
      return a.key_size == b.key_size ? 0 : (a.key_size < b.key_size ? -1 : 1);
    }
    return KeyOf(a).compare(KeyOf(b));
  }

  bool Value(std::string& out, int depth) {
    if (depth > algoutils::kMaxJsonNesting) return false;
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
      text_.clear();
      if (!String(text_)) return false;
      out += algoutils::EncodeJsonStringLiteral(text_);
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

  std::string_view KeyOf(const Member& m) const {
    return m.decoded ? std::string_view(keys_).substr(m.key_at, m.key_size) : s_.substr(m.key_at, m.key_size);
  }

  bool Object(std::string& out, int depth) {
    // A record's object, whose members all read as they stand, is written
    // once from its text in name order; any other is read again below.
    if (depth == 0) {
      const size_t start = pos_;
      if (ObjectAsItStands(out)) return true;
      pos_ = start;
      members_.clear();
      unixtime = {};
    }
    ++pos_;  // '{'
    const size_t open = out.size();
    out += '{';
    if (Consume('}')) {
      out += '}';
      return true;
    }
    const size_t base = members_.size();
    const size_t keys_base = keys_.size();
    bool ordered = true;  // names strictly ascending so far: nothing to move
    while (true) {
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return false;
      if (members_.size() > base) out += ',';
      Member m{0, 0, false, out.size(), 0, 0};
      if (size_t end = CleanLiteralEnd(); end != 0) {
        m.key_at = pos_ + 1;
        m.key_size = end - pos_ - 2;
        out.append(s_.data() + pos_, end - pos_);
        pos_ = end;
      } else {
        m.decoded = true;
        m.key_at = keys_.size();
        if (!String(keys_)) return false;
        m.key_size = keys_.size() - m.key_at;
        out += algoutils::EncodeJsonStringLiteral(KeyOf(m));
      }
      m.prefix = PrefixOf(KeyOf(m));
      if (!Consume(':')) return false;
      out += ':';
      SkipSpace();
      const size_t value_start = pos_;
      if (!Value(out, depth + 1)) return false;
      m.size = out.size() - m.at;
      static const uint64_t kUnixtime = PrefixOf("Unixtime");
      if (depth == 0 && m.prefix == kUnixtime && m.key_size == 8) {
        const char first = s_[value_start];
        const bool number = first == '-' || (first >= '0' && first <= '9');
        unixtime = number ? s_.substr(value_start, pos_ - value_start) : std::string_view();
      }
      if (members_.size() > base && Compare(members_.back(), m) >= 0) ordered = false;
      members_.push_back(m);
      if (Consume(',')) continue;
      if (Consume('}')) break;
      return false;
    }
    if (!ordered) Reorder(out, open, base);
    out += '}';
    members_.resize(base);
    keys_.resize(keys_base);
    return true;
  }

  // The object at pos_ written in canonical form from its text, when each
  // member's name is a plain literal and each value reads as it stands (see
  // AsItStands): the members' texts are put in name order (the last of
  // equal names winning) and copied once, with no white space. False, with
  // nothing written and pos_ anywhere, otherwise.
  bool ObjectAsItStands(std::string& out) {
    const size_t open = pos_++;  // '{'
    members_.clear();
    if (Consume('}')) {
      out += "{}";
      return true;
    }
    bool ordered = true;
    size_t canonical = 1;  // the canonical form's size: "{", each member and "," or "}"
    while (true) {
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return false;
      const size_t key_end = CleanLiteralEnd();
      if (key_end == 0) return false;
      Member m{pos_ + 1, key_end - pos_ - 2, false, 0, 0, 0};
      m.prefix = PrefixOf(KeyOf(m));
      pos_ = key_end;
      if (!Consume(':')) return false;
      SkipSpace();
      m.at = pos_;
      if (!AsItStands(1)) return false;
      m.size = pos_ - m.at;
      static const uint64_t kUnixtime = PrefixOf("Unixtime");
      if (m.prefix == kUnixtime && m.key_size == 8) {
        const char first = s_[m.at];
        const bool number = first == '-' || (first >= '0' && first <= '9');
        unixtime = number ? s_.substr(m.at, m.size) : std::string_view();
      }
      if (!members_.empty() && Compare(members_.back(), m) >= 0) ordered = false;
      members_.push_back(m);
      canonical += m.key_size + 2 + 1 + m.size + 1;
      if (Consume(',')) continue;
      if (Consume('}')) break;
      return false;
    }
    if (ordered && pos_ - open == canonical) {
      // No white space either: the text is its canonical form.
      out.append(s_.data() + open, pos_ - open);
      return true;
    }
    out += '{';
    WriteInNameOrder(out, 0, [&](const Member& m) {
      out.append(s_.data() + m.key_at - 1, m.key_size + 2);
      out += ':';
      out.append(s_.data() + m.at, m.size);
    });
    out += '}';
    return true;
  }

  // Reads the value at pos_ when its canonical form is its text as it stands
  // (no white space, plain literals, objects with names strictly ascending):
  // true past it; false otherwise.
  bool AsItStands(int depth) {
    if (depth > algoutils::kMaxJsonNesting || pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    if (c == '"') {
      const size_t end = CleanLiteralEnd();
      if (end == 0) return false;
      pos_ = end;
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return NumberEnd();
    if (c == '[') {
      ++pos_;
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      while (true) {
        if (!AsItStands(depth + 1) || pos_ >= s_.size()) return false;
        const char next = s_[pos_++];
        if (next == ']') return true;
        if (next != ',') return false;
      }
    }
    if (c == '{') {
      ++pos_;
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      std::string_view last;
      bool first = true;
      while (true) {
        if (pos_ >= s_.size() || s_[pos_] != '"') return false;
        const size_t end = CleanLiteralEnd();
        if (end == 0) return false;
        const std::string_view key = s_.substr(pos_ + 1, end - pos_ - 2);
        if (!first && !(last < key)) return false;
        first = false;
        last = key;
        pos_ = end;
        if (pos_ >= s_.size() || s_[pos_] != ':') return false;
        ++pos_;
        if (!AsItStands(depth + 1) || pos_ >= s_.size()) return false;
        const char next = s_[pos_++];
        if (next == '}') return true;
        if (next != ',') return false;
      }
    }
    for (std::string_view lit : {"true", "false", "null"}) {
      if (s_.substr(pos_, lit.size()) == lit) {
        pos_ += lit.size();
        return true;
      }
    }
    return false;
  }

  // Writes the members from `base` on with `write`, in name order and
  // joined by ",", the last of equal names only.
  template <class WriteMember>
  void WriteInNameOrder(std::string& out, size_t base, const WriteMember& write) {
    const size_t n = members_.size() - base;
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), base);
    auto before = [this](size_t a, size_t b) { return Compare(members_[a], members_[b]) < 0; };
    if (n <= 32) {
      // A record's few members: an insertion sort, stable and without the
      // buffer std::stable_sort allocates.
      for (size_t i = 1; i < n; ++i) {
        const size_t moving = order_[i];
        size_t j = i;
        for (; j > 0 && before(moving, order_[j - 1]); --j) order_[j] = order_[j - 1];
        order_[j] = moving;
      }
    } else {
      std::stable_sort(order_.begin(), order_.end(), before);
    }
    bool first = true;
    for (size_t i = 0; i < n; ++i) {
      const Member& m = members_[order_[i]];
      if (i + 1 < n && Compare(members_[order_[i + 1]], m) == 0) continue;
      if (!first) out += ',';
      first = false;
      write(m);
    }
  }

  // Puts the members of the object opened at out[open] in lexical name
  // order, the last of equal names winning.
  void Reorder(std::string& out, size_t open, size_t base) {
    const size_t body = open + 1;
    moved_.assign(out, body, std::string::npos);
    out.resize(body);
    WriteInNameOrder(out, base, [&](const Member& m) { out.append(moved_, m.at - body, m.size); });
  }

  // The position after a string literal at pos_ that needs no change: only
  // printable ASCII other than the backslash and <, > and &. 0 otherwise.
  size_t CleanLiteralEnd() const {
    const size_t i = wordscan::FirstStop<true>(s_.data(), pos_ + 1, s_.size());
    return i < s_.size() && s_[i] == '"' ? i + 1 : 0;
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

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  bool Number(std::string& out) {
    const size_t start = pos_;
    if (!NumberEnd()) return false;
    out += s_.substr(start, pos_ - start);
    return true;
  }

  // Reads a number's text at pos_; false when it is not one.
  bool NumberEnd() {
    if (s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size()) return false;
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    } else {
      return false;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      size_t digits = pos_;
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
      if (pos_ == digits) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      size_t digits = pos_;
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
      if (pos_ == digits) return false;
    }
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

  // Decodes a JSON string onto out (the raw bytes of unescaped text kept as
  // they are).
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
          algoutils::AppendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::vector<Member> members_;  // the members of the objects being read, innermost last
  std::string keys_;             // their names that needed decoding
  std::vector<size_t> order_;
  std::string moved_;
  std::string text_;
};

namespace {

// The "Unixtime" key: an exact integer where it is one (long double holds
// every 64-bit integer exactly), else the number's value; 0 when missing.
long double KeyOf(std::string_view raw) {
  if (raw.empty()) return 0;
  const bool negative = raw.front() == '-';
  const std::string_view digits = raw.substr(negative ? 1 : 0);
  // Up to 19 digits fit a 64-bit integer: nanosecond times are read exactly
  // without the general conversion.
  if (!digits.empty() && digits.size() <= 19 &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long long v = 0;
    for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
    const long double value = static_cast<long double>(v);
    return negative ? -value : value;
  }
  return std::strtold(std::string(raw).c_str(), nullptr);
}

bool NeedsSorting(std::string_view text) {
  return text.find("Unixtime") != std::string_view::npos || text.find("Topic") != std::string_view::npos;
}

// The heap's order: the oldest record (smallest key, then earliest) on top.
bool Newer(long double a_key, size_t a_arrival, long double b_key, size_t b_arrival) {
  return a_key != b_key ? a_key > b_key : a_arrival > b_arrival;
}

}  // namespace

NewestRecords::NewestRecords(int maxitems)
    : maxitems_(maxitems > 0 ? static_cast<size_t>(maxitems) : 0),
      moved_([this](size_t slot, const RecordStore::Ref& now) { entries_[slot].ref = now; }),
      reader_(std::make_unique<JsonCanonicaliser>()) {}

NewestRecords::~NewestRecords() = default;

size_t NewestRecords::held() const { return sorting_ ? newest_.size() : arrivals_; }

auto NewestRecords::HeapOrder() const {
  return [this](size_t a, size_t b) {
    const Entry& x = entries_[a];
    const Entry& y = entries_[b];
    return Newer(x.key, x.arrival, y.key, y.arrival);
  };
}

void NewestRecords::Keep(std::string_view unixtime, std::string_view text, bool written, bool tailed) {
  const long double key = KeyOf(unixtime);
  const size_t arrival = arrivals_++;
  size_t slot = 0;
  if (newest_.size() < maxitems_) {
    if (rising_ && !newest_.empty() && key < entries_[newest_.back()].key) Heapify();
    slot = entries_.size();
    entries_.push_back(Entry{key, arrival, {}, written, tailed});
  } else {
    if (rising_) {
      // A later arrival is newer than any kept record of the same time.
      const size_t oldest = newest_[first_];
      if (key < entries_[oldest].key) return;
      const size_t last = newest_[(first_ + newest_.size() - 1) % newest_.size()];
      if (key >= entries_[last].key) {
        // Still in order: the newest takes the oldest's slot and place, and
        // the ring turns by one.
        Drop(entries_[oldest]);
        entries_[oldest] = Entry{key, arrival, {}, written, tailed};
        Place(oldest, text);
        first_ = (first_ + 1) % newest_.size();
        return;
      }
      Heapify();
    }
    if (key < entries_[newest_.front()].key) return;
    std::pop_heap(newest_.begin(), newest_.end(), HeapOrder());
    slot = newest_.back();
    newest_.pop_back();
    Entry& dropped = entries_[slot];
    Drop(dropped);
    dropped = Entry{key, arrival, {}, written, tailed};
  }
  Place(slot, text);
  newest_.push_back(slot);
  if (!rising_) std::push_heap(newest_.begin(), newest_.end(), HeapOrder());
}

void NewestRecords::Heapify() {
  rising_ = false;
  first_ = 0;
  std::make_heap(newest_.begin(), newest_.end(), HeapOrder());
}

void NewestRecords::Place(size_t slot, std::string_view text) {
  entries_[slot].ref = store_.Add(text, slot, moved_);
  if (entries_[slot].tailed) ++tailed_;
}

void NewestRecords::Drop(const Entry& entry) {
  store_.Drop(entry.ref);
  if (entry.tailed) --tailed_;
}

void NewestRecords::StartSorting() {
  sorting_ = true;
  const std::string held = std::move(unsorted_);
  const std::vector<size_t> ends = std::move(unsorted_ends_);
  unsorted_ = std::string();
  unsorted_ends_.clear();
  arrivals_ = 0;
  size_t start = 0;
  for (size_t end : ends) {
    Sort(std::string_view(held).substr(start, end - start));
    start = end + 1;  // after the ","
  }
}

void NewestRecords::Sort(std::string_view record) {
  reader_->Reset(record);
  scratch_.clear();
  if (reader_->Read(scratch_) && reader_->AtEnd()) {
    Keep(reader_->unixtime, scratch_, true);
    return;
  }
  Keep({}, record, true);
}

bool NewestRecords::HeldUnsorted(std::string_view record) {
  if (sorting_) return false;
  if (maxitems_ == 0 || !NeedsSorting(record)) {
    unsorted_ += record;
    unsorted_ends_.push_back(unsorted_.size());
    unsorted_ += ',';
    ++arrivals_;
    return true;
  }
  StartSorting();
  return false;
}

void NewestRecords::Add(std::string_view record) {
  if (!HeldUnsorted(record)) Sort(record);
}

void NewestRecords::AddChecked(std::string_view record, std::string_view unixtime, size_t tail) {
  if (HeldUnsorted(record)) return;
  if (tail > 0 && tail < record.size()) {
    const std::string_view last = record.substr(tail);
    if (tail_.empty()) tail_.assign(last);
    if (last == tail_) return Keep(unixtime, record.substr(0, tail), false, true);
  }
  Keep(unixtime, record, false);
}

std::string NewestRecords::Take(const std::function<bool(std::string&)>& handover, size_t piece) {
  std::string out;
  if (!sorting_) {
    out.swap(unsorted_);
    unsorted_ends_.clear();
  } else {
    if (rising_) {
      // Already in order from the oldest on.
      std::rotate(newest_.begin(), newest_.begin() + static_cast<std::ptrdiff_t>(first_), newest_.end());
    } else {
      // Oldest first: the heap's order reversed.
      std::sort(newest_.begin(), newest_.end(), [order = HeapOrder()](size_t a, size_t b) { return order(b, a); });
    }
    // Handing over, the records are written into `out` and go in pieces of
    // their own, each sized to its records and at most `piece` bytes unless
    // one record is larger: a piece may be held a while, and the room a
    // buffer keeps for what may come would be held with it.
    out.reserve(handover ? piece + piece / 2 : store_.live() + newest_.size());
    size_t whole = 0;  // the end of the records that fit in a piece
    bool more = true;
    auto hand = [&](size_t end) {
      std::string records(out.data(), end);
      out.erase(0, end);
      whole = out.size();
      more = handover(records);
    };
    for (size_t slot : newest_) {
      if (!more) break;
      const Entry& e = entries_[slot];
      std::string_view text = store_.Text(e.ref);
      if (e.tailed) {
        scratch_.assign(text);
        scratch_ += tail_;
        text = scratch_;
      }
      if (e.written) {
        out += text;
      } else {
        // Checked when added: it reads as one value.
        const size_t mark = out.size();
        reader_->Reset(text);
        if (!reader_->Read(out) || !reader_->AtEnd()) {
          out.resize(mark);
          out += text;
        }
      }
      out += ',';
      // Written out: its chunk goes back once none of its records is left.
      Drop(e);
      if (!handover || out.size() < piece) {
        whole = out.size();
        continue;
      }
      // The records before this one make a piece; one alone past the piece
      // goes alone.
      hand(out.size() == piece || whole == 0 ? out.size() : whole);
      if (more && out.size() >= piece) hand(out.size());
    }
    if (!more) out.clear();
    if (handover) out.shrink_to_fit();
    newest_.clear();
    entries_.clear();
    store_.Clear();
    tail_.clear();
    tailed_ = 0;
  }
  sorting_ = false;
  arrivals_ = 0;
  rising_ = true;
  first_ = 0;
  return out;
}

std::string CanonicalJson(std::string_view text) {
  JsonCanonicaliser reader;
  reader.Reset(text);
  std::string out;
  if (!reader.Read(out) || !reader.AtEnd()) return "";
  return out;
}

std::string SortJsonarray(const std::string& jsonb, int maxitems) {
  if (jsonb.empty() || maxitems <= 0 || !NeedsSorting(jsonb)) return jsonb;
  NewestRecords newest(maxitems);
  newest.sorting_ = true;
  JsonCanonicaliser& reader = *newest.reader_;
  reader.Reset(std::string_view(jsonb.data(), jsonb.size() - 1));  // without the last ","
  if (!reader.AtEnd()) {
    while (true) {
      newest.scratch_.clear();
      if (!reader.Read(newest.scratch_)) return jsonb;
      newest.Keep(reader.unixtime, newest.scratch_, true);
      if (reader.Consume(',')) continue;
      if (reader.AtEnd()) break;
      return jsonb;
    }
  }
  return newest.Take();
}

}  // namespace kafkaconsumer
