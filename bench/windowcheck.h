#pragma once
// The check of what a window read gave: each offset of each stream's window
// once, holding the message written there, in order, and nothing else. Fed
// the stream reader's envelope ({"StreamTopicDetails":{"StreamTopic":..,
// "LastOffset":..,"TopicReads":[records]}} objects joined by ","), a bare
// record list (records each followed by ",") or kcat's lines
// ("<partition>\t<offset>\t<message>"), in pieces of any size: it keeps one
// mark per offset and the piece not yet taken apart, so that checking a read
// adds next to nothing to the reader's own memory. A reader's record is the
// message with "Offset", "Consumerid", "Generated" and "Partition" added
// before its closing brace, or (a sorted read) the same fields written anew
// in another order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/json.h"

namespace verdict {

// One stream of the read: its name in the envelope (the topic, or the
// sub-stream's name) and the offsets [first, end) of each of its partitions
// that the read may give.
struct WindowStream {
  std::string name;
  int32_t partitions = 1;
  int64_t first = 0;
  int64_t end = 0;
};

class WindowCheck {
 public:
  // `written(stream, partition, offset)`: the message the read must give for
  // that offset of the stream (an index into `streams`), or "" when the read
  // must not give it (a sub-stream's offsets hold other sub-streams' too).
  using Written = std::function<std::string(size_t stream, int32_t partition, int64_t offset)>;

  WindowCheck(std::vector<WindowStream> streams, Written written)
      : streams_(std::move(streams)), written_(std::move(written)) {
    size_t marks = 0;
    for (const WindowStream& s : streams_) {
      base_.push_back(marks);
      marks += static_cast<size_t>(s.partitions) * static_cast<size_t>(std::max<int64_t>(0, s.end - s.first));
    }
    seen_.assign(marks, 0);
    last_.assign(marks == 0 ? 0 : static_cast<size_t>(PartitionsBefore(streams_.size())), -1);
  }

