/*
 * Turns a filled-in head and a list of tails into the text of one JSON object by appending to a
 * single string, without building a document first. The first member brings the opening brace as
 * its separator and later ones bring a comma, so the order of the calls is the order of the keys.
 * Tail items are pasted in as they come: whoever makes a tail has already quoted and comma-joined
 * them, as RawDataTail does through ListItem.
 */
#include "preprocesskernels/message.h"

#include <unordered_set>

#include "algoutils/cleandata.h"
#include "algoutils/json.h"

namespace preprocesskernels {

namespace {

// Appends separator + "key":"cleaned text".
void AddText(std::string& out, const char* separator, const char* key, const std::string& value) {
  out += separator;
  out += '"';
  out += key;
  out += "\":";
  out += algoutils::JsonQuote(algoutils::cleanData(value));
}

// No quoting or cleaning happens here, so `number` must already be a valid JSON number; the
// leading comma means it cannot be the first member.
void AddBare(std::string& out, const char* key, const std::string& number) {
  out += ",\"";
  out += key;
  out += "\":";
  out += number;
}

}  // namespace

std::string BuildPreprocessedMessage(const MessageHead& h, const std::vector<Tail>& tails) {
  std::string out;
  out.reserve(512);
  AddText(out, "{", "hyperprediction", h.hyperprediction);
  if (h.maintopic) AddText(out, ",", "Maintopic", *h.maintopic);
  AddText(out, ",", "Topic", h.topic);
  AddText(out, ",", "Type", "External");
  AddText(out, ",", "ProducerId", h.producerid);
  AddText(out, ",", "TimeStamp", h.timestamp);
  AddBare(out, "Unixtime", std::to_string(h.unixtime));
  AddText(out, ",", "kafkakey", h.kafkakey);
  AddText(out, ",", "Preprocesstype", h.preprocesstype);
  AddText(out, ", ", "WindowStartTime", h.window.earliest_local);
  AddText(out, ",", "WindowEndTime", h.window.latest_local);
  AddText(out, ", ", "WindowStartUnixTime", h.window.earliest_unix);
  AddText(out, ",", "WindowEndUnixTime", h.window.latest_unix);
  AddText(out, ",", "Conditions", h.conditions);
  AddText(out, ",", "Identifier", h.identifier);
  AddText(out, ",", "PreprocessIdentifier", h.preprocessidentifier);
  AddBare(out, "Numberofmessages", std::to_string(h.numberofmessages));
  if (h.dataage) {
    AddText(out, ",", "Dataage_LatestTime", h.dataage->time);
    AddText(out, ",", "Dataage_Current_Localtime", h.dataage->now);
  }
  for (const Tail& tail : tails) {
    // Empty `items` still give valid JSON, an empty list.
    out += ",\"";
    out += tail.key;
    out += "\":[";
    out += tail.items;
    out += ']';
  }
  out += '}';
  return out;
}

Tail RawDataTail(const std::vector<std::string>& value_texts) {
  std::unordered_set<std::string_view> seen;
  std::string items;
  for (const std::string& t : value_texts) {
    // The set holds views into `value_texts`, which outlives it; the texts 5, 7, 5 keep 5 and 7.
    if (!seen.insert(t).second) continue;
    if (!items.empty()) items += ',';
    items += ListItem(t);
  }
  return {"RawData", items};
}

}  // namespace preprocesskernels
