/*
 * Turns what was gathered for one device and subtopic into the text fields of the composite
 * identifier, and joins those fields at the end. The functions share no state: each takes its
 * input by reference and returns new text, so order matters only in that CompositeIdentifier needs
 * the finished search, attribute and message-id parts. Message ids arrive as "head:rest", where
 * the head looks like "m7(21.5)", and the position functions take them apart and rebuild them with
 * coordinates inside the parentheses. Escaping happens while a part is built, not when the parts
 * are joined.
 */
#include "zento/customjson/identifier.h"

#include <cstdio>
#include <unordered_set>

#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"

namespace zento::customjson {
namespace {

namespace au = algoutils;

// For "m7(21.5):site=A" the head is "m7(21.5)", the label "m7" and the rest "site=A".
struct MsgidParts {
  std::string head, label, rest;
};

MsgidParts Split(const std::string& msgid) {
  MsgidParts p;
  const size_t colon = msgid.find(':');
  p.head = msgid.substr(0, colon);
  // Without a colon the whole text serves as both head and rest.
  p.rest = colon == std::string::npos ? msgid : msgid.substr(colon + 1);
  p.label = p.head.substr(0, p.head.find('('));
  return p;
}

// The head without its closing ")"; an empty head stays empty.
std::string Open(const std::string& head) { return head.empty() ? head : head.substr(0, head.size() - 1); }

std::string Fixed5(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.5f", v);
  return buf;
}

// Keeps the first of equal entries and their order: "a", "b", "a" with ";" gives "a;b".
std::string JoinedUnique(const std::vector<std::string>& entries, const char* separator) {
  std::string out;
  std::unordered_set<std::string> seen;
  for (const auto& e : entries) {
    if (!seen.insert(e).second) continue;
    if (!out.empty()) out += separator;
    out += e;
  }
  return out;
}

}  // namespace

// Works in one pass over the input, so the "%" of an inserted code is not escaped again. Escaping
// "%" itself keeps a text that already held "%7E" apart from one that held "~": the first becomes
// "%257E", the second "%7E".
std::string EscapeField(std::string_view text, bool list) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '%': out += "%25"; break;
      case '~': out += "%7E"; break;
      case ',': out += list ? "%2C" : ","; break;
      case ';': out += list ? "%3B" : ";"; break;
      default: out += c;
    }
  }
  return out;
}

std::string formatLatlongs(const std::vector<std::string>& msgids,
                           const std::vector<std::string>& rows, const std::string& subtopic) {
  std::vector<std::string> entries;
  for (const auto& msgid : msgids) {
    const MsgidParts p = Split(msgid);
    std::string entry = p.head;
    for (const auto& row : rows) {
      const auto f = au::SplitText(row, ',');
      // A row that does not split into exactly three fields is passed over, and the first row that
      // fits wins. The id "m7(21.5):site=A" with the row "m7,43.6,-79.3" and subtopic "temp"
      // becomes "m7(21.5,43.6,-79.3,temp)"; the rest is dropped. With no fitting row the bare head
      // stays.
      if (f.size() != 3 || f[0] != p.label) continue;
      entry = Open(p.head) + "," + std::string(f[1]) + "," + std::string(f[2]) + "," + subtopic + ")";
      break;
    }
    entries.push_back(std::move(entry));
  }
  return JoinedUnique(entries, ";");
}