  // The envelope, in order: streams in the order given, each stream's
  // records in partition, then offset order.
  void Envelope(std::string_view piece) { Feed(piece, Form::kEnvelope); }
  // Records each followed by "," of the named stream, each partition's in
  // offset order (partitions read at once interleave).
  void Records(std::string_view piece, const std::string& stream) {
    if (form_ != Form::kRecords || stream != named_) Close();
    named_ = stream;
    Feed(piece, Form::kRecords);
  }
  // kcat's lines of the named stream (a topic), each partition's in offset
  // order.
  void KcatLines(std::string_view piece, const std::string& stream) {
    if (form_ != Form::kKcat || stream != named_) Close();
    named_ = stream;
    Feed(piece, Form::kKcat);
  }
  // A file of one of those forms, read in pieces.
  bool File(const std::string& path, const std::function<void(std::string_view)>& feed) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::string buffer(1 << 16, '\0');
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) feed(std::string_view(buffer.data(), n));
    return std::fclose(f) == 0;
  }

  // "" when every offset the streams must give came exactly once, with its
  // message, in order, and nothing else did; else what is wrong. Ends the
  // input: a record cut short is wrong.
  std::string Verdict() {
    Close();
    size_t missing = 0;
    for (size_t s = 0; s < streams_.size(); ++s) {
      const WindowStream& w = streams_[s];
      for (int32_t p = 0; p < w.partitions; ++p) {
        for (int64_t o = w.first; o < w.end; ++o) {
          if (seen_[Mark(s, p, o)] == 0 && !written_(s, p, o).empty()) {
            if (missing++ == 0) Note("offset " + std::to_string(o) + " of " + w.name + "/" + std::to_string(p) + " missing");
          }
        }
      }
    }
    if (missing == 0 && strays_ == 0 && twice_ == 0 && altered_ == 0 && disordered_ == 0 && broken_ == 0) return "";
    return std::to_string(records_) + " records: " + std::to_string(missing) + " missing, " + std::to_string(twice_) +
           " more than once, " + std::to_string(altered_) + " with another message, " + std::to_string(strays_) +
           " outside the window, " + std::to_string(disordered_) + " out of order, " + std::to_string(broken_) +
           " not readable (" + example_ + ")";
  }

  size_t records() const { return records_; }

 private:
  enum class Form { kNone, kEnvelope, kRecords, kKcat };
  static constexpr std::string_view kHead = R"({"StreamTopicDetails":{"StreamTopic":")";
  static constexpr std::string_view kReads = R"(","LastOffset":)";
  static constexpr std::string_view kList = R"(,"TopicReads":[)";
  static constexpr std::string_view kElementEnd = "]}}";

  int64_t PartitionsBefore(size_t stream) const {
    int64_t n = 0;
    for (size_t s = 0; s < stream; ++s) n += streams_[s].partitions;
    return n;
  }
  size_t Mark(size_t s, int32_t p, int64_t o) const {
    const WindowStream& w = streams_[s];
    return base_[s] + static_cast<size_t>(p) * static_cast<size_t>(w.end - w.first) + static_cast<size_t>(o - w.first);
  }
  void Note(const std::string& what) {
    if (example_.empty()) example_ = what;
  }
  void Broken(const std::string& what) {
    ++broken_;
    Note(what);
  }

  void Feed(std::string_view piece, Form form) {
    if (form_ != form) {
      Close();
      form_ = form;
    }
    if (lost_) return;
    pending_.append(piece);
    size_t at = 0;
    while (form_ == Form::kKcat ? TakeLine(at) : TakeEnvelope(at)) {
    }
    offset_ += at;
    pending_.erase(0, at);
  }

  // Ends the current input: what is left is a record cut short (or, in an
  // envelope, an object left open).
  void Close() {
    if (lost_) {
      // Already counted where it broke.
    } else if (!pending_.empty() || (form_ == Form::kEnvelope && (state_ != State::kBetween || need_element_)) ||
        need_record_) {
      Broken("the input ends inside a record or object");
    }
    pending_.clear();
    lost_ = false;
    offset_ = 0;
    state_ = State::kBetween;
    elements_ = 0;
    current_ = -1;
    need_element_ = after_record_ = need_record_ = false;
    form_ = Form::kNone;
  }

  // One line of kcat's: false when no whole line is left.
  bool TakeLine(size_t& at) {
    const size_t end = pending_.find('\n', at);
    if (end == std::string::npos) return false;
    const std::string_view line(pending_.data() + at, end - at);
    at = end + 1;
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    int64_t p = -1, o = -1;
    if (tab2 == std::string_view::npos || !Number(line.substr(0, tab1), p) ||
        !Number(line.substr(tab1 + 1, tab2 - tab1 - 1), o)) {
      Broken("a line of kcat's reads \"" + std::string(line.substr(0, 80)) + "\"");
      return true;
    }
    const int stream = Stream(named_);
    const std::string_view message = line.substr(tab2 + 1);
    Take(stream, p, o,
         stream >= 0 && InWindow(stream, p, o) &&
             message == written_(static_cast<size_t>(stream), static_cast<int32_t>(p), o),
         false, message);
    return true;
  }

  enum class State { kBetween, kRecords };

  // The next unit of an envelope or record list: a stream's head, a record,
  // a separator or a stream's end. False when the rest is not whole yet.
  bool TakeEnvelope(size_t& at) {
    if (at == pending_.size()) return false;
    const std::string_view rest(pending_.data() + at, pending_.size() - at);
    if (form_ == Form::kRecords || state_ == State::kRecords) {
      if (rest.front() == ',' && after_record_) {
        after_record_ = false;
        need_record_ = form_ == Form::kEnvelope;  // a list's records are each followed by one
        at += 1;
        return true;
      }
      if (rest.front() == '{' && !after_record_) {
        need_record_ = false;
        return TakeRecord(at, rest, form_ == Form::kRecords ? Stream(named_) : current_, form_ == Form::kEnvelope);
      }
      if (form_ == Form::kEnvelope && rest.front() == ']' && !need_record_) {
        if (rest.size() < kElementEnd.size()) return false;
        if (rest.substr(0, kElementEnd.size()) == kElementEnd) {
          at += kElementEnd.size();
          state_ = State::kBetween;
          return true;
        }
      }
      Refuse(at, rest);
      return true;
    }
    if (rest.front() == ',' && elements_ > 0 && !need_element_) {
      need_element_ = true;
      at += 1;
      return true;
    }
    if (rest.size() < kHead.size() && rest == kHead.substr(0, rest.size())) return false;
    if (rest.substr(0, std::min(rest.size(), kHead.size())) != kHead || (elements_ > 0 && !need_element_)) {
      Refuse(at, rest);
      return true;
    }
    const size_t list = rest.find(kList, kHead.size());
    if (list == std::string_view::npos) return false;  // the head is not whole yet
    const std::string_view head = rest.substr(kHead.size(), list - kHead.size());
    const size_t quote = head.find(kReads);
    int64_t lastoffset = 0;
    if (quote == std::string_view::npos || !Number(head.substr(quote + kReads.size()), lastoffset)) {
      Refuse(at, rest);
      return true;
    }
    const std::string name(head.substr(0, quote));
    const int stream = Stream(name);
    if (stream < 0) {
      ++strays_;
      Note("a stream " + name + " that the read was not asked for");
    } else if (stream <= current_) {
      ++disordered_;
      Note("the stream " + name + " comes again or out of order");
    }
    current_ = stream;
    ++elements_;
    need_element_ = false;
    at += list + kList.size();
    state_ = State::kRecords;
    after_record_ = need_record_ = false;
    return true;
  }

  // A record: a JSON object, its end found by its braces outside strings.
  bool TakeRecord(size_t& at, std::string_view rest, int stream, bool ordered) {
    if (rest.front() != '{') {
      Refuse(at, rest);
      return true;
    }
    int depth = 0;
    bool text = false;
    size_t end = std::string_view::npos;
    for (size_t i = 0; i < rest.size() && end == std::string_view::npos; ++i) {
      const char c = rest[i];
      if (text) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          text = false;
        }
      } else if (c == '"') {
        text = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        end = i + 1;
      }
    }
    if (end == std::string_view::npos) return false;
    const std::string_view record = rest.substr(0, end);
    at += end;
    after_record_ = true;
    // As written: the message's own text, then the fields the reader adds.
    const size_t offset = record.rfind(R"(,"Offset":)");
    const size_t partition = record.rfind(R"(,"Partition":)");
    int64_t o = -1, p = -1;
    if (offset != std::string_view::npos && partition != std::string_view::npos && partition > offset &&
        Number(record.substr(offset + 10), o) && Number(record.substr(partition + 13), p) && stream >= 0 &&
        InWindow(stream, p, o)) {
      std::string message(record.substr(0, offset));
      message += '}';
      if (message == written_(static_cast<size_t>(stream), static_cast<int32_t>(p), o)) {
        Take(stream, p, o, true, ordered, record);
        return true;
      }
    }
    // Written anew (a sorted read): the same fields in another order.
    auto fields = algoutils::ParseJson<nlohmann::json>(record);
    if (!fields.ok() || !fields->is_object() || !(*fields)["Offset"].is_number_integer() ||
        !(*fields)["Partition"].is_number_integer()) {
      Broken("a record without its offset and partition: " + std::string(record.substr(0, 80)));
      return true;
    }
    o = (*fields)["Offset"].get<int64_t>();
    p = (*fields)["Partition"].get<int64_t>();
    bool same = false;
    if (stream >= 0 && InWindow(stream, p, o)) {
      for (const char* added : {"Offset", "Consumerid", "Generated", "Partition"}) fields->erase(added);
      auto expected =
          algoutils::ParseJson<nlohmann::json>(written_(static_cast<size_t>(stream), static_cast<int32_t>(p), o));
      same = expected.ok() && *expected == *fields;
    }
    Take(stream, p, o, same, ordered, record);
    return true;
  }

  bool InWindow(int stream, int64_t p, int64_t o) const {
    const WindowStream& w = streams_[static_cast<size_t>(stream)];
    return p >= 0 && p < w.partitions && o >= w.first && o < w.end;
  }

  void Refuse(size_t& at, std::string_view rest) {
    Broken("the envelope reads \"" + std::string(rest.substr(0, 80)) + "\" at byte " + std::to_string(offset_ + at));
    // Nothing after it can be read in place: the rest of this input is
    // dropped.
    at = pending_.size();
    lost_ = true;
  }

  // Digits at the start of `text` (no sign), up to a non-digit.
  static bool Number(std::string_view text, int64_t& out) {
    size_t n = 0;
    out = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9' && n < 18) out = out * 10 + (text[n++] - '0');
    return n > 0;
  }

  int Stream(const std::string& name) const {
    for (size_t s = 0; s < streams_.size(); ++s) {
      if (streams_[s].name == name) return static_cast<int>(s);
    }
    return -1;
  }

  // A record of the stream's partition and offset, holding the message
  // written there or not (`same`).
  void Take(int stream, int64_t p, int64_t o, bool same, bool ordered, std::string_view text) {
    ++records_;
    const std::string where = (stream >= 0 ? streams_[static_cast<size_t>(stream)].name : "?") + "/" +
                              std::to_string(p) + " offset " + std::to_string(o);
    if (stream < 0 || !InWindow(stream, p, o)) {
      ++strays_;
      Note("a record of " + where + " outside the window");
      return;
    }
    const size_t s = static_cast<size_t>(stream);
    const int32_t partition = static_cast<int32_t>(p);
    if (written_(s, partition, o).empty()) {
      ++strays_;
      Note("a record of " + where + ", which is not the stream's");
      return;
    }
    if (seen_[Mark(s, partition, o)]++ > 0) {
      ++twice_;
      Note(where + " more than once");
      return;
    }
    if (!same) {
      ++altered_;
      Note(where + " reads " + std::string(text.substr(0, 100)));
    }
    // Each partition's offsets rise; in an envelope partitions rise too.
    int64_t& last = last_[static_cast<size_t>(PartitionsBefore(s) + partition)];
    const bool later_partition = ordered && last_stream_ == stream && last_partition_ > partition;
    if (last >= o || later_partition) {
      ++disordered_;
      Note(where + " out of order");
    }
    last = o;
    last_stream_ = stream;
    last_partition_ = partition;
  }

  std::vector<WindowStream> streams_;
  Written written_;
  std::vector<size_t> base_;
  std::vector<char> seen_;
  std::vector<int64_t> last_;  // the last offset of each stream's partition
  std::string pending_;
  std::string named_;
  Form form_ = Form::kNone;
  State state_ = State::kBetween;
  size_t elements_ = 0;         // stream objects of the envelope so far
  int current_ = -1;            // the stream whose records come
  bool need_element_ = false;   // after a "," between stream objects
  bool after_record_ = false;   // a record ended; a "," or the list's end follows
  bool need_record_ = false;    // after a "," in a record list
  bool lost_ = false;           // the input broke off: the rest is not read
  int last_stream_ = -1;
  int32_t last_partition_ = -1;
  size_t offset_ = 0;
  size_t records_ = 0, strays_ = 0, twice_ = 0, altered_ = 0, disordered_ = 0, broken_ = 0;
  std::string example_;
};

