#include "zento/analytics/queryfilter.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <unordered_map>

#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "algoutils/timehelpers.h"
#include "zento/analytics/corrseries.h"

namespace zento::analytics {
namespace {

namespace log = algoutils::log;
using algoutils::Error;
using algoutils::OJson;
using algoutils::jsonpath::Kind;
using algoutils::jsonpath::Value;

Error InvalidParameters() { return Error{std::make_error_code(std::errc::invalid_argument), "invalid parameters"}; }

std::string TextAt(const Value& v, std::string_view path) {
  return path.empty() ? std::string() : v.Get(path).Text();
}

std::string Semicolons(std::string text) {
  std::replace(text.begin(), text.end(), ',', ';');
  return text;
}

// A value written bare: a number stays a number (whole numbers exact), a
// missing value is null, any other text stays a text.
OJson Bare(const Value& v) {
  if (v.kind() == Kind::kMissing || v.kind() == Kind::kNull) return nullptr;
  const std::string text = v.Text();
  if (auto whole = algoutils::ReadInt(text)) return *whole;
  if (auto number = algoutils::ReadFloat(text)) return algoutils::JsonNumber(*number);
  return text;
}

// Nanoseconds of a "Unixtime" that reads as a number.
std::optional<int64_t> TimeOf(const Value& read) {
  const std::string text = read.Get("Unixtime").Text();
  if (auto whole = algoutils::ReadInt(text)) return whole;
  if (auto number = algoutils::ReadFloat(text)) return algoutils::SaturatingInt64(*number);
  return std::nullopt;
}

std::string NameInDocument(const std::string& stream, int64_t topicid) {
  return topicid == -999 ? stream : "topicid" + std::to_string(topicid) + "_" + stream;
}

std::string ItemAt(const QueryFilter& f, size_t i) {
  return i < f.where.size() ? algoutils::ToLower(f.where[i]) : std::string();
}

// Every read (object layout) or row (array layout) by its "Topic", in
// document order.
using ByTopic = std::unordered_map<std::string, std::vector<Value>>;
ByTopic GroupByTopic(const algoutils::jsonpath::Document& document, bool rows) {
  ByTopic by_topic;
  for (const Value& element : document.Get("Preprocessdata").Elements()) {
    for (const Value& read : element.Get("StreamTopicDetails.TopicReads").Elements()) {
      if (!rows) {
        by_topic[read.Get("Topic").Text()].push_back(read);
        continue;
      }
      for (const Value& row : read.Get("Row").Elements()) by_topic[row.Get("Topic").Text()].push_back(row);
    }
  }
  return by_topic;
}

// The local time with its zone cut off: "2006-01-02 15:04:05.123 +0000 UTC"
// reads "2006-01-02 15:04:05.123".
std::string WithoutZone(const std::string& local) {
  const size_t blank = local.find(' ', 11);
  return blank == std::string::npos ? local : local.substr(0, blank);
}

algoutils::Result<QueryWindow> Finish(OJson records, OJson raw, int64_t count, std::vector<int64_t> times) {
  if (records.empty() || times.empty()) return InvalidParameters();
  const algoutils::TimeWindow w = algoutils::Gettimewindow(times);
  QueryWindow out;
  out.document = OJson::object();
  out.document["topicreads"] = std::move(records);
  out.start_unix = w.earliest_unix;
  out.end_unix = w.latest_unix;
  out.start_time = WithoutZone(w.earliest_local);
  out.end_time = WithoutZone(w.latest_local);
  out.count = count;
  out.raw = std::move(raw);
  return out;
}

// The mean written with two decimals, as a number.
OJson TwoDecimals(double mean) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", mean);
  return algoutils::JsonNumber(algoutils::ReadFloat(text).value_or(mean));
}

}  // namespace

