/*
 * Reads one JSON record at a time and appends what it finds to the lists of its device. The value
 * comes first and decides the rest: without one the record leaves no trace, and its label decides
 * whether a message id is kept. The message-id key in turn names the record's position. The lists
 * grow over all records of a device but do not run in parallel, since an array can add many values
 * and a text none, while each record with a value adds exactly one time.
 */
#include "zento/customjson/walk.h"

#include "algoutils/jsonarray.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/recordtime.h"
#include "algoutils/textsplit.h"
#include "zento/customjson/identifier.h"

namespace zento::customjson {
namespace {

namespace au = algoutils;
namespace log = algoutils::log;
using au::jsonpath::Kind;
using au::jsonpath::Value;

bool Structured(const Value& v) { return v.kind() == Kind::kJson; }

// The value's texts and numbers; returns the value label.
std::string WalkValue(const Value& value, DeviceLists& lists) {
  if (Structured(value)) {
    // With three entries present and an array that adds two, only entries 3 and 4 are read as
    // numbers below.
    const size_t before = lists.value_texts.size();
    if (value.IsObject()) {
      std::string text = value.Text();
      // An object stays one entry, but loses its square brackets at every depth: {"a":[1,2]} goes
      // in as {"a":1,2}.
      std::erase_if(text, [](char c) { return c == '[' || c == ']'; });
      lists.value_texts.push_back(std::move(text));
    } else {
      lists.value_texts = au::ParseJsonarray(std::move(lists.value_texts), value);
    }
    // Only this record's entries: earlier records' numbers are counted already.
    for (size_t i = before; i < lists.value_texts.size(); ++i) {
      if (auto f = au::ReadFloat(lists.value_texts[i])) lists.values.push_back(*f);
    }
    // Never empty, so even an array without numbers lets the record's message id be kept.
    return "Array";
  }
  std::string text = value.Text();
  // Stays empty for a value that is no number: its text is listed, but WalkMsgid then adds no
  // message id.
  std::string label;
  if (auto f = au::ReadFloat(text)) {
    lists.values.push_back(*f);
    label = text;
  }
  lists.value_texts.push_back(std::move(text));
  return label;
}

// The record's message-id key; adds its message id when the value is labelled.
std::string WalkMsgid(const Value& record, const std::string& paths, const std::string& value_label,
                      DeviceLists& lists) {
  // The first path gives the key and the others give "path=value" pairs. Paths "id:site" over id
  // "m7" and site "A", with the label "21.5", make "m7(21.5):site=A".
  std::string key, rest;
  bool first = true;
  for (std::string_view path : au::SplitText(paths, ':')) {
    const Value v = record.Get(path);
    if (Structured(v)) {
      log::Warn("parsecustomjson Cannot parse JSON - Msgid looks to be a JSON array, it needs to be a String value");
      // A structured first path still uses up the key's turn: the key stays empty, no message id
      // is added, and the next path is not promoted in its place.
      first = false;
      continue;
    }
    // Message ids are joined by "," and ";" into the composite identifier.
    if (first) {
      key = EscapeField(v.Text(), true);
      first = false;
    } else {
      rest += std::string(path) + "=" + EscapeField(v.Text(), true) + ",";
    }
  }
  if (!key.empty() && !value_label.empty()) {
    if (!rest.empty()) rest.pop_back();
    lists.msgids.push_back(key + "(" + value_label + "):" + rest);
  }
  // Returned even when no message id was added, so a record with a non-numeric value can still
  // have its position stored.
  return key;
}

// Takes the first two paths that give a text. With paths "a:b:c", where a is absent, b is 43.6 and
// c is -79.3, the pair is (43.6, -79.3).
void WalkPositions(const Value& record, const std::string& paths, const std::string& key,
                   DeviceLists& lists, RecordPositions& positions) {
  std::vector<double> pair;
  for (std::string_view path : au::SplitText(paths, ':')) {
    const std::string text = record.Get(path).Text();
    if (text.empty()) continue;
    // A text that is no number counts as 0 and keeps its place in the pair, unlike an empty one,
    // which is skipped.
    const double number = au::ReadFloat(text).value_or(0);
    lists.positions.push_back(number);
    pair.push_back(number);
    if (pair.size() == 2) {
      // A later record with the same key replaces the position. Without a key the numbers go only
      // into the device's list, as does a lone number that finds no partner.
      if (!key.empty()) positions[key] = {pair[0], pair[1]};
      return;
    }
  }
}

void WalkIdentifier(const Value& record, const std::string& path, DeviceLists& lists) {
  const Value v = record.Get(path);
  if (Structured(v)) {
    log::Error("parsecustomjson Cannot parse JSON - Identifier looks to be a JSON array, it needs to be a String value");
    return;
  }
  std::string cleaned;
  for (char c : v.Text()) {
    // Commas and "~" separate parts of the composite identifier, so they are dropped here: "Pump
    // [A], 2" becomes "Pump-(A)-2".
    if (c == ',' || c == '~') continue;
    cleaned += c == '[' ? '(' : c == ']' ? ')' : c == ' ' ? '-' : c;
  }
  if (!cleaned.empty()) lists.identifiers.push_back(std::move(cleaned));
}

}  // namespace

// The parts fill the struct by position, so their order in the text must match the order of its
// members. A "~" inside a path makes more than eight parts and the spec is refused.
std::optional<SubtopicSpec> ParseSpec(std::string_view spec) {
  const std::vector<std::string> f = au::SplitToStrings(spec, '~');
  if (f.size() != 8) return std::nullopt;
  return SubtopicSpec{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

void WalkRecord(const Value& record, const SubtopicSpec& spec, DeviceLists& lists,
                RecordPositions& positions, std::chrono::system_clock::time_point now) {
  const Value value = record.Get(spec.value_path);
  // Must stay ahead of the other steps, so that a record without this subtopic's value adds no
  // time, position or identifier to the device.
  if (value.FindsNothing()) return;
  const std::string label = WalkValue(value, lists);
  const std::string key = WalkMsgid(record, spec.msgid_paths, label, lists);
  WalkPositions(record, spec.latlong_paths, key, lists, positions);
  au::RecordTime time = au::ReadRecordTime(record.Get(spec.datetime_path), now, "parsecustomjson");
  if (time.text) lists.time_texts.push_back(std::move(*time.text));
  lists.times.push_back(time.nanos);
  WalkIdentifier(record, spec.identifier_path, lists);
}

}  // namespace zento::customjson
