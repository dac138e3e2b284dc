/*
 * Reads a window of stream data and turns it into comma-separated input rows for a model.
 * getpredictioninputdata chooses the read, fetches an envelope and passes it to one of two thin
 * wrappers, which differ in how a value is taken from a record. BuildRows does the shared work:
 * one column per independent variable, filled in time order within a stream, then joined by
 * position into rows. A variable without values leads to a result without rows.
 */
#include "zento/prediction/predictinput.h"

#include <algorithm>

#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "algoutils/timeorder.h"
#include "streamreader/reader.h"
#include "zento/prediction/valuetext.h"
#include "zentodb/opendb.h"

namespace zento::prediction {
namespace {

namespace log = algoutils::log;
using algoutils::OJson;

std::vector<std::string> Pieces(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view part : algoutils::SplitText(text, ',')) out.emplace_back(part);
  return out;
}

// The number text of a value; none when it is not a finite number.
std::optional<std::string> NumberText(const OJson& value) {
  // ReadFloat acts as a filter here; the text returned is the one it was given, so the number
  // reaches the row without being reformatted.
  std::string text = JsonValueText(value);
  if (!algoutils::ReadFloat(text)) return std::nullopt;
  return text;
}

// The pointer refers into the parsed document and is valid as long as that document is. A stream
// without the expected nesting gives null, which BuildRows skips.
const OJson* TopicReads(const OJson& stream) {
  if (!stream.is_object()) return nullptr;
  auto details = stream.find("StreamTopicDetails");
  if (details == stream.end() || !details->is_object()) return nullptr;
  auto reads = details->find("TopicReads");
  if (reads == details->end() || !reads->is_array()) return nullptr;
  return &*reads;
}

bool Names(const OJson& record, std::string_view variable, bool suffix) {
  if (!record.is_object()) return false;
  auto topic = record.find("Topic");
  return topic != record.end() && topic->is_string() &&
         TopicMatches(topic->get_ref<const std::string&>(), variable, suffix);
}

// The value of a plain record of the variable.
std::optional<std::string> PlainValue(const OJson& record, std::string_view variable, bool suffix) {
  if (!Names(record, variable, suffix)) return std::nullopt;
  auto value = record.find("hyperprediction");
  if (value == record.end()) return std::nullopt;
  return NumberText(*value);
}

// The value of an array envelope: its one row of the variable (none, or
// several, give no value).
std::optional<std::string> ArrayValue(const OJson& record, std::string_view variable, bool suffix) {
  if (!record.is_object()) return std::nullopt;
  auto rows = record.find("Row");
  if (rows == record.end() || !rows->is_array()) return std::nullopt;
  const OJson* found = nullptr;
  for (const OJson& row : *rows) {
    // A row of the variable without a hyperprediction is not counted, so it neither supplies a
    // value nor makes the result ambiguous.
    if (!Names(row, variable, suffix) || !row.contains("hyperprediction")) continue;
    if (found != nullptr) return std::nullopt;
    found = &row["hyperprediction"];
  }
  if (found == nullptr) return std::nullopt;
  return NumberText(*found);
}

using ValueOf = std::optional<std::string> (*)(const OJson&, std::string_view, bool);

InputRows BuildRows(std::string_view op, std::string_view fieldnames, std::string_view input,
                    int64_t inprocess, ValueOf value_of) {
  const std::string name(op);
  std::vector<std::string> names = Pieces(fieldnames);
  // The first name is the dependent variable and is dropped: "y,a,b" leaves a and b. With a single
  // name the range is empty, and the check further down reports it.
  std::vector<std::string> independents(names.size() > 1 ? names.begin() + 1 : names.end(),
                                        names.end());
  log::Info(name);
  if (log::InfoEnabled()) {
    std::string list;
    for (const auto& v : independents) list += (list.empty() ? "" : " ") + v;
    log::Plain("Independent Variables to find:[" + algoutils::Excerpt(list) + "]");
  }
  auto document = algoutils::ParseJson(input);
  if (!document.ok() || !document->is_array()) {
    algoutils::ReportError(name + " Cannot parse training data: " +
                           (document.ok() ? "not a list of streams" : document.error().text));
    return {};
  }
  if (independents.empty()) {
    algoutils::ReportError(name + " NO independent variables found");
    return {};
  }
  const bool suffix = inprocess == 1;
  std::vector<std::vector<std::string>> columns;
  for (const std::string& variable : independents) {
    std::vector<std::string> column;
    for (const OJson& stream : *document) {
      const OJson* reads = TopicReads(stream);
      if (reads == nullptr) continue;
      // A row takes one value of each variable at the same position: the
      // values in the order of their "Unixtime", since a window comes
      // partition by partition.
      std::vector<std::pair<const OJson*, std::string>> values;
      for (const OJson& record : *reads) {
        // The record's address travels with the value because the sort below needs the Unixtime of
        // the record it came from.
        if (auto v = value_of(record, variable, suffix)) values.emplace_back(&record, std::move(*v));
      }
      // A record without Unixtime gives the sorter no time. Sorting covers one stream at a time,
      // so values of a later stream follow those of an earlier one whatever their times.
      algoutils::SortByTime(values, [](const std::pair<const OJson*, std::string>& value) {
        auto time = value.first->find("Unixtime");
        return time == value.first->end() ? std::nullopt : algoutils::UnixtimeOf(JsonValueText(*time));
      });
      for (auto& [record, v] : values) column.push_back(std::move(v));
    }
    // One empty column is enough to give up: stopping here leaves fewer columns than variables,
    // which the next check turns into an empty result. The logged Found therefore counts the
    // variables before the first gap.
    if (column.empty()) break;
    columns.push_back(std::move(column));
  }
  if (columns.size() < independents.size()) {
    log::Info(name + " Not all independent variable were found.  Found=" +
              std::to_string(columns.size()) + ", Expected=" + std::to_string(independents.size()));
    return {};
  }
  size_t count = columns.front().size();
  // The shortest column sets the number of rows. With a = 1, 2 and b = 7, 8, 9 the count is 2, the
  // rows are "1,7" and "2,8", and the 9 is dropped.
  for (const auto& column : columns) count = std::min(count, column.size());
  InputRows out;
  out.status = 1;
  for (size_t i = 0; i < count; ++i) {
    std::string row;
    for (const auto& column : columns) {
      if (!row.empty()) row += ',';
      row += column[i];
    }
    out.rows.push_back(std::move(row));
  }
  if (log::InfoEnabled()) {
    log::Info(name + " Inputs formatted for Prediction: ");
    for (const auto& row : out.rows) log::Plain(row);
  }
  return out;
}

}  // namespace

