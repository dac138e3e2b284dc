/*
 * Turns one message value into text that is appended to, or replaces, the caller's record list.
 * RenderMessage trims the value, scans it where the layout needs that, and picks the layout by
 * format type and consumer id. Sub-stream reads go on to SelectSubStream, which parses the whole
 * document and, except for model and prediction-input reads, asks ParseFormattype for the name to
 * hold against the filter. Appended records end in a comma, so they can simply follow each other.
 * The context is shared by a read's messages and caches the quoted consumer id.
 */
#include "kafkaconsumer/formats.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <ctime>

#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "kafkaconsumer/jsonscan.h"

namespace kafkaconsumer {

namespace log = algoutils::log;
using Json = nlohmann::json;

namespace {

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for negative values other than EOF, which bytes above
  // 127 can be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IEquals(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

bool Contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Returns a view into the caller's bytes, so it lives only as long as they do. Text of white space
// alone gives an empty view.
std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

std::string PartitionOffset(int32_t partition, int64_t offset) {
  // The longest result is 50 characters (10 + 11 for the partition, 9 + 20 for the offset), so 64
  // bytes hold it.
  char buf[64];
  std::snprintf(buf, sizeof buf, "Partition=%d, Offset=%lld", partition,
                static_cast<long long>(offset));
  return buf;
}

// The record parsed, or a discarded value when it is not JSON (or nests too
// deeply to be read).
Json ParseRecord(std::string_view text) {
  auto parsed = algoutils::ParseJson<Json>(text);
  return parsed.ok() ? std::move(parsed).value() : Json(Json::value_t::discarded);
}

// The message read once, as the layouts need it: a fast scan always, the
// document only for the layouts that read fields beyond "Topic".
struct Message {
  std::string_view whole;    // the value
  std::string_view trimmed;  // without white space at both ends
  JsonScan scan;
  Json parsed;  // filled by Parse(); discarded when the value is not JSON
  RenderedRecord* rendered = nullptr;  // told when a record of its members is added
  void Rendered(size_t tail = 0) const {
    if (rendered == nullptr) return;
    // Runs only after a record was added, so known stays false for a skipped message. The Unixtime
    // text points into the message value and must not be used after that value is gone.
    rendered->known = true;
    rendered->unixtime = scan.unixtime;
    rendered->tail = tail;
  }
  bool is_json() const { return scan.valid; }
  bool is_object() const { return scan.object; }
  void Parse() { parsed = ParseRecord(trimmed); }
  // A text field, or null when missing or of another type (needs Parse).
  const std::string* Text(const char* key) const {
    if (!parsed.is_object()) return nullptr;
    auto it = parsed.find(key);
    // The pointer aims into parsed and is lost with the next Parse or with the Message.
    return it != parsed.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  }
  // A numeric field as an integer, or the fallback (needs Parse).
  int64_t Integer(const char* key, int64_t fallback) const {
    if (!parsed.is_object()) return fallback;
    auto it = parsed.find(key);
    if (it == parsed.end() || !it->is_number()) return fallback;
    // A fraction is cut toward zero: 7.9 gives 7.
    if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
    return it->get<int64_t>();
  }
};

void WarnInvalid(const RenderContext& ctx, std::string_view text, int64_t offset) {
  log::Warn("Startconsumer SKIPPING INVALID JSON in topic: " + ctx.topic + " on Cluster=" +
            ctx.kafkacluster + ", " + PartitionOffset(ctx.partition, offset) +
            ".  INVALID JSON=" + algoutils::Excerpt(text));
}

// The message's fields followed by "Offset", "Consumerid" (unless short),
// "Generated" and "Partition". Only a JSON object can carry them.
void AddOffsetRecord(const RenderContext& ctx, std::string& list, const Message& m,
                     int64_t offset, bool with_consumer) {
  if (!m.is_object()) {
    WarnInvalid(ctx, m.trimmed, offset);
    return;
  }
  // A valid object ends in "}" once trimmed, so dropping one character reopens it for more
  // members. {"a":1} at offset 7 in partition 2 becomes {"a":1,"Offset":7, then the consumer id
  // and the time, and ends with "Partition":2}.
  std::string_view body(m.trimmed.data(), m.trimmed.size() - 1);  // without "}"
  const size_t start = list.size();
  list += body;
  // For {} a comma here would give {,"Offset" and break the JSON of the whole list.
  if (!m.scan.empty_object) list += ',';
  list += "\"Offset\":";
  list += std::to_string(offset);
  // Taken relative to this record's start, as the list may already hold others. For {"a":1} at
  // offset 7 it is 17, the place of the comma after the 7.
  const size_t tail = list.size() - start;
  if (with_consumer) {
    // Quoted once and kept in the context; an empty cache means it has not been made yet.
    if (ctx.consumerid_json.empty()) ctx.consumerid_json = algoutils::JsonQuote(ctx.consumerid);
    list += ",\"Consumerid\":";
    list += ctx.consumerid_json;
  }
  list += ",\"Generated\":\"";
  list += ctx.generated;
  list += "\",\"Partition\":";
  list += std::to_string(ctx.partition);
  list += "},";
  m.Rendered(tail);
}

// Wraps the message as text in an "RTMSMessage" field. Text that is not JSON is wrapped with its
// line breaks blanked, a JSON string is wrapped decoded, and other JSON loses its first and last
// character. A message that already contains "RTMSMessage" gets the offset layout instead.
void AddTextRecord(const RenderContext& ctx, std::string& list, const Message& m,
                   int64_t offset) {
  std::string text;
  if (!m.is_json()) {
    text = std::string(m.trimmed);
    // Line breaks (escaped or not) and ampersands become blanks.
    for (const char* seq : {"\\n", "\n", "\\r", "\r", "&"}) {
      std::string s(seq);
      // Each hit shrinks to one blank at this position, so the search goes on right behind it. A
      // carriage return followed by a line feed leaves two blanks.
      for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) {
        text.replace(at, s.size(), " ");
      }
    }
  } else if (m.trimmed.find("RTMSMessage") != std::string_view::npos) {
    AddOffsetRecord(ctx, list, m, offset, true);
    return;
  } else if (m.trimmed.front() == '"') {
    // Decoded first because DumpJson escapes the text again; otherwise its escapes would be
    // doubled.
    Json decoded = ParseRecord(m.trimmed);
    text = decoded.is_string() ? decoded.get<std::string>() : std::string();
  } else {
    // {"a":1} leaves "a":1 as the text. A value of a single character, such as 7, leaves an empty
    // text.
    text = m.trimmed.size() >= 2 ? std::string(m.trimmed.substr(1, m.trimmed.size() - 2)) : "";
  }
  algoutils::OJson record;
  record["RTMSMessage"] = text;
  record["Offset"] = offset;
  record["Consumerid"] = ctx.consumerid;
  record["Generated"] = ctx.generated;
  record["Partition"] = ctx.partition;
  // Rendered is not called: the message sits inside a text field here, so its members are not the
  // record's own.
  list += algoutils::DumpJson(record);
  list += ',';
}

// "key":value, with the message itself as the value.
void AddKeyedEntry(const RenderContext& ctx, std::string& list, const Message& m,
                   const std::string& key, int64_t offset) {
  if (!m.is_json()) {
    WarnInvalid(ctx, m.trimmed, offset);
    return;
  }
  list += '"';
  // The key is written without escaping, so callers must pass only characters that need none. Both
  // build it from fixed letters, underscores and numbers.
  list += key;
  list += "\":";
  list += m.trimmed;
  list += ',';
}

// Takes any valid JSON, not only objects, and adds nothing of its own, so the tail stays 0.
void AddWhole(const RenderContext& ctx, std::string& list, const Message& m, int64_t offset) {
  if (!m.is_json()) {
    WarnInvalid(ctx, m.trimmed, offset);
    return;
  }
  list += m.trimmed;
  list += ',';
  m.Rendered();
}

// Chooses by the kind of read. Model reads keep one record, prediction input compares the
// message's "Topic" itself, and the other kinds go by the name from ParseFormattype.
void SelectSubStream(const RenderContext& ctx, std::string& list, Message& m,
                     int64_t offset, bool accumulating) {
  // Must come before the Text and Integer calls, which read the parsed document.
  m.Parse();
  const std::string* topic_field = m.Text("Topic");
  const bool array_topic = topic_field != nullptr && Contains(*topic_field, "_array_");
  const int64_t topicid_field = m.Integer("Topicid", -999);
  const std::string& from = ctx.comingfrom;
  const bool model_read = from == "zentovruxpredict" || from == "zentovruxoptimize";

  if (!model_read && from != "getpredictioninputdata") {
    std::string name = ParseFormattype(std::string(m.whole), ctx.zentodebug, ctx.topic, ctx.filter, offset,
                                       ctx.partition, ctx.smainoffset, ctx.formattype,
                                       ctx.topicid);
    if (name.empty()) return;
    const std::string lname = Lower(name);
    // Compares only as many characters as the filter has, so a name that begins with the filter
    // matches. Filter "topicid5_" accepts "topicid5_x" but not the shorter "topicid5". An empty
    // filter matches any name.
    const size_t n = std::min(lname.size(), ctx.filter.size());
    const bool matches = IEquals(lname.substr(0, n), ctx.filter) ||
                         IEquals(lname, ctx.filter) || array_topic;
    if (!matches || !accumulating) return;
    if (from == "consumetopicstreamtraining") {
      char key[96];
      std::snprintf(key, sizeof key, "topicid%d_Dataset_%d_%lld", ctx.topicid, ctx.partition,
                    static_cast<long long>(offset));
      AddKeyedEntry(ctx, list, m, key, offset);
    } else if (from == "zentovruxtraining") {
      // Stricter than the test above: a name that merely begins with the filter is dropped here,
      // and an array sub-stream must carry the requested topic id.
      if (IEquals(lname, ctx.filter) || (array_topic && topicid_field == ctx.topicid)) {
        AddWhole(ctx, list, m, offset);
      }
    } else {
      AddWhole(ctx, list, m, offset);
    }
    return;
  }
  if (model_read) {
    // The newest model record of the topic id replaces the list.
    const std::string* algokey = m.Text("Algokey");
    // The fallback -999 could equal the requested id, so the field must really be there and be a
    // number.
    const bool numeric_id = m.parsed.is_object() && m.parsed.contains("Topicid") &&
                            m.parsed["Topicid"].is_number();
    // The closing underscore keeps ids apart: "_topicid12_" is not found in a key holding
    // "_topicid123_".
    if (numeric_id && topicid_field == ctx.topicid && algokey != nullptr &&
        Contains(*algokey, "_topicid" + std::to_string(ctx.topicid) + "_")) {
      // Replaces whatever the list held, whether accumulating or not, so the last match wins.
      // Algokey was found in a parsed object, so the text is known to be JSON.
      list.assign(m.trimmed);
      list += ',';
    }
    return;
  }
  // getpredictioninputdata
  if (topic_field == nullptr || !accumulating) return;
  bool add = IEquals(*topic_field, ctx.filter) || (array_topic && topicid_field == ctx.topicid);
  const std::string lfilter = Lower(ctx.filter);
  if (!add && Contains(lfilter, "topicid-1001_")) {
    // Cuts 12 characters and keeps the underscore: filter "topicid-1001_temp" leaves "_temp",
    // which is found in "topicid7_temp".
    add = Contains(Lower(*topic_field), lfilter.size() > 12 ? lfilter.substr(12) : "");
  }
  if (add) AddWhole(ctx, list, m, offset);
}

// ---- Sub-stream names -------------------------------------------------------

// Decodes one UTF-8 character; invalid bytes read as U+FFFD of length 1.
unsigned Decode(const std::string& s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  // The lead byte gives the length. A continuation byte cannot start a character and gets 0, which
  // reads as invalid.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || c >= 0xF5 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  // Keeps the lead byte's payload bits: 5, 4 or 3 for lengths 2, 3 or 4. C3 A9 gives 3, then 3 *
  // 64 + 0x29 = 0xE9.
  unsigned cp = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  len = n;
  return cp;
}

// Printable: not a control or format character, not a space other than the
// blank, not a surrogate, private-use or non-character.
bool Printable(unsigned cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
  if (cp == 0xA0 || cp == 0xAD || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) ||
      (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 ||
      cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB)) {
    return false;
  }
  if (cp >= 0xD800 && cp < 0xE000) return false;
  if (cp >= 0xE000 && cp < 0xF900) return false;
  // The mask catches the last two code points of every plane, such as 0xFFFE and 0x1FFFF.
  if ((cp & 0xFFFE) == 0xFFFE || (cp >= 0xFDD0 && cp <= 0xFDEF)) return false;
  // Decode can go past the Unicode range: F4 90 80 80 comes out as 0x110000 and is dropped here.
  return cp <= 0x10FFFF;
}

