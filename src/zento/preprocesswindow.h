#pragma once
// The window of one stream as the preprocessing kernels see it: the values,
// value texts, times and time texts of its records, collected in document
// order from a parsed preprocess data document (or handed over ready by the
// custom-JSON driver).
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace zento::preprocess {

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
};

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

// Array envelopes: the rows of `stream` give one value text per envelope; the
// envelopes whose "Topicid" is `topicid` give the times.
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

}  // namespace zento::preprocess
