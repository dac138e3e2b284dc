/*
 * Appends the parts of a dataset document to a string the caller owns. A list is opened, its
 * entries are added with the commas between them supplied by the caller, and it is then closed;
 * nothing here checks that order.
 */
#include "zento/training/datasettext.h"

#include <charconv>

#include "algoutils/json.h"
#include "algoutils/numtext.h"

namespace zento::training {

std::string NumberText(std::string_view text) { return algoutils::JsonNumberText(text); }

void AppendSixDecimals(std::string& out, double value) {
  // As printf's "%.6f", without its locale and format parsing.
  char buf[400];
  // The largest double needs 309 digits, a sign, a point and six decimals, 317 characters, so 400
  // suffice. No terminator is written, hence the append up to the end pointer.
  const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  if (written.ec == std::errc()) out.append(buf, written.ptr);
}

void OpenDatasetList(std::string& out, const DatasetHead& head, const int64_t* topicid) {
  out += "[ {\"Consumerid\":";
  out += algoutils::JsonQuote(head.consumer);
  if (topicid != nullptr) {
    out += ",\"Topicid\":";
    out += std::to_string(*topicid);
  }
  out += ",\"Producerid\":";
  out += algoutils::JsonQuote(head.producer);
  out += ",\"Hostport\":";
  out += algoutils::JsonQuote(head.hostport);
  out += ",\"TrainingData\":[";
}

void CloseDatasetList(std::string& out) { out += "]}]"; }

void AppendEntry(std::string& out, bool dependent, std::string_view name, int64_t rows,
                 std::string_view values) {
  out += dependent ? "{\"Dependentvariable\":" : "{\"Independentvariable\":";
  out += algoutils::JsonQuote(name);
  out += ",\"rows\":";
  out += std::to_string(rows);
  out += ",\"Values\":[";
  // Copied as it stands, without quoting or a check against the row count.
  out += values;
  out += "]}";
}

}  // namespace zento::training
