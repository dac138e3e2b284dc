#pragma once
// The window of one stream as the preprocessing kernels see it: the values,
// value texts, times and time texts of its records, collected in document
// order from a parsed preprocess data document (or handed over ready by the
// custom-JSON driver).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace preprocesskernels {

struct StreamWindow {
  std::vector<std::string> value_texts;  // non-empty "hyperprediction" texts
  std::vector<double> values;            // those that read as finite numbers
  std::vector<int64_t> times;            // "Unixtime", nanoseconds, exact
  std::vector<std::string> time_texts;   // "TimeStamp", empty ones included
  std::string identifier;
  // Value and time of every record that holds both, so that "diff" never
  // pairs the value of one record with the time of another.
  std::vector<double> paired_values;
  std::vector<double> paired_times;
  size_t record_count = 0;  // "Numberofmessages"
  // What each record put into the lists above, in record order, so that the
  // window can be put in time order (InTimeOrder). Empty for a window made
  // from lists.
  struct Share {
    std::optional<int64_t> unixtime;  // its own "Unixtime", which orders it
    bool text = false, value = false, time = false, time_text = false, paired = false;
  };
  std::vector<Share> shares;
};

// The window with its records in the order of their "Unixtime"
// (algoutils::TimeOrder: those without one first, in read order): a window
// comes partition by partition, and the statistics that depend on order
// (trend, spikes, time gaps, the last time) need the order in which the
// records were written. `w` itself when it is in that order already; else
// `ordered`, filled.
const StreamWindow& InTimeOrder(const StreamWindow& w, StreamWindow& ordered);

// The records of a preprocess data document, walked once and grouped by
// their "Topic", so that a pass over many streams does not walk the whole
// document once per stream. Holds pointers into the document.
class RecordIndex {
 public:
  struct Entry {
    size_t element;  // position in "Preprocessdata"
    const nlohmann::json* record;
  };
  explicit RecordIndex(const nlohmann::json& document);
  // The records whose "Topic" is exactly `stream`, in document order.
  const std::vector<Entry>& Of(std::string_view stream) const;
  // Every record, in document order.
  const std::vector<Entry>& All() const { return all_; }

 private:
  std::vector<Entry> all_;
  std::unordered_map<std::string_view, std::vector<Entry>> by_topic_;
};

// The records whose "Topic" is exactly `stream`.
StreamWindow CollectWindow(const RecordIndex& records, std::string_view stream);

// One field of a record as a window reads it. A reader other than the JSON
// library's fills it from the text (strings are views into that text).
struct FieldValue {
  enum class Kind { kNull, kString, kInteger, kUnsigned, kFloat, kOther };
  Kind kind = Kind::kNull;
  std::string_view string;
  int64_t integer = 0;   // negative whole numbers as the JSON reader keeps them
  uint64_t whole = 0;    // the others
  double number = 0;
  const nlohmann::json* other = nullptr;  // booleans, objects and lists
};
FieldValue ValueOf(const nlohmann::json& value);
// TextForm of the value.
std::string TextOf(const FieldValue& value);

// The fields of a record a window reads; a field the record lacks is empty.
struct RecordFields {
  std::optional<FieldValue> topic;  // "Topic"
  std::optional<FieldValue> hyperprediction;
  std::optional<FieldValue> unixtime;   // "Unixtime"
  std::optional<FieldValue> timestamp;  // "TimeStamp"
  std::optional<FieldValue> identifier;  // "Identifier"
};
RecordFields FieldsOf(const nlohmann::json& record);
// The record's value and time texts; its value paired with its time.
void AddRecord(StreamWindow& window, const RecordFields& record);

// The windows of the named streams in one element of "Preprocessdata",
// read apart from the others. Appended element by element in document order
// they are the windows CollectWindow finds in the whole document.
struct WindowPiece {
  std::vector<StreamWindow> windows;  // one per stream named
  std::vector<bool> identified;       // the element gave the stream an identifier
};
// The distinct names of the streams a piece collects, looked up by name.
class PieceStreams {
 public:
  explicit PieceStreams(const std::vector<std::string>& streams);
  PieceStreams(const PieceStreams&) = delete;  // the lookup holds views of the names
  PieceStreams& operator=(const PieceStreams&) = delete;
  std::optional<size_t> Find(std::string_view stream) const;
  WindowPiece Empty() const;
  size_t size() const { return names_.size(); }

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string_view, size_t> position_;
};
// A record of the element, if it belongs to one of the streams.
void AddToPiece(WindowPiece& piece, const PieceStreams& streams, const RecordFields& record);
WindowPiece CollectPiece(const nlohmann::json& element, const PieceStreams& streams);
// Appends the piece's window of the stream at `stream` (it is moved out).
void AppendPiece(StreamWindow& window, WindowPiece& piece, size_t stream);

// Array envelopes: the rows of `stream` give one value text per envelope; the
// envelopes whose "Topicid" is `topicid` give the times. Every envelope is
// put in time order by its own "Unixtime", whatever its "Topicid".
StreamWindow CollectArrayWindow(const RecordIndex& records, std::string_view stream,
                                int64_t topicid);

// A window from lists that belong together position by position (the
// custom-JSON driver's); values and times pair up only when both lists have
// the same length.
StreamWindow WindowFromLists(std::vector<double> values, std::vector<std::string> value_texts,
                             std::vector<int64_t> times, std::vector<std::string> time_texts,
                             std::string identifier);

// The text form of a JSON value: a string as it is, a number in its shortest
// written-back form, null as "", anything else as compact JSON.
std::string TextForm(const nlohmann::json& value);

}  // namespace preprocesskernels
