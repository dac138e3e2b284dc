/*
 * Sorts the records of parsed JSON into the parallel lists of a StreamWindow. Documents arrive by
 * two roads: RecordIndex groups the whole document for CollectWindow and CollectArrayWindow, while
 * CollectPiece reads one element by itself and AppendPiece joins the pieces in document order.
 * CollectWindow and CollectPiece both end in FieldsOf and AddRecord, so a record is read the same
 * way on either road. The lists differ in length, because a record may lack a number or a time;
 * its Share notes which lists it fed, and InTimeOrder depends on those notes. Field values and
 * index entries point into the JSON, which must outlive them.
 */
#include "preprocesskernels/window.h"

#include <cmath>
#include <limits>
#include <iterator>
#include <optional>

#include "algoutils/json.h"
#include "algoutils/numtext.h"
#include "algoutils/timeorder.h"
#include "algoutils/topicids.h"

namespace preprocesskernels {

using Json = nlohmann::json;

namespace {

// A key holding JSON null gives a pointer to that null, not nullptr; callers treat the two
// differently. A record that is not an object has no fields, since find then returns end().
const Json* Field(const Json& record, const char* key) {
  auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}

bool TopicIs(const Json& record, std::string_view stream) {
  const Json* topic = Field(record, "Topic");
  return topic != nullptr && topic->is_string() && topic->get_ref<const std::string&>() == stream;
}

// The id may be a number or a numeric string: 5, 5.0 and "5" match topicid 5. A string that does
// not read as a whole number matches nothing.
bool TopicidIs(const Json& record, int64_t topicid) {
  const Json* id = Field(record, "Topicid");
  if (id == nullptr) return false;
  if (id->is_number()) return id->get<double>() == static_cast<double>(topicid);
  if (id->is_string()) return algoutils::ReadInt(id->get_ref<const std::string&>()) == topicid;
  return false;
}

// The rows' values of the stream as a compact list text, then unwrapped: the
// one value of a one-row list comes out bare; several rows stay joined.
std::string UnwrappedRowValues(const Json& rows, std::string_view stream) {
  // Strings go in quoted and other values in their text form, so a single row "21.5" gives
  // ["21.5"] and a single row 7 gives [7].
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
  // A list that opens with a string loses bracket and quote at both ends, otherwise the brackets
  // alone. ["21.5"] becomes 21.5, [7] becomes 7, ["a","b"] becomes a","b, and the empty list
  // becomes "".
  const size_t cut = list[1] == '"' ? 2 : 1;
  if (list.size() < 2 * cut) return "";
  return list.substr(cut, list.size() - 2 * cut);
}

// The "Identifier" of the first record of the stream that has one, element
// by element: a later element that has such a record replaces it.
class IdentifierOfStream {
 public:
  // Entries must come in document order, because just the last element that gave an identifier is
  // remembered. With A and B in element 0, none in element 1 and C in element 2, the result is A
  // first and C at the end.
  void Take(const RecordIndex::Entry& entry, std::string& out) {
    if (element_ == entry.element) return;
    if (const Json* id = Field(*entry.record, "Identifier")) {
      out = TextForm(*id);
      // Set after a find and not before, so that the remaining records of an element are still
      // tried when its first ones have no identifier.
      element_ = entry.element;
    }
  }

