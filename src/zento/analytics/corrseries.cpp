/*
 * Turns a preprocess data document into a map of series, each a Tinfo with its values, times,
 * window and identifiers. getalltopics serves preprocessed streams: it selects topics, then
 * collects the "hyperprediction" of their reads. getalltopicsunprocessed serves raw device
 * records: it takes JSON paths from the request's criteria and makes one series per device and
 * subtopic, with WalkRead adding one read at a time. Both flatten the document with AllReads and
 * sort a series' reads by time before taking values from them.
 */
#include "zento/analytics/corrseries.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/jsonarray.h"
#include "algoutils/jsoncriteria.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/recordtime.h"
#include "algoutils/subtopics.h"
#include "algoutils/textsplit.h"
#include "algoutils/timehelpers.h"
#include "algoutils/timeorder.h"

namespace zento::analytics {
namespace {

using algoutils::Error;
using algoutils::jsonpath::Kind;
using algoutils::jsonpath::Value;
namespace log = algoutils::log;
namespace jsonpath = algoutils::jsonpath;

Error ParseError(std::string text) {
  return Error{std::make_error_code(std::errc::invalid_argument), std::move(text)};
}

std::string TextAt(const Value& v, std::string_view path) {
  // An empty path gives empty text instead of a lookup. In PassesWhere such a text fails a plain
  // or "(" item and passes a "{" item.
  return path.empty() ? std::string() : v.Get(path).Text();
}

void SetWindow(Tinfo& t) {
  // Works from t.Unixtime, so it must be called after the last read of the series has been added.
  algoutils::TimeWindow w = algoutils::Gettimewindow(t.Unixtime);
  t.WindowStartTime = w.earliest_local;
  t.WindowEndTime = w.latest_local;
  t.WindowStartUnixtime = w.earliest_unix;
  t.WindowEndUnixtime = w.latest_unix;
}

std::string MatrixSize(size_t n) { return std::to_string(n) + " by " + std::to_string(n); }

// Every read of every stream element, in document order.
std::vector<Value> AllReads(const jsonpath::Document& doc) {
  std::vector<Value> reads;
  for (const auto& element : doc.Get("Preprocessdata").Elements()) {
    for (auto& r : element.Get("StreamTopicDetails.TopicReads").Elements()) reads.push_back(std::move(r));
  }
  return reads;
}

// The value, time and identifier of one read of a device's subtopic.
void WalkRead(const Value& read, const std::vector<std::string_view>& fields, Tinfo& t,
              std::chrono::system_clock::time_point now) {
  // The caller must have checked that the spec splits into eight fields. The views point into the
  // spec's text, which has to outlive this call.
  const std::string_view value_path = fields[2], identifier_path = fields[3],
                         datetime_path = fields[4], msgid_path = fields[6];
  const Value value = read.Get(value_path);
  if (value.kind() == Kind::kJson) {
    // An empty array is only logged: the read adds no value, but its time and identifier are still
    // taken below.
    if (value.Size() == 0) {
      log::Error("getcorrmapunprocessed Value is empty - nothing to process.  Your JSON query is: " +
                 algoutils::Excerpt(value_path) + ", check if correct: ");
    }
    const size_t before = t.Floatarrstr.size();
    t.Floatarrstr = algoutils::ParseJsonarray(std::move(t.Floatarrstr), value);
    // Only this read's entries: earlier reads' numbers are in the list already.
    for (size_t i = before; i < t.Floatarrstr.size(); ++i) {
      // Text that is not a number stays in Floatarrstr alone: "3", "x", "5" leave three texts and
      // the numbers 3 and 5. Indexes into the two lists therefore need not match.
      if (auto f = algoutils::ReadFloat(t.Floatarrstr[i])) t.Floatarr.push_back(*f);
    }
  } else {
    std::string text = value.Text();
    // The number is read before the text is moved into the list on the next line.
    if (auto f = algoutils::ReadFloat(text)) t.Floatarr.push_back(*f);
    t.Floatarrstr.push_back(std::move(text));
  }
  if (read.Get(msgid_path).kind() == Kind::kJson) {
    log::Error("getcorrmapunprocessed Cannot parse JSON - Msgid looks to be a JSON array, it needs to be a String value");
  }
  // Adds one time per read, even when the read held an array of several values.
  t.Unixtime.push_back(RecordTimeNanos(read.Get(datetime_path), now));
  const Value identifier = read.Get(identifier_path);
  if (identifier.kind() == Kind::kJson) {
    log::Error("getcorrmapunprocessed Cannot parse JSON - Identifier looks to be a JSON array, it needs to be a String value");
    return;
  }
  std::string id = identifier.Text();
  if (id.empty()) return;
  std::string cleaned;
  for (char c : id) {
    if (c == ',' || c == '~') continue;
    // "[Room 1],A~" becomes "(Room-1)A".
    cleaned += c == '[' ? '(' : c == ']' ? ')' : c == ' ' ? '-' : c;
  }
  // Each read with a usable identifier replaces the one before. As the caller walks the reads in
  // time order, the newest such identifier remains, and the early returns above leave an older one
  // in place.
  t.Identifier2 = std::move(cleaned);
}

}  // namespace

bool PassesWhere(std::string_view item_lower, std::string_view value) {
  // The item must be lower-cased by the caller; only the value is lowered here. A plain item has
  // to equal the whole value: "ok" passes "OK" but not "OK2".
  if (item_lower.empty() || item_lower == "n/a") return true;
  const std::string v = algoutils::ToLower(value);
  const bool contains = v.find(item_lower) != std::string::npos;
  switch (item_lower.front()) {
    case '(': return contains;
    case '{': return !contains;  // containment covers equality
    default: return v == item_lower;
  }
}

int64_t RecordTimeNanos(const Value& value, std::chrono::system_clock::time_point now) {
  return algoutils::ReadRecordTime(value, now, "getcorrmapunprocessed").nanos;
}

algoutils::Result<SeriesMap> getalltopics(std::string_view document, std::string_view wherekey,
                                          std::string_view whereitem, std::string_view streams,
                                          int64_t topicid) {
  log::Info("getalltopics");
  auto doc = jsonpath::Document::Parse(document);
  if (!doc.ok() || !doc->Root().IsObject()) {
    log::Error("getalltopics Cannot parse JSON=");
    return ParseError("ERROR:Cannot parse json. Check if its a valid JSON.");
  }
  const std::string item = algoutils::ToLower(whereitem);
  // Positions in this list serve as the ids of the reads from here on, in topics, by_topic and the
  // sorted indexes, so its order must not change.
  const std::vector<Value> reads = AllReads(*doc);
  std::vector<std::string> topics(reads.size());
  std::unordered_map<std::string, std::vector<size_t>> by_topic;
  for (size_t i = 0; i < reads.size(); ++i) {
    topics[i] = reads[i].Get("Topic").Text();
    by_topic[topics[i]].push_back(i);
  }

  std::vector<std::string> found;
  std::unordered_set<std::string> known;
  auto look = [&](size_t i) {
    // The condition selects streams, not single reads: one passing read puts its topic in found,
    // and the series built below then takes all reads of that topic.
    if (!PassesWhere(item, TextAt(reads[i], wherekey))) return;
    if (known.insert(topics[i]).second) found.push_back(topics[i]);
  };
  // The closing "_" keeps ids apart: with id 5 the prefix "topicid5_" matches "topicid5_temp" but
  // not "topicid51_temp".
  const std::string prefix = "topicid" + std::to_string(topicid) + "_";
  const std::string_view names = algoutils::TrimBlanks(streams);
  if (!names.empty()) {
    for (std::string_view name : algoutils::SplitText(names, ',')) {
      // With -1 the names themselves are not looked at. Each name repeats the same full scan, and
      // known keeps the topics from being added twice.
      if (topicid == -1) {
        for (size_t i = 0; i < reads.size(); ++i) look(i);
        continue;
      }
      auto it = by_topic.find(prefix + std::string(name));
      if (it == by_topic.end()) continue;
      for (size_t i : it->second) look(i);
    }
  } else {
    for (size_t i = 0; i < reads.size(); ++i) {
      if (topicid == -1 || topics[i].starts_with(prefix)) look(i);
    }
  }

  SeriesMap series;
  // Taken before streams without a readable number are dropped, so it counts the selected streams
  // and can exceed the size of the returned map.
  const std::string matrix = MatrixSize(found.size());
  for (const auto& stream : found) {
    Tinfo t;
    t.Correlationtype = "processed";
    t.Topicid = topicid;
    t.Wherekey = std::string(wherekey);
    t.Wherecondition = item;
    t.Matrixsize = matrix;
    // The reads in time order: the window comes partition by partition, and
    // two streams' values pair by position, so read order would pair values
    // of different moments once a topic has several partitions.
    std::vector<size_t> indexes = by_topic[stream];
    algoutils::SortByTime(indexes, [&](size_t i) { return algoutils::UnixtimeOf(reads[i].Get("Unixtime").Text()); });
    for (size_t i : indexes) {
      // The value and the time are read independently, so a read that lacks one still adds the
      // other.
      if (auto v = algoutils::ReadFloat(reads[i].Get("hyperprediction").Text())) t.Floatarr.push_back(*v);
      if (auto time = algoutils::UnixtimeOf(reads[i].Get("Unixtime").Text())) t.Unixtime.push_back(*time);
    }
    if (t.Floatarr.empty()) continue;
    const Value& last = reads[indexes.back()];
    // Named by the newest read that has an identifier ("Identifier" is
    // optional in a record), else by the stream itself: an empty name would
    // lose the series' pairs.
    std::string identifier;
    for (auto i = indexes.rbegin(); i != indexes.rend() && identifier.empty(); ++i) {
      identifier = reads[*i].Get("Identifier").Text();
    }
    t.Identifier2 = algoutils::ReplaceChar(identifier.empty() ? stream : identifier, ',', ';');
    // Comes from the newest read even if the identifier above was found in an older one.
    t.Preprocesstype2 = last.Get("Preprocesstype").Text();
    SetWindow(t);
    series.emplace(stream, std::move(t));
  }
  return series;
}

algoutils::Result<SeriesMap> getalltopicsunprocessed(std::string_view document,
                                                     const RawSeriesRequest& request) {
  log::Info("getalltopicsunprocessed");
  const Error criteria_error =
      ParseError("ERROR:Cannot parse json or filter criteria. Check if its a valid JSON.");
  auto doc = jsonpath::Document::Parse(document);
  if (!doc.ok() || !doc->Root().IsObject()) {
    log::Error("getalltopicsunprocessed Cannot parse JSON=");
    return criteria_error;
  }
  const std::vector<std::string> items =
      algoutils::JsonCriteriaItems(algoutils::TrimBlanks(request.jsoncriteria));
  algoutils::QztIds qzt = algoutils::getqztid(doc->Root(), items[0], request.usemysql,
                                              request.pathtoqztattrs, request.streamstojoin,
                                              request.lookup);
  // When getqztid returns a payload document, that one replaces the original. This has to happen
  // before parsesubtopics and AllReads, which both work on doc.
  if (!qzt.payload_document.empty()) {
    auto payload = jsonpath::Document::Parse(qzt.payload_document);
    if (!payload.ok()) return criteria_error;
    doc = std::move(payload);
  }
  auto specs = algoutils::parsesubtopics(doc->Root(), items, qzt.filter.key, qzt.filter.value,
                                         request.streamstojoin, "", "");
  if (!qzt.ids || !specs || specs->empty()) return criteria_error;
  if (specs) log::Verbose("getalltopicsunprocessed Main subtopics returned values from parsesubtopics=" +
                          std::to_string(specs->size()));
  const std::vector<std::string> join_paths = algoutils::JoinPaths(items);

  // getcorrmapunprocessed
  std::string uid_list;
  for (const auto& uid : qzt.uids) uid_list += (uid_list.empty() ? "" : " ") + uid;
  log::Debug("getcorrmapunprocessed Main UID values to search: " + algoutils::Excerpt(uid_list));
  const std::string item = algoutils::ToLower(request.whereitem);
  // The filter needs both an item and a key. Without a key it is off, whereas getalltopics would
  // test the item against empty text.
  const bool where = !item.empty() && !request.wherekey.empty();
  // A device's reads from every stream element, so a device read from two
  // topics is one series, not two that overwrite each other.
  std::unordered_map<std::string, std::vector<Value>> by_device;
  for (const auto& read : AllReads(*doc)) {
    std::string uid = read.Get(qzt.filter.uid_path_text).Text();
    if (!uid.empty()) by_device[uid].push_back(read);
  }
  const auto now = algoutils::SystemClock().now();
  const std::string total = std::to_string(specs->size());
  SeriesMap series;
  for (const auto& uid : qzt.uids) {
    // A device without reads gets an empty list here and so ends up with no series.
    const std::vector<Value>& reads = by_device[uid];
    const std::string joined = algoutils::getjoinedidentifiers(reads, join_paths);
    const auto attrs_it = qzt.attrs.find(uid);
    // The "n/a" defaults keep all parts of Identifierarr present for a device without attributes.
    const algoutils::QztAttributes attrs =
        attrs_it != qzt.attrs.end() ? attrs_it->second
                                    : algoutils::QztAttributes{"n/a", "n/a", "n/a", "n/a", "n/a"};
    const auto id_it = qzt.ids->find(uid);
    for (const auto& spec : *specs) {
      const auto fields = algoutils::SplitText(spec, '~');
      // WalkRead and the code below index the fields directly, so a spec of any other size is
      // skipped.
      if (fields.size() != 8) continue;
      Tinfo t;
      // The reads in the order of their date-times, as the series of
      // preprocessed streams: series pair their values by position.
      std::vector<const Value*> walked;
      for (const auto& read : reads) {
        // fields[1] is the path of the read's subtopic and fields[5] the subtopic wanted. Unlike
        // in getalltopics, the where condition below drops single reads, not whole streams.
        if (read.Get(fields[1]).Text() != fields[5]) continue;
        if (read.Get(fields[2]).FindsNothing()) continue;
        if (where && !PassesWhere(item, TextAt(read, request.wherekey))) continue;
        walked.push_back(&read);
      }
      algoutils::SortByTime(walked, [&](const Value* read) { return algoutils::RecordNanos(read->Get(fields[4])); });
      for (const Value* read : walked) WalkRead(*read, fields, t, now);
      // Texts alone are enough to keep a series, which text mode relies on: TextPair reads only
      // Floatarrstr and the identifier.
      if (t.Floatarr.empty() && t.Floatarrstr.empty()) continue;
      const std::string subtopic(fields[5]);
      t.Preprocesstype2 = request.nlp != 0 ? "NLP Correlation" : "Correlation";
      t.Identifierarr = uid + "~subtopic=" + subtopic + "~totalsubtopics=" + total + "~Oem=" + attrs.oem +
                        "~Latitude=" + attrs.lat + "~Longitude=" + attrs.lon + "~Location=" +
                        attrs.location + "~Identifier=" + attrs.identifier +
                        "~Joinedidentifiers=" + joined;
      t.Correlationtype = "unprocessed";
      t.Topic = subtopic;
      // A device missing from the id table gets topic id 0.
      t.Topicid = id_it != qzt.ids->end() ? id_it->second : 0;
      t.Wherekey = request.wherekey;
      t.Wherecondition = item;
      t.Matrixsize = MatrixSize(specs->size());
      SetWindow(t);
      // If two specs name the same subtopic, the later one with values replaces the earlier series
      // of that device.
      series[uid + "_" + subtopic] = std::move(t);
    }
  }
  return series;
}

}  // namespace zento::analytics
