/*
 * Turns a parsed preprocess data document, or lists handed over ready, into the window of one
 * stream. RecordIndex walks the document once; CollectWindow then visits only the records grouped
 * under its stream, while CollectArrayWindow goes through every record and looks inside its rows.
 * The index holds pointers and string views into the document, so the document must outlive it and
 * stay unchanged. The lists of a window need not line up by position, because each leaves out
 * different things; only paired_values and paired_times match entry by entry.
 */
#include "zento/preprocesswindow.h"

#include <cmath>
#include <limits>
#include <optional>

#include "algoutils/json.h"
#include "algoutils/numtext.h"
#include "algoutils/topicids.h"

namespace zento::preprocess {

using Json = nlohmann::json;

namespace {

// Null means the key is absent; a key that holds a JSON null still gives a pointer. The pointer
// leads into the record and lives no longer than it does.
const Json* Field(const Json& record, const char* key) {
  auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}

bool TopicIs(const Json& record, std::string_view stream) {
  const Json* topic = Field(record, "Topic");
  return topic != nullptr && topic->is_string() && topic->get_ref<const std::string&>() == stream;
}

// A JSON number is tested directly, without a detour through its text. Anything else, such as the
// string "12.5", is read from the text form.
std::optional<double> FiniteValue(const Json& value, const std::string& text) {
  if (value.is_number()) {
    double v = value.get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  return algoutils::ReadFloat(text);
}

// Nanoseconds of a "Unixtime": whole numbers exact, other numbers cut toward zero.
std::optional<int64_t> TimeOf(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // The library's is_number_integer is also true for unsigned numbers, so these are kept out here
  // and get the range check below.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
  if (value->is_number_unsigned()) {
    uint64_t u = value->get<uint64_t>();
    // A number above 9223372036854775807 gives no time at all, where a plain cast would turn it
    // negative.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  std::optional<double> v;
  if (value->is_number_float()) {
    v = value->get<double>();
  } else if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    // Whole-number text is tried first because a double cannot hold every nanosecond: near
    // 1700000000123456789 neighbouring doubles are 256 apart.
    if (auto whole = algoutils::ReadInt(text)) return whole;
    v = algoutils::ReadFloat(text);
  }
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return algoutils::SaturatingInt64(*v);
}

std::string TimeText(const Json& record) {
  const Json* stamp = Field(record, "TimeStamp");
  return stamp == nullptr ? std::string() : TextForm(*stamp);
}

bool TopicidIs(const Json& record, int64_t topicid) {
  const Json* id = Field(record, "Topicid");
  if (id == nullptr) return false;
  // Compared as doubles, so an id written 5.0 matches topic id 5. A string that does not read as a
  // whole number matches nothing.
  if (id->is_number()) return id->get<double>() == static_cast<double>(topicid);
  if (id->is_string()) return algoutils::ReadInt(id->get_ref<const std::string&>()) == topicid;
  return false;
}

// The rows' values of the stream as a compact list text, then unwrapped: the
// one value of a one-row list comes out bare; several rows stay joined.
std::string UnwrappedRowValues(const Json& rows, std::string_view stream) {
  std::string list = "[";
  if (rows.is_array()) {
    bool first = true;
    for (const Json& row : rows) {
      if (!row.is_object() || !TopicIs(row, stream)) continue;
      const Json* value = Field(row, "hyperprediction");
      if (value == nullptr) continue;
      if (!first) list += ',';
      first = false;
      list += value->is_string() ? algoutils::JsonQuote(value->get_ref<const std::string&>())
                                 : TextForm(*value);
    }
  }
  list += ']';
  if (list.size() < 2) return "";
  // A leading quote means the quotes go along with the brackets: ["7.5"] and [7.5] both come out
  // as 7.5. Two strings keep the inner quotes, so ["a","b"] becomes a","b. An empty list gives an
  // empty text, which AddValue drops.
  const size_t cut = list[1] == '"' ? 2 : 1;
  if (list.size() < 2 * cut) return "";
  return list.substr(cut, list.size() - 2 * cut);
}

// The "Identifier" of the first record of the stream that has one, element
// by element: a later element that has such a record replaces it.
class IdentifierOfStream {
 public:
  void Take(const RecordIndex::Entry& entry, std::string& out) {
    if (element_ == entry.element) return;
    // A record without the key leaves element_ alone, so a later record of the same element can
    // still supply the identifier.
    if (const Json* id = Field(*entry.record, "Identifier")) {
      out = TextForm(*id);
      element_ = entry.element;
    }
  }

 private:
  // The largest size_t stands for "no element yet", as no position in the document reaches it.
  size_t element_ = static_cast<size_t>(-1);
};

// A non-empty value text, and its number when it has one.
void AddValue(StreamWindow& w, std::string text, std::optional<double> value) {
  // An empty text adds to neither list, so values can never be longer than value_texts.
  if (text.empty()) return;
  w.value_texts.push_back(std::move(text));
  if (value) w.values.push_back(*value);
}

// The record's time and time text; the time paired with the record's value.
void AddTime(StreamWindow& w, const Json& record, std::optional<double> value) {
  std::optional<int64_t> time = TimeOf(Field(record, "Unixtime"));
  if (time) w.times.push_back(*time);
  // Added for every record, even as an empty text, while times gets an entry only when the time
  // could be read. A record without "Unixtime" therefore makes time_texts longer than times.
  w.time_texts.push_back(TimeText(record));
  if (value && time) {
    w.paired_values.push_back(*value);
    w.paired_times.push_back(static_cast<double>(*time));
  }
}

}  // namespace

std::string TextForm(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Json::value_t::number_float:
      return algoutils::FormatShortest(value.get<double>());
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "";
    default:
      // The replace handler matters: by default the library throws when a string holds invalid
      // UTF-8.
      return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

RecordIndex::RecordIndex(const Json& document) {
  auto streams = document.find("Preprocessdata");
  // Without the array the index stays empty, and the windows collected from it come out empty
  // instead of failing.
  if (streams == document.end() || !streams->is_array()) return;
  for (size_t e = 0; e < streams->size(); ++e) {
    const Json* reads = algoutils::TopicReadsOf((*streams)[e]);
    if (reads == nullptr) continue;
    for (const Json& record : *reads) {
      if (!record.is_object()) continue;
      // The position counts skipped elements too. Every object record lands here, even one without
      // a "Topic", because array envelopes are searched through this list.
      all_.push_back({e, &record});
      const Json* topic = Field(record, "Topic");
      if (topic != nullptr && topic->is_string()) {
        by_topic_[topic->get_ref<const std::string&>()].push_back({e, &record});
      }
    }
  }
}

const std::vector<RecordIndex::Entry>& RecordIndex::Of(std::string_view stream) const {
  // A lasting empty list, so that an unknown stream can also be answered by reference.
  static const std::vector<Entry> kNone;
  auto found = by_topic_.find(stream);
  return found == by_topic_.end() ? kNone : found->second;
}

StreamWindow CollectWindow(const RecordIndex& records, std::string_view stream) {
  StreamWindow w;
  IdentifierOfStream identifier;
  for (const RecordIndex::Entry& entry : records.Of(stream)) {
    const Json& record = *entry.record;
    identifier.Take(entry, w.identifier);
    std::optional<double> value;
    if (const Json* hp = Field(record, "hyperprediction")) {
      std::string text = TextForm(*hp);
      value = FiniteValue(*hp, text);
      AddValue(w, std::move(text), value);
    }
    AddTime(w, record, value);
  }
  // Numbers count first: the texts 1, x, 3 give two values and a count of 2. Only when no text is
  // a number are the texts counted, so x, y also gives 2.
  w.record_count = w.values.empty() ? w.value_texts.size() : w.values.size();
  return w;
}

StreamWindow CollectArrayWindow(const RecordIndex& records, std::string_view stream,
                                int64_t topicid) {
  StreamWindow w;
  IdentifierOfStream identifier;
  for (const RecordIndex::Entry& entry : records.All()) {
    const Json& record = *entry.record;
    // The identifier comes from records whose own "Topic" is the stream, whereas the values come
    // from the rows of any record.
    if (TopicIs(record, stream)) identifier.Take(entry, w.identifier);
    std::optional<double> value;
    if (const Json* rows = Field(record, "Row")) {
      std::string text = UnwrappedRowValues(*rows, stream);
      value = algoutils::ReadFloat(text);
      AddValue(w, std::move(text), value);
    }
    // The topic id limits only the times and pairs; a record with another id has already added its
    // value text.
    if (TopicidIs(record, topicid)) AddTime(w, record, value);
  }
  w.record_count = w.value_texts.size();
  return w;
}

StreamWindow WindowFromLists(std::vector<double> values, std::vector<std::string> value_texts,
                             std::vector<int64_t> times, std::vector<std::string> time_texts,
                             std::string identifier) {
  StreamWindow w;
  // Values 1, NaN, 3 with times 10, 20, 30 pair up as 1 with 10 and 3 with 30, while w.times still
  // gets all three. This has to run before times is moved away below.
  if (values.size() == times.size()) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (!std::isfinite(values[i])) continue;
      w.paired_values.push_back(values[i]);
      w.paired_times.push_back(static_cast<double>(times[i]));
    }
  }
  for (double v : values) {
    if (std::isfinite(v)) w.values.push_back(v);
  }
  for (std::string& t : value_texts) {
    if (!t.empty()) w.value_texts.push_back(std::move(t));
  }
  w.times = std::move(times);
  w.time_texts = std::move(time_texts);
  w.identifier = std::move(identifier);
  w.record_count = w.values.empty() ? w.value_texts.size() : w.values.size();
  return w;
}

}  // namespace zento::preprocess
