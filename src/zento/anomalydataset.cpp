/*
 * Collects the values of the named variables from a JSON snapshot and writes them, with the
 * caller's head fields, as one JSON document under "RowsAlignedData". A variable with values
 * becomes one entry of "TrainingData", its values turned into JSON numbers where their text reads
 * as such. An envelope that does not parse still yields a document, one without entries, and the
 * flag in the result tells the two cases apart.
 */
#include "zento/anomalydataset.h"

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "zento/snapshotwalk.h"

namespace zento {
namespace {

namespace log = algoutils::log;
using algoutils::OJson;

constexpr std::string_view kOp = "parsejsonforanomaly";

// Whole numbers are tried first, so "5" stays an integer and does not go through the float path.
// Other text keeps its characters except commas and blanks: "a, b" becomes "a__b".
OJson AnomalyValue(std::string_view text) {
  if (auto whole = algoutils::ReadInt(text)) return OJson(*whole);
  if (auto number = algoutils::ReadFloat(text)) return algoutils::JsonNumber(*number);
  std::string out(text);
  for (char& c : out) {
    if (c == ',' || c == ' ') c = '_';
  }
  return OJson(std::move(out));
}

void DebugDump(const std::string& text) {
  if (!log::DebugEnabled()) return;
  log::Debug(std::string(kOp) + " ZENTODEBUG=" + algoutils::settings().ZENTODEBUG);
  log::Plain(text);
}

}  // namespace

std::string AnomalyValueJson(std::string_view text) { return algoutils::DumpJson(AnomalyValue(text)); }

algoutils::Result<AnomalyDataset> parsejsonforanomaly(std::string_view myjson,
                                                   std::string_view independentvariables,
                                                   const AnomalyDatasetHead& head) {
  log::Info(kOp);
  auto walk = SnapshotWalk::Parse(myjson);
  const bool envelope_read = walk.ok();
  if (!walk.ok()) {
    algoutils::ReportError(std::string(kOp) + " Cannot parse JSON");
    // The loop below needs a walk that holds a value; an empty object gives it one in which no
    // variable is found.
    walk = SnapshotWalk::Parse("{}");
  }
  log::Info(std::string(kOp) + " - Reading JSON objects in topic for variables=" +
            std::string(independentvariables));

  OJson entries = OJson::array();
  for (std::string_view name : algoutils::SplitText(independentvariables, ',')) {
    OJson values = OJson::array();
    walk->ForEachFirstFound(name, RecordLayout::kPlain,
                            [&](std::string_view text, bool) { values.push_back(AnomalyValue(text)); });
    // A name without values gets no entry, so the count returned can be lower than the number of
    // names asked for.
    if (values.empty()) continue;
    OJson entry = OJson::object();
    entry["Independentvariable"] = std::string(name);
    // The size must be read before the array is moved into the entry.
    entry["rows"] = values.size();
    entry["Values"] = std::move(values);
    entries.push_back(std::move(entry));
  }
  // Counted here because the entries are moved into the dataset below.
  const size_t variables = entries.size();
  OJson dataset = OJson::object();
  dataset["Consumerid"] = head.consumer;
  dataset["Producerid"] = head.producer;
  dataset["Kafkakey"] = head.kkey;
  dataset["Hostport"] = head.hostport;
  dataset["TrainingData"] = std::move(entries);
  const std::string list = "[ " + algoutils::DumpJson(dataset) + "]";
  DebugDump(list);

  std::string document = "{\"RowsAlignedData\":" + list + "}";
  log::Info(std::string(kOp) + " - Building dataset complete");
  DebugDump(document);
  return AnomalyDataset{std::move(document), variables, envelope_read};
}

}  // namespace zento