algoutils::Result<algoutils::jsonpath::Document> ReadQueryDocument(std::string_view document,
                                                                   std::string_view caller) {
  auto parsed = algoutils::jsonpath::Document::Parse(document);
  if (!parsed.ok() || !parsed->Root().IsObject()) {
    log::Error(std::string(caller) + " Cannot parse JSON=");
    return Error{std::make_error_code(std::errc::bad_message),
                 "ERROR:Cannot parse json. Check if its a valid JSON."};
  }
  return parsed;
}

algoutils::Result<QueryWindow> queryjsonformat(const algoutils::jsonpath::Document& document,
                                               const QueryFilter& filter) {
  log::Info("queryjsonformat");
  const ByTopic by_topic = GroupByTopic(document, false);
  OJson records = OJson::array();
  int64_t count = 0;
  std::vector<int64_t> times;
  for (size_t i = 0; i < filter.streams.size(); ++i) {
    const std::string name = NameInDocument(filter.streams[i], filter.topicid);
    auto reads = by_topic.find(name);
    if (reads == by_topic.end()) continue;
    const std::string item = ItemAt(filter, i);
    for (const Value& read : reads->second) {
      if (!PassesWhere(item, TextAt(read, filter.wheresearchkey))) continue;
      ++count;
      OJson record = OJson::object();
      record[name] = Bare(read.Get("hyperprediction"));
      record["unixtime"] = Bare(read.Get("Unixtime"));
      record["numberofmessages"] = Bare(read.Get("Numberofmessages"));
      record["identifier"] = Semicolons(read.Get("Identifier").Text());
      record["kafkakey"] = read.Get("kafkakey").Text();
      record["preprocesstype"] = read.Get("Preprocesstype").Text();
      record["timestamp"] = read.Get("TimeStamp").Text();
      record["windowstarttime"] = read.Get("WindowStartTime").Text();
      record["windowendtime"] = read.Get("WindowEndTime").Text();
      record["windowstartunixtime"] = read.Get("WindowStartUnixTime").Text();
      record["windowendunixtime"] = read.Get("WindowEndUnixTime").Text();
      record["conditions"] = Semicolons(read.Get("Conditions").Text());
      records.push_back(std::move(record));
      if (auto t = TimeOf(read)) times.push_back(*t);
    }
  }
  return Finish(std::move(records), nullptr, count, std::move(times));
}

algoutils::Result<QueryWindow> queryjsonformatarray(const algoutils::jsonpath::Document& document,
                                                    const QueryFilter& filter) {
  log::Info("queryjsonformatarray");
  const ByTopic by_topic = GroupByTopic(document, true);
  OJson records = OJson::array();
  OJson raw = OJson::array();
  int64_t count = 0;
  std::vector<int64_t> times;
  for (size_t i = 0; i < filter.streams.size(); ++i) {
    const std::string name = NameInDocument(filter.streams[i], filter.topicid);
    auto rows = by_topic.find(name);
    if (rows == by_topic.end()) continue;
    const std::string item = ItemAt(filter, i);
    std::vector<double> values;
    for (const Value& row : rows->second) {
      const std::string where_value = TextAt(row, filter.wheresearchkey);
      if (!PassesWhere(item, where_value)) continue;
      ++count;
      const std::string hyperprediction = row.Get("hyperprediction").Text();
      raw.push_back("kafkakey:" + row.Get("kafkakey").Text() + ";" + filter.wheresearchkey + ":" +
                    Semicolons(where_value) + ";Topic:" + name + ";hyperprediction:" + hyperprediction +
                    ";unixtime:" + row.Get("Unixtime").Text() +
                    ";identifier:" + Semicolons(row.Get("Identifier").Text()));
      if (auto v = algoutils::ReadFloat(hyperprediction)) values.push_back(*v);
      if (auto t = TimeOf(row)) times.push_back(*t);
    }
    if (values.empty()) continue;
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    OJson record = OJson::object();
    record[algoutils::ToLower(name)] = TwoDecimals(mean);
    records.push_back(std::move(record));
  }
  return Finish(std::move(records), std::move(raw), count, std::move(times));
}

}  // namespace zento::analytics
