/*
 * Reduces the pieces of a window to the reads that belong to the joined streams and pass their
 * where items, as a QueryWindow the condition evaluator can read. Both entry functions walk the
 * streams in request order, gather passing reads and their times, and end in Finish, which sets
 * the window's bounds or gives the error. Object-layout records and passing rows are pointers into
 * the pieces, which the window keeps alive through its shared pointer. JSON is built from them
 * only when Record, Document or BuildRaw is called.
 */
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

// A value written bare: a number stays a number (whole numbers exact), a
// missing value is null, any other text stays a text.
OJson Bare(const Value& v) {
  if (v.kind() == Kind::kMissing || v.kind() == Kind::kNull) return nullptr;
  const std::string text = v.Text();
  // Whole numbers are tried first because a double is exact only up to 2^53, about 9.0e15, and a
  // present-day nanosecond time has 19 digits. The value's kind is not asked here, so a text that
  // reads as a number is written as a number.
  if (auto whole = algoutils::ReadInt(text)) return *whole;
  if (auto number = algoutils::ReadFloat(text)) return algoutils::JsonNumber(*number);
  return text;
}

// With topic id 5 the stream "temp" becomes "topicid5_temp". Case is kept, since ForEachNamed
// compares names exactly.
std::string NameInDocument(const std::string& stream, int64_t topicid) {
  return topicid == -999 ? stream : "topicid" + std::to_string(topicid) + "_" + stream;
}

std::string ItemAt(const QueryFilter& f, size_t i) {
  return i < f.where.size() ? algoutils::ToLower(f.where[i]) : std::string();
}

// The local time with its zone cut off: "2006-01-02 15:04:05.123 +0000 UTC"
// reads "2006-01-02 15:04:05.123".
std::string WithoutZone(const std::string& local) {
  // Index 11 is just past the blank between date and time, so the first blank found is the one
  // before the zone.
  const size_t blank = local.find(' ', 11);
  return blank == std::string::npos ? local : local.substr(0, blank);
}

// The mean written with two decimals, as a number.
double TwoDecimals(double mean) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", mean);
  return algoutils::ReadFloat(text).value_or(mean);
}

// Calls `fn(piece, read)` for every read (row) named `name`, in document order.
template <typename Fn>
void ForEachNamed(const std::vector<QueryPiece>& pieces, const std::string& name, Fn&& fn) {
  for (const QueryPiece& piece : pieces) {
    for (size_t t = 0; t < piece.topics.size(); ++t) {
      // Names are compared once per entry of topics, not once per read; by_topic[t] then lists
      // that topic's indices in reads.
      if (piece.topics[t] != name) continue;
      for (uint32_t i : piece.by_topic[t]) fn(piece, piece.reads[i]);
    }
  }
}

algoutils::Result<QueryWindow> Finish(QueryWindow w, std::vector<int64_t> times) {
  // Rows can pass and still end here: in the array layout a stream without numeric values adds no
  // record, and reads without a time add nothing to times.
  if (w.records.empty() || times.empty()) return InvalidParameters();
  const algoutils::TimeWindow t = algoutils::Gettimewindow(times);
  w.start_unix = t.earliest_unix;
  w.end_unix = t.latest_unix;
  w.start_time = WithoutZone(t.earliest_local);
  w.end_time = WithoutZone(t.latest_local);
  return w;
}

}  // namespace

QueryPieceShape ShapeFor(const QueryFilter& filter, bool rows) {
  QueryPieceShape shape;
  shape.rows = rows;
  for (const std::string& item : filter.where) {
    const std::string lower = algoutils::ToLower(item);
    // One real where item is enough to have the key kept for the whole window. With items "n/a"
    // and "N/A" the shape's wherekey stays at its default.
    if (!lower.empty() && lower != "n/a") shape.wherekey = filter.wheresearchkey;
  }
  return shape;
}

