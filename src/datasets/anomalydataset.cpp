/*
 * Builds the anomaly training document as JSON text from a window and a comma-separated list of
 * variables. One SnapshotWalk over the parsed input serves every variable; each one's values are
 * collected first, then wrapped with their row count and appended to the shared entry list. The
 * head's fields go in front, and the result also carries the number of variables found and whether
 * the input could be read.
 */
#include "datasets/anomalydataset.h"

#include <algorithm>

#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "datasets/snapshotwalk.h"

namespace datasets {
namespace {

namespace log = algoutils::log;

constexpr std::string_view kOp = "parsejsonforanomaly";

// Written as text: a tree of every value of a window costs more than the
// read that fetched them. A number keeps the text it came with.
void AppendAnomalyValue(std::string& out, std::string_view text) {
  // A number is written unquoted; an empty result means the text is not one, so it is cleaned and
  // quoted: "a, b" becomes "a__b" in quotes.
  if (std::string number = algoutils::JsonNumberText(text); !number.empty()) {
    out += number;
    return;
  }
  std::string cleaned(text);
  for (char& c : cleaned) {
    if (c == ',' || c == ' ') c = '_';
  }
  out += algoutils::JsonQuote(cleaned);
}

void DebugDump(const std::string& text) {
  if (!log::DebugEnabled()) return;
  log::Debug(std::string(kOp) + " ZENTODEBUG=" + algoutils::settings().ZENTODEBUG);
  log::Plain(text);
}

}  // namespace

std::string AnomalyValueJson(std::string_view text) {
  std::string out;
  AppendAnomalyValue(out, text);
  return out;
}

algoutils::Result<AnomalyDataset> parsejsonforanomaly(std::string_view myjson,
                                                   std::string_view independentvariables,
                                                   const AnomalyDatasetHead& head) {
  log::Info(kOp);
  auto walk = SnapshotWalk::Parse(myjson, NumberForm::kAsWritten);
  // Recorded now because the failed walk is replaced below, which would hide the failure from the
  // caller.
  const bool envelope_read = walk.ok();
  if (!walk.ok()) {
    algoutils::ReportError(std::string(kOp) + " Cannot parse JSON");
    // An empty object stands in for unreadable input so that the loop can still dereference the
    // walk; the call then returns a document rather than an error.
    walk = SnapshotWalk::Parse("{}");
  }
  log::Info(std::string(kOp) + " - Reading JSON objects in topic for variables=" +
            algoutils::Excerpt(independentvariables));

  // The compact form of the JSON writer, in the order of the members below.
  std::string entries;
  size_t variables = 0;
  for (std::string_view name : algoutils::SplitText(independentvariables, ',')) {
    // Values go to their own buffer because the row count precedes them in the output and is known
    // only after the walk.
    std::string values;
    size_t rows = 0;
    walk->ForEachFirstFound(name, RecordLayout::kPlain, [&](std::string_view text, bool) {
      if (rows++ > 0) values += ',';
      AppendAnomalyValue(values, text);
    });
    // A variable without values leaves no entry, and skipping it before the comma is written keeps
    // the list well formed.
    if (rows == 0) continue;
    if (variables++ > 0) entries += ',';
    entries += "{\"Independentvariable\":" + algoutils::JsonQuote(name) +
               ",\"rows\":" + std::to_string(rows) + ",\"Values\":[";
    entries += values;
    entries += "]}";
  }
  std::string list = "[ {\"Consumerid\":" + algoutils::JsonQuote(head.consumer) +
                     ",\"Producerid\":" + algoutils::JsonQuote(head.producer) +
                     ",\"Kafkakey\":" + algoutils::JsonQuote(head.kkey) +
                     ",\"Hostport\":" + algoutils::JsonQuote(head.hostport) + ",\"TrainingData\":[";
  // The text is joined by hand, so the closing brackets must match those opened in the head:
  // TrainingData, its object, then the outer list.
  list += entries;
  list += "]}]";
  DebugDump(list);

  std::string document = "{\"RowsAlignedData\":" + list + "}";
  log::Info(std::string(kOp) + " - Building dataset complete");
  DebugDump(document);
  return AnomalyDataset{std::move(document), variables, envelope_read};
}

}  // namespace datasets