 private:
  // No position reaches this value, so the first entry is not mistaken for one whose element is
  // done.
  size_t element_ = static_cast<size_t>(-1);
};

// Numbers are taken from the field itself; other kinds are read from `text`, which must be the
// field's TextOf.
std::optional<double> FiniteValue(const FieldValue& value, const std::string& text) {
  double v = 0;
  switch (value.kind) {
    case FieldValue::Kind::kInteger: v = static_cast<double>(value.integer); break;
    case FieldValue::Kind::kUnsigned: v = static_cast<double>(value.whole); break;
    case FieldValue::Kind::kFloat: v = value.number; break;
    default: return algoutils::ReadFloat(text);
  }
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// Nanoseconds of a "Unixtime": whole numbers exact, other numbers cut toward zero.
std::optional<int64_t> TimeOf(const FieldValue& value) {
  std::optional<double> v;
  switch (value.kind) {
    case FieldValue::Kind::kInteger:
      return value.integer;
    case FieldValue::Kind::kUnsigned:
      // A larger count would turn negative in the cast, so the record is treated as having no
      // time.
      if (value.whole > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(value.whole);
    case FieldValue::Kind::kFloat:
      v = value.number;
      break;
    case FieldValue::Kind::kString:
      // Whole numbers are tried first because a double cannot hold present-day nanosecond counts
      // exactly: near 1.7e18 neighbouring doubles are 256 apart.
      if (auto whole = algoutils::ReadInt(value.string)) return whole;
      v = algoutils::ReadFloat(value.string);
      break;
    default:
      return std::nullopt;
  }
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return algoutils::SaturatingInt64(*v);
}

// A non-empty value text, and its number when it has one.
void AddValue(StreamWindow& w, StreamWindow::Share& share, std::string text, std::optional<double> value) {
  // With no text the flags stay false, so the record takes no place in either value list.
  if (text.empty()) return;
  w.value_texts.push_back(std::move(text));
  share.text = true;
  if (value) w.values.push_back(*value);
  // A text such as "abc" goes into value_texts alone, which makes `values` shorter; the flag lets
  // Reordered find the right entry despite that.
  share.value = value.has_value();
}

// The record's time and time text; the time paired with the record's value.
void AddTime(StreamWindow& w, StreamWindow::Share& share, const RecordFields& record,
             std::optional<double> value) {
  const std::optional<int64_t> time = record.unixtime ? TimeOf(*record.unixtime) : std::nullopt;
  if (time) w.times.push_back(*time);
  share.unixtime = time;
  share.time = time.has_value();
  // A missing "TimeStamp" still adds an empty text, so time_texts gets one entry per call while
  // `times` may get none.
  w.time_texts.push_back(record.timestamp ? TextOf(*record.timestamp) : std::string());
  share.time_text = true;
  if (value && time) {
    w.paired_values.push_back(*value);
    // The paired time is a double and may be rounded; `times` keeps the exact count.
    w.paired_times.push_back(static_cast<double>(*time));
    share.paired = true;
  }
}

// The entries of `list` that the records in `order` put there, in that order.
template <class T>
std::vector<T> Reordered(const std::vector<T>& list, const std::vector<StreamWindow::Share>& shares,
                         const std::vector<size_t>& order, bool StreamWindow::Share::*has) {
  // at[r] counts the earlier records that have the flag, which is the position of record r's entry
  // in `list`. Flags yes, no, yes over the list {a, b} give at = {0, 1, 1}, and the order 2, 0, 1
  // then yields {b, a}. The number of set flags must equal the length of `list`, or entries are
  // read from the wrong place.
  std::vector<size_t> at(shares.size());
  size_t next = 0;
  for (size_t r = 0; r < shares.size(); ++r) {
    at[r] = next;
    if (shares[r].*has) ++next;
  }
  std::vector<T> out;
  out.reserve(list.size());
  for (size_t r : order) {
    if (shares[r].*has) out.push_back(list[at[r]]);
  }
  return out;
}

// An absent key gives nullopt, a null value a FieldValue of kind kNull.
std::optional<FieldValue> FieldOf(const Json& record, const char* key) {
  const Json* value = Field(record, key);
  if (value == nullptr) return std::nullopt;
  return ValueOf(*value);
}

// Numbers win over texts: "3", "x", "5" count as 2, while "on", "off" count as 2 because no number
// exists. It needs the finished lists.
void CountRecords(StreamWindow& w) {
  w.record_count = w.values.empty() ? w.value_texts.size() : w.values.size();
}

template <class T>
void Append(std::vector<T>& to, std::vector<T>& from) {
  // An empty target takes over the whole vector instead of moving its entries one by one. Either
  // way `from` is used up.
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// Strings and the kOther kinds are not copied: the result refers to `value`, which must stay alive
// and unchanged.
FieldValue ValueOf(const Json& value) {
  FieldValue out;
  switch (value.type()) {
    case Json::value_t::string:
      out.kind = FieldValue::Kind::kString;
      out.string = value.get_ref<const std::string&>();
      break;
    case Json::value_t::number_integer:
      out.kind = FieldValue::Kind::kInteger;
      out.integer = value.get<int64_t>();
      break;
    case Json::value_t::number_unsigned:
      out.kind = FieldValue::Kind::kUnsigned;
      out.whole = value.get<uint64_t>();
      break;
    case Json::value_t::number_float:
      out.kind = FieldValue::Kind::kFloat;
      out.number = value.get<double>();
      break;
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
    default:
      out.kind = FieldValue::Kind::kOther;
      out.other = &value;
      break;
  }
  return out;
}

std::string TextOf(const FieldValue& value) {
  switch (value.kind) {
    case FieldValue::Kind::kNull: return "";
    case FieldValue::Kind::kString: return std::string(value.string);
    case FieldValue::Kind::kInteger: return std::to_string(value.integer);
    case FieldValue::Kind::kUnsigned: return std::to_string(value.whole);
    case FieldValue::Kind::kFloat: return algoutils::FormatShortest(value.number);
    case FieldValue::Kind::kOther: break;
  }
  // Invalid UTF-8 inside the value is replaced instead of making dump throw. `other` must be set
  // for this kind.
  return value.other->dump(-1, ' ', false, Json::error_handler_t::replace);
}

RecordFields FieldsOf(const Json& record) {
  RecordFields out;
  out.topic = FieldOf(record, "Topic");
  out.hyperprediction = FieldOf(record, "hyperprediction");
  out.unixtime = FieldOf(record, "Unixtime");
  out.timestamp = FieldOf(record, "TimeStamp");
  out.identifier = FieldOf(record, "Identifier");
  return out;
}

// Adds one Share per call, which is what ties the lists back to the record. record_count is left
// alone; the caller recounts when the window is complete.
void AddRecord(StreamWindow& w, const RecordFields& record) {
  StreamWindow::Share share;
  std::optional<double> value;
  if (record.hyperprediction) {
    std::string text = TextOf(*record.hyperprediction);
    // The number is worked out before the text is moved into the window.
    value = FiniteValue(*record.hyperprediction, text);
    AddValue(w, share, std::move(text), value);
  }
  AddTime(w, share, record, value);
  w.shares.push_back(share);
}

// The result refers to either `w` or `ordered`, so both must outlive its use. They must be two
// objects, since the shares of `ordered` are cleared before those of `w` are copied.
const StreamWindow& InTimeOrder(const StreamWindow& w, StreamWindow& ordered) {
  std::vector<std::optional<int64_t>> times;
  times.reserve(w.shares.size());
  for (const StreamWindow::Share& share : w.shares) times.push_back(share.unixtime);
  const std::optional<std::vector<size_t>> order = algoutils::TimeOrder(times);
  if (!order) return w;
  using S = StreamWindow::Share;
  // Each list is reordered by its own flag, because the same record can sit at a different
  // position in each of them.
  ordered.value_texts = Reordered(w.value_texts, w.shares, *order, &S::text);
  ordered.values = Reordered(w.values, w.shares, *order, &S::value);
  ordered.times = Reordered(w.times, w.shares, *order, &S::time);
  ordered.time_texts = Reordered(w.time_texts, w.shares, *order, &S::time_text);
  ordered.paired_values = Reordered(w.paired_values, w.shares, *order, &S::paired);
  ordered.paired_times = Reordered(w.paired_times, w.shares, *order, &S::paired);
  ordered.shares.clear();
  for (size_t r : *order) ordered.shares.push_back(w.shares[r]);
  ordered.identifier = w.identifier;
  ordered.record_count = w.record_count;
  return ordered;
}

PieceStreams::PieceStreams(const std::vector<std::string>& streams) : names_(streams) {
  // The keys view the strings in names_, not the caller's vector, which may go away afterwards.
  // emplace keeps the first position if a name occurs twice.
  for (size_t i = 0; i < names_.size(); ++i) position_.emplace(names_[i], i);
}

std::optional<size_t> PieceStreams::Find(std::string_view stream) const {
  auto found = position_.find(stream);
  if (found == position_.end()) return std::nullopt;
  return found->second;
}

// Windows and flags have the same indexes that Find returns.
WindowPiece PieceStreams::Empty() const {
  WindowPiece piece;
  piece.windows.resize(names_.size());
  piece.identified.assign(names_.size(), false);
  return piece;
}

void AddToPiece(WindowPiece& piece, const PieceStreams& streams, const RecordFields& record) {
  if (!record.topic || record.topic->kind != FieldValue::Kind::kString) return;
  std::optional<size_t> at = streams.Find(record.topic->string);
  if (!at) return;
  StreamWindow& w = piece.windows[*at];
  // The first identifier in the element wins, even an empty one from a null; the flag, not the
  // text, records that it was found.
  if (!piece.identified[*at] && record.identifier) {
    w.identifier = TextOf(*record.identifier);
    piece.identified[*at] = true;
  }
  AddRecord(w, record);
}

std::string TextForm(const Json& value) { return TextOf(ValueOf(value)); }

RecordIndex::RecordIndex(const Json& document) {
  auto streams = document.find("Preprocessdata");
  if (streams == document.end() || !streams->is_array()) return;
  for (size_t e = 0; e < streams->size(); ++e) {
    const Json* reads = algoutils::TopicReadsOf((*streams)[e]);
    if (reads == nullptr) continue;
    for (const Json& record : *reads) {
      if (!record.is_object()) continue;
      // Objects without a usable "Topic" are kept here too, because CollectArrayWindow walks the
      // whole list and checks "Topicid" and "Row" itself.
      all_.push_back({e, &record});
      const Json* topic = Field(record, "Topic");
      if (topic != nullptr && topic->is_string()) {
        by_topic_[topic->get_ref<const std::string&>()].push_back({e, &record});
      }
    }
  }
}

const std::vector<RecordIndex::Entry>& RecordIndex::Of(std::string_view stream) const {
  // A shared empty list lets an unknown stream return a valid reference.
  static const std::vector<Entry> kNone;
  auto found = by_topic_.find(stream);
  return found == by_topic_.end() ? kNone : found->second;
}

StreamWindow CollectWindow(const RecordIndex& records, std::string_view stream) {
  StreamWindow w;
  IdentifierOfStream identifier;
  for (const RecordIndex::Entry& entry : records.Of(stream)) {
    identifier.Take(entry, w.identifier);
    AddRecord(w, FieldsOf(*entry.record));
  }
  CountRecords(w);
  return w;
}

// An element without readable records gives an empty piece, and appending that changes no list and
// no identifier.
WindowPiece CollectPiece(const Json& element, const PieceStreams& streams) {
  WindowPiece piece = streams.Empty();
  const Json* reads = algoutils::TopicReadsOf(element);
  if (reads == nullptr) return piece;
  for (const Json& record : *reads) {
    if (record.is_object()) AddToPiece(piece, streams, FieldsOf(record));
  }
  return piece;
}

void AppendPiece(StreamWindow& window, WindowPiece& piece, size_t stream) {
  StreamWindow& from = piece.windows[stream];
  Append(window.value_texts, from.value_texts);
  Append(window.values, from.values);
  Append(window.times, from.times);
  Append(window.time_texts, from.time_texts);
  Append(window.paired_values, from.paired_values);
  Append(window.paired_times, from.paired_times);
  Append(window.shares, from.shares);
  // An element without an identifier leaves the earlier one in place, the same rule as
  // IdentifierOfStream.
  if (piece.identified[stream]) window.identifier = std::move(from.identifier);
  // Counts of pieces cannot be summed: two texts "on", "off" followed by a piece with the number 3
  // make a count of 1, since numbers then decide.
  CountRecords(window);
}

StreamWindow CollectArrayWindow(const RecordIndex& records, std::string_view stream,
                                int64_t topicid) {
  StreamWindow w;
  IdentifierOfStream identifier;
  for (const RecordIndex::Entry& entry : records.All()) {
    const Json& record = *entry.record;
    // The identifier comes from envelopes whose own "Topic" is the stream, whereas the values
    // below come from rows of any envelope.
    if (TopicIs(record, stream)) identifier.Take(entry, w.identifier);
    StreamWindow::Share share;
    std::optional<double> value;
    if (const Json* rows = Field(record, "Row")) {
      std::string text = UnwrappedRowValues(*rows, stream);
      value = algoutils::ReadFloat(text);
      AddValue(w, share, std::move(text), value);
    }
    if (TopicidIs(record, topicid)) {
      // Value and time pair up only when the same envelope supplies both.
      AddTime(w, share, FieldsOf(record), value);
    } else if (auto unixtime = FieldOf(record, "Unixtime")) {
      share.unixtime = TimeOf(*unixtime);  // orders its value, though it gives no time
    }
    // An envelope that fed no list gets no Share; it has nothing to put in order.
    if (share.text || share.time_text) w.shares.push_back(share);
  }
  // Counts texts even when some are numbers, unlike CountRecords: "3", "x" make 2 here.
  w.record_count = w.value_texts.size();
  return w;
}

StreamWindow WindowFromLists(std::vector<double> values, std::vector<std::string> value_texts,
                             std::vector<int64_t> times, std::vector<std::string> time_texts,
                             std::string identifier) {
  StreamWindow w;
  // Pairing comes before the filtering below, which would shift positions, and before `times` is
  // moved away. Values {1, NaN, 3} with times {10, 20, 30} give the pairs (1, 10) and (3, 30),
  // while `values` becomes {1, 3}.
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

}  // namespace preprocesskernels