OJson QueryWindow::Record(size_t i) const {
  const QueryRecord& r = records[i];
  const std::string& name = names[r.name];
  OJson record = OJson::object();
  if (rows) {
    record[name] = algoutils::JsonNumber(r.mean);
    return record;
  }
  const Value read = r.piece->ValueOf(*r.read);
  record[name] = Bare(read.Get("hyperprediction"));
  record["unixtime"] = Bare(read.Get("Unixtime"));
  record["numberofmessages"] = Bare(read.Get("Numberofmessages"));
  record["identifier"] = algoutils::ReplaceChar(read.Get("Identifier").Text(), ',', ';');
  record["kafkakey"] = read.Get("kafkakey").Text();
  record["preprocesstype"] = read.Get("Preprocesstype").Text();
  record["timestamp"] = read.Get("TimeStamp").Text();
  record["windowstarttime"] = read.Get("WindowStartTime").Text();
  record["windowendtime"] = read.Get("WindowEndTime").Text();
  // The window's unix times stay texts, unlike "unixtime" and "numberofmessages", which go through
  // Bare.
  record["windowstartunixtime"] = read.Get("WindowStartUnixTime").Text();
  record["windowendunixtime"] = read.Get("WindowEndUnixTime").Text();
  record["conditions"] = algoutils::ReplaceChar(read.Get("Conditions").Text(), ',', ';');
  return record;
}

OJson QueryWindow::Document() const {
  OJson list = OJson::array();
  for (size_t i = 0; i < records.size(); ++i) list.push_back(Record(i));
  OJson document = OJson::object();
  document["topicreads"] = std::move(list);
  return document;
}

OJson QueryWindow::BuildRaw(const std::string& wheresearchkey) const {
  if (!rows) return Document().at("topicreads");
  OJson texts = OJson::array();
  // Walks the passing rows, not the records, so a row whose "hyperprediction" was left out of the
  // mean still appears here.
  for (const PassingRow& p : passing) {
    const std::string& name = streams[p.stream];
    const Value row = p.piece->ValueOf(*p.read);
    texts.push_back("kafkakey:" + row.Get("kafkakey").Text() + ";" + wheresearchkey + ":" +
                  algoutils::ReplaceChar(TextAt(row, wheresearchkey), ',', ';') + ";Topic:" + name +
                  ";hyperprediction:" + row.Get("hyperprediction").Text() + ";unixtime:" +
                  row.Get("Unixtime").Text() + ";identifier:" + algoutils::ReplaceChar(row.Get("Identifier").Text(), ',', ';'));
  }
  return texts;
}

algoutils::Result<QueryWindow> queryjsonformat(const QueryPieceList& pieces, const QueryFilter& filter) {
  log::Info("queryjsonformat");
  QueryWindow w;
  w.pieces = pieces;
  std::vector<int64_t> times;
  for (size_t i = 0; i < filter.streams.size(); ++i) {
    const auto name = static_cast<uint32_t>(w.names.size());
    w.names.push_back(NameInDocument(filter.streams[i], filter.topicid));
    const std::string item = ItemAt(filter, i);
    ForEachNamed(*pieces, w.names.back(), [&](const QueryPiece& piece, const QueryRead& read) {
      if (!PassesWhere(item, read.where)) return;
      ++w.count;
      // The addresses stay good because the shared vector is const and w.pieces holds it. A read
      // without a numeric time is still a record; it just does not move the window's bounds.
      w.records.push_back({&piece, &read, name, 0});
      if (read.time) times.push_back(*read.time);
    });
  }
  return Finish(std::move(w), std::move(times));
}

algoutils::Result<QueryWindow> queryjsonformatarray(const QueryPieceList& pieces, const QueryFilter& filter) {
  log::Info("queryjsonformatarray");
  QueryWindow w;
  w.rows = true;
  w.pieces = pieces;
  std::vector<int64_t> times;
  for (size_t i = 0; i < filter.streams.size(); ++i) {
    const auto stream = static_cast<uint32_t>(w.streams.size());
    w.streams.push_back(NameInDocument(filter.streams[i], filter.topicid));
    const std::string& name = w.streams.back();
    const std::string item = ItemAt(filter, i);
    std::vector<double> values;
    ForEachNamed(*pieces, name, [&](const QueryPiece& piece, const QueryRead& row) {
      if (!PassesWhere(item, row.where)) return;
      ++w.count;
      w.passing.push_back({stream, &piece, &row});
      // A row without a numeric value counts as passed but does not pull the mean: values 1, 2 and
      // 2 beside one such row give count 4 and mean 1.67.
      if (row.hyperprediction) values.push_back(*row.hyperprediction);
      if (row.time) times.push_back(*row.time);
    });
    if (values.empty()) continue;
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    // The index is names.size() and not the stream's number, since a skipped stream adds no name.
    // If the second of three streams has no values, the third gets name 1 while its passing rows
    // keep stream 2.
    w.records.push_back({nullptr, nullptr, static_cast<uint32_t>(w.names.size()), TwoDecimals(mean)});
    w.names.push_back(algoutils::ToLower(name));
  }
  return Finish(std::move(w), std::move(times));
}

}  // namespace zento::analytics