// A read whose records carry no offset (a sub-stream's whole messages):
// "" when the envelope holds the streams of `expected`, in order, each with
// exactly its messages in the order given (compared as JSON values, so that
// a sorted read's records written anew compare equal); else what is wrong.
inline std::string SameMessages(std::string_view envelope,
                                const std::vector<std::pair<std::string, std::vector<std::string>>>& expected) {
  auto parsed = algoutils::ParseJson<nlohmann::json>("[" + std::string(envelope) + "]");
  if (!parsed.ok()) return "the envelope is not JSON: " + parsed.error().text;
  if (parsed->size() != expected.size()) {
    return std::to_string(parsed->size()) + " streams, not " + std::to_string(expected.size());
  }
  for (size_t s = 0; s < expected.size(); ++s) {
    const nlohmann::json& details = (*parsed)[s]["StreamTopicDetails"];
    const auto& [name, messages] = expected[s];
    if (!details.is_object() || details.value("StreamTopic", "") != name || !details["TopicReads"].is_array()) {
      return "stream " + std::to_string(s + 1) + " is not " + name + "'s";
    }
    const nlohmann::json& reads = details["TopicReads"];
    size_t differ = 0, first = reads.size();
    for (size_t i = 0; i < std::min(reads.size(), messages.size()); ++i) {
      auto want = algoutils::ParseJson<nlohmann::json>(messages[i]);
      if ((!want.ok() || *want != reads[i]) && differ++ == 0) first = i;
    }
    if (reads.size() != messages.size() || differ > 0) {
      return name + ": " + std::to_string(reads.size()) + " records for " + std::to_string(messages.size()) +
             " written, " + std::to_string(differ) + " of them other than written there" +
             (first < reads.size() ? " (the " + std::to_string(first + 1) + ". reads " + reads[first].dump().substr(0, 100) + ")" : "");
    }
  }
  return "";
}

}  // namespace verdict