std::string CleanForName(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    size_t len = 1;
    unsigned cp = Decode(in, i, len);
    if (Printable(cp)) {
      // Length 1 marks an invalid byte, which is written as a proper U+FFFD. A real U+FFFD in the
      // input is three bytes long and is copied.
      if (cp == 0xFFFD && len == 1) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(in, i, len);
      }
    }
    i += len;
  }
  // The longer sequences go first; removing single backslashes before them would leave their "U"
  // and "x" behind.
  for (const char* seq : {"\\U", "\\x", "\\"}) {
    std::string s(seq);
    for (size_t at = out.find(s); at != std::string::npos; at = out.find(s, at)) {
      out.erase(at, s.size());
    }
  }
  return out;
}

}  // namespace

std::string FormatGenerated(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() %
            1000;
  // The remainder keeps the sign, so a time before 1970 can give -250, which becomes 750.
  if (ms < 0) ms += 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  long off = local.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  // The zone offset is in seconds: 19800 prints as +05:30. Its sign was taken off above so that
  // hours and minutes both print as positive numbers.
  std::snprintf(buf, sizeof buf, "%s.%03lld%c%02ld:%02ld", date, static_cast<long long>(ms), sign,
                off / 3600, (off % 3600) / 60);
  return buf;
}

// Cleans the text, cuts what trails the document, and parses it. An object yields its "Topic" or,
// failing that, a name made from a numeric "Topicid"; an array yields a name only when it matches
// the filter. Every failure gives "", which SelectSubStream takes as no match.
std::string ParseFormattype(const std::string& jbuf, const std::string& zentodebug,
                            const std::string& topic, const std::string& filter,
                            int64_t lastoffset, int32_t partition, int64_t smainoffset,
                            int /*formattype*/, int /*topicid*/) {
  const bool has_array = Contains(jbuf, "_array_");
  std::string text = CleanForName(jbuf);
  while (!text.empty() && text.front() == '\0') text.erase(0, 1);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "";
  auto report = [&](const std::string& error, const std::string& body) {
    if (zentodebug != "1" && zentodebug != "2") return;
    char where[160];
    // Here offset= is the message's own offset, which comes in as lastoffset, and lastoffset= is
    // the read's last offset from smainoffset.
    std::snprintf(where, sizeof where, "offset=%lld, Partition = %d, lastoffset=%lld",
                  static_cast<long long>(lastoffset), partition,
                  static_cast<long long>(smainoffset));
    log::Error("ParseFormattype Error=" + error + "; formattype=3 Topic=" + topic +
               ", Filter=" + algoutils::Excerpt(filter) + " in " + where);
    log::Plain("THIS JSON HAS ERROR=" + algoutils::Excerpt(body));
  };

  if (text[start] == '[') {
    // An array: the first element's stream topic, cut to the filter's length.
    Json parsed = ParseRecord(text);
    if (parsed.is_discarded()) {
      report("invalid JSON array", text);
      return "";
    }
    if (!parsed.is_array() || parsed.empty() || !parsed[0].is_object()) {
      log::Error("ParseFormattype Cannot parse JSON");
      log::Plain("JSON ERROR=" + algoutils::Excerpt(text));
      return "";
    }
    const Json& first = parsed[0];
    auto details = first.find("StreamTopicDetails");
    if (details == first.end() || !details->is_object()) return "";
    auto stream = details->find("StreamTopic");
    if (stream == details->end() || !stream->is_string()) return "";
    std::string name = Lower(stream->get<std::string>());
    // Cut before comparing, so a matching beginning is enough: with filter "temp", "temperature"
    // gives "temp". An empty filter gives "" and so no name.
    if (name.size() > filter.size()) name.resize(filter.size());
    return IEquals(name, filter) ? name : "";
  }

  // An object, cut after its last "}" (or, for array sub-streams, after the
  // first "}" that follows the last "]").
  if (!has_array) {
    // Text after the object would make it invalid JSON: {"a":1}xyz is cut to {"a":1}. Without any
    // "}" the text stays whole and the parse decides.
    size_t close = text.rfind('}');
    if (close != std::string::npos) text.resize(close + 1);
  } else {
    size_t bracket = text.rfind(']');
    size_t close = bracket == std::string::npos ? std::string::npos : text.find('}', bracket);
    if (close != std::string::npos) text.resize(close + 1);
  }
  Json parsed = ParseRecord(text);
  if (parsed.is_discarded()) {
    report("invalid JSON", text);
    return "";
  }
  if (!parsed.is_object()) return "";
  auto t = parsed.find("Topic");
  if (t != parsed.end() && t->is_string()) return t->get<std::string>();
  auto id = parsed.find("Topicid");
  if (id != parsed.end() && id->is_number()) {
    long long v = id->is_number_float() ? static_cast<long long>(id->get<double>())
                                        : id->get<long long>();
    // The closing underscore keeps filter "topicid1_" from matching id 12, whose name is
    // "topicid12_".
    return "topicid" + std::to_string(v) + "_";
  }
  return "";
}