std::string formatLatlongs2(const std::vector<std::string>& msgids,
                            const std::map<std::string, std::string>& position_map,
                            const std::string& subtopic, const RecordPositions& positions) {
  std::vector<std::string> entries;
  bool found = false;
  for (const auto& msgid : msgids) {
    const MsgidParts p = Split(msgid);
    const auto it = position_map.find(p.label);
    const auto f = it == position_map.end() ? std::vector<std::string_view>{} : au::SplitText(it->second, ',');
    // Only a value of five fields counts as found; any other shape, like a missing label, gets the
    // "n/a" entry. The first field is not copied into the entry.
    if (f.size() == 5) {
      found = true;
      entries.push_back(Open(p.head) + "," + std::string(f[1]) + "," + std::string(f[2]) + "," + subtopic +
                        "," + std::string(f[3]) + "," + std::string(f[4]) + ",{" + p.rest + "})");
    } else {
      entries.push_back(Open(p.head) + ",n/a,n/a," + subtopic + ",n/a,n/a)");
    }
  }
  // Placeholders are kept only beside at least one real position. If no label was found they all
  // go, and the result holds just the record positions added below, or is empty.
  if (!found) entries.clear();
  // Positions read from the records come after the table's, so one message id can appear twice,
  // once from each source.
  for (const auto& msgid : msgids) {
    const MsgidParts p = Split(msgid);
    const auto it = positions.find(p.label);
    if (it == positions.end()) continue;
    entries.push_back(Open(p.head) + "," + Fixed5(it->second.first) + "," + Fixed5(it->second.second) +
                      "," + subtopic + ",n/a,n/a,{" + p.rest + "})");
  }
  return JoinedUnique(entries, ";");
}

std::string SearchDescription(const au::UidFilter& filter, const SubtopicSpec& spec,
                              const std::string& joined) {
  // The paths and the filter go in as they are; only the subtopic value and the joined identifiers
  // are escaped, with their commas kept.
  return "uid:" + filter.uid_path_text + ",subtopic:" + spec.subtopic_path + " (" +
         EscapeField(spec.subtopic_value) + "),value:" + spec.value_path + ",identifier:" +
         spec.identifier_path + ",datetime:" + spec.datetime_path + "," + filter.key + ":" +
         filter.value + ",Joinedidentifiers:" + EscapeField(joined);
}

// The four "~" written here are real separators, so this part fills five fields of the composite
// identifier. The custom identifier follows a comma inside the last of them, unescaped.
std::string AttributePart(const au::QztAttributes& a, const std::string& customidentifier) {
  return "oem:" + EscapeField(a.oem) + "~lat:" + EscapeField(a.lat) + "~long:" + EscapeField(a.lon) +
         "~location:" + EscapeField(a.location) + "~identifier:" + EscapeField(a.identifier) + "," +
         customidentifier;
}

// Both texts must differ from the marker "n/a"; whether they are numbers is not checked here.
bool HasOwnPosition(const au::QztAttributes& a) { return a.lat != "n/a" && a.lon != "n/a"; }

std::string PositionText(double lat, double lon, const std::vector<double>& positions) {
  std::string out = "~latuid=" + Fixed5(lat) + ",longuid=" + Fixed5(lon);
  // Exactly two numbers are taken as one latitude and longitude. As repeats were removed before,
  // records from several places usually leave more than two numbers, and a single leftover number
  // makes no pair; both cases give "na".
  if (positions.size() == 2) {
    return out + ",latmerch=" + Fixed5(positions[0]) + ",longmerch=" + Fixed5(positions[1]);
  }
  return out + ",latmerch=na,longmerch=na";
}

std::string CompositeIdentifier(const CompositeParts& p) {
  std::string out = EscapeField(p.subtopic);
  // With no identifiers the field is left out altogether, not written empty, so the fields after
  // it move up by one.
  if (!p.identifiers.empty()) {
    std::string ids;
    for (const auto& id : p.identifiers) ids += (ids.empty() ? "" : ",") + EscapeField(id);
    out += "~" + ids;
  }
  // The search, attribute and message-id parts must arrive already escaped: escaping them here
  // would also turn the separators inside the attributes into "%7E".
  return out + "~" + p.maintopic + "~" + p.search + "~" + p.attributes + "~Msgsjoined=" + p.msgids +
         "~mainuid=" + EscapeField(p.uid);
}

}  // namespace zento::customjson