bool TopicMatches(std::string_view topic, std::string_view variable, bool suffix) {
  const size_t underscore = variable.find('_');
  // With suffix set, the variable's text from its first underscore on is compared with the end of
  // the topic: variable "m1_temp" matches topic "m2_temp". A variable without an underscore needs
  // an equal name even then.
  if (!suffix || underscore == std::string_view::npos) return topic == variable;
  return topic.ends_with(variable.substr(underscore));
}

std::string IndependentSet(std::string_view fieldnames) {
  std::vector<std::string> names = Pieces(fieldnames);
  std::string out;
  // Starts at 1 to leave out the dependent variable: "y,topicid12_temp,x" gives "temp,x".
  for (size_t i = 1; i < names.size(); ++i) {
    std::string_view name = names[i];
    size_t digits = 7;
    // Seven is the length of "topicid". The prefix goes when an underscore follows the id, which
    // may be negative; "topicid_temp" has nothing between the two and stays whole.
    if (name.starts_with("topicid")) {
      if (digits < name.size() && name[digits] == '-') ++digits;
      while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
      if (digits > 7 && digits < name.size() && name[digits] == '_') name.remove_prefix(digits + 1);
    }
    if (i > 1) out += ',';
    out += name;
  }
  return out;
}

InputRows gethyperinputdata(std::string_view fieldnames, std::string_view input, int64_t inprocess) {
  return BuildRows("gethyperinputdata", fieldnames, input, inprocess, PlainValue);
}

// Builds rows as the plain form does, but a record here is an envelope whose Row list may hold
// many variables; ArrayValue takes at most one value from it.
InputRows gethyperinputdataarray(std::string_view fieldnames, std::string_view input,
                                 int64_t inprocess) {
  return BuildRows("gethyperinputdataarray", fieldnames, input, inprocess, ArrayValue);
}

InputRows getpredictioninputdata(const InputRead& read) {
  const std::string op = "getpredictioninputdata";
  log::Info(op + " Topic=" + algoutils::Excerpt(read.maintopic.empty() ? read.topic : read.maintopic) +
            ", Topicid=" + std::to_string(read.topicid));
  streamreader::StreamReadRequest req;
  req.offset = -1;
  req.kafkacluster = read.kafkacluster;
  req.enabletls = static_cast<int>(read.enabletls);
  req.delay = read.delay;
  req.maxrows = read.maxrows;
  req.topicid = static_cast<int>(read.topicid);
  // Without a topic id, the topics to read come from the joined topics stored for read.topic, and
  // maxrows picks option 2 (1 or more) or 3. With an id, the main topic is read with option 5 and
  // the streams to join are passed along.
  if (read.topicid == -999) {
    auto joined = zentodb::Opendb(zentodb::kStoreFile, "TopicId-" + read.topic,
                                  zentodb::Op::kJoinedTopics, "");
    if (!joined.ok() || joined->reply.empty()) {
      algoutils::ReportWarn(op + " Joined topics is empty! ");
      return {};
    }
    req.mpval = Pieces(joined->reply);
    req.FROMPREDICTIONOPT = read.maxrows >= 1 ? 2 : 3;
  } else {
    req.mpval = {read.maintopic};
    req.streamstojoin = Pieces(read.streamstojoin);
    req.FROMPREDICTIONOPT = 5;
  }
  const std::string envelope = streamreader::consumetopicstream(req).envelope;
  if (envelope.empty()) {
    algoutils::ReportError(op + " Empty JSON topic=" + read.maintopic + ",cluster=" +
                           algoutils::Excerpt(read.kafkacluster) + ",enabletls=" + std::to_string(read.enabletls) +
                           ",rollback=" + std::to_string(read.maxrows) + ",formattype=" +
                           std::to_string(req.FROMPREDICTIONOPT) +
                           ",topicid=" + std::to_string(read.topicid));
    // Status -1 marks an empty read; BuildRows sets 1 once the columns are complete.
    return {-1, {}};
  }
  log::Info(op + " Fieldnames: " + algoutils::Excerpt(read.fieldnames));
  // BuildRows expects a JSON array of streams, so the single envelope is wrapped in brackets.
  const std::string enclosed = "[" + envelope + "]";
  InputRows rows = read.array != 0 ? gethyperinputdataarray(read.fieldnames, enclosed, read.inprocess)
                                   : gethyperinputdata(read.fieldnames, enclosed, read.inprocess);
  log::Info(op + " Returned from gethyperinputdata");
  return rows;
}

}  // namespace zento::prediction