void RenderMessage(const RenderContext& ctx, std::string& list, std::string_view value,
                   int64_t offset, bool accumulating, RenderedRecord* rendered) {
  // Reset before the early returns, so a message that adds nothing does not leave the previous
  // one's values behind.
  if (rendered != nullptr) *rendered = RenderedRecord{};
  if (value.empty()) return;
  Message m;
  m.rendered = rendered;
  m.whole = value;
  m.trimmed = Trim(value);
  // The layouts below take size() - 1, which would wrap around on an empty text.
  if (m.trimmed.empty()) return;
  const int ft = ctx.formattype;

  // Layouts that keep the message text as it is (their readers cut it).
  if (ft == 1) {
    // Drops the last character and replaces the list, without checking the JSON or accumulating:
    // {"a":1} becomes {"a":1 and a comma.
    list.assign(m.trimmed.substr(0, m.trimmed.size() - 1));
    list += ',';
    return;
  }
  if (ft == -999) {
    list.assign(m.trimmed.substr(0, m.trimmed.size() - 1));
    return;
  }
  // Spares these layouts the scan when nothing is to be added. Sub-stream reads are not stopped
  // here, because model reads replace the list even when not accumulating.
  if ((ft == 0 || ft == -77 || ft == 2) && !accumulating) return;
  m.scan = ScanJson(m.trimmed);

  if (ft == 0) {
    // Only without a filter can a message be foreign, when its "Topic" is missing or differs from
    // the topic read. Three consumer ids take foreign messages in full, a fourth takes them
    // without "Consumerid", and for the others they are dropped silently.
    const bool foreign = ctx.filter.empty() && (!m.scan.has_topic || m.scan.topic != ctx.topic);
    const std::string& id = ctx.consumerid;
    if (!foreign || id == "StreamConsumerpred" || id == "StreamConsumerpred3" ||
        id == "StreamConsumerViz") {
      AddOffsetRecord(ctx, list, m, offset, true);
    } else if (id == "StreamConsumerpred5") {
      AddOffsetRecord(ctx, list, m, offset, false);
    }
    return;
  }
  if (ft == -77) {
    AddTextRecord(ctx, list, m, offset);
    return;
  }
  if (ft == 2) {
    char key[64];
    std::snprintf(key, sizeof key, "Dataset_%d_%lld", ctx.partition,
                  static_cast<long long>(offset));
    AddKeyedEntry(ctx, list, m, key, offset);
    return;
  }
  // The consumer id counts only for format types that no branch above has handled; the rest have
  // returned by now.
  if (ft == 3 || ctx.consumerid == "StreamConsumertopicid") {
    SelectSubStream(ctx, list, m, offset, accumulating);
  }
}

}  // namespace kafkaconsumer
