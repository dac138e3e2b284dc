/*
 * Finds device identifiers and their attributes in a JSON document of stream reads and gives each
 * identifier a number. getqztid parses the filter and the attribute paths, then takes records
 * either straight from the document through SelectRecords or from payloads embedded in them, which
 * it first gathers into a new document. Its walk step reads uids and attributes from those records
 * in parallel. Duplicates are then removed, and numbers come from the lookup or from the position
 * in the list. A step that fails returns the result as filled so far.
 */
#include "algoutils/qztids.h"

#include <algorithm>
#include <unordered_set>

#include "algoutils/fanout.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/textsplit.h"

namespace algoutils {
namespace {

constexpr const char* kExample = "i.e. uid=subject.reference,filter:resourceType=Observation";

Error FilterError(std::string text) {
  return Error{std::make_error_code(std::errc::invalid_argument), std::move(text)};
}

// Copies each piece, so the result does not depend on the text staying alive.
std::vector<std::string> Pieces(std::string_view text, char separator) {
  std::vector<std::string> out;
  for (std::string_view piece : SplitText(text, separator)) out.emplace_back(piece);
  return out;
}

std::string TextAt(const jsonpath::Value& record, const std::string& path) {
  // An empty path means that the attribute was not configured and gives an empty text without a
  // query.
  return path.empty() ? std::string() : record.Get(path).Text();
}

std::string OrNa(std::string text) { return text.empty() ? "n/a" : text; }

// Commas separate the parts, so those inside a value become semicolons, and blanks become
// underscores. "Room 1, East" followed by a missing value gives "Room_1;_East,n/a", which keeps
// each part at its path's position.
std::string Joined(const jsonpath::Value& record, const std::vector<std::string>& paths) {
  std::string out;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string v = TextAt(record, paths[i]);
    std::replace(v.begin(), v.end(), ',', ';');
    std::replace(v.begin(), v.end(), ' ', '_');
    out += (i ? "," : "") + OrNa(std::move(v));
  }
  return out.empty() ? "n/a" : out;
}

// A query text in double quotes with its quotes and backslashes escaped.
std::string QuotedQueryText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Unescaped, a quote in the value would end the quoted text early and change the query.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The records embedded at the payload path: a text holding a JSON object (or
// a list of them) is decoded and parsed; an object there is taken as it is.
void AppendPayloads(const jsonpath::Value& record, const std::string& path,
                    std::vector<std::string>& out) {
  // Written again by the path reader, so every number keeps its text.
  auto take = [&out](const jsonpath::Value& j) {
    // Scalars, and list entries that are not objects, add nothing: a list of one object and the
    // number 5 yields one payload.
    if (j.IsObject()) {
      out.push_back(j.Raw());
    } else if (j.IsList()) {
      j.ForEach([&out](const jsonpath::Value& e) {
        if (e.IsObject()) out.push_back(e.Raw());
      });
    }
  };
  jsonpath::Value v = record.Get(path);
  if (v.kind() == jsonpath::Kind::kString) {
    auto parsed = jsonpath::Document::Parse(v.Text());
    if (parsed.ok()) {
      take(parsed->Root());
    } else {
      log::Error("getthepayload Invalid JSON");
    }
  } else if (v.kind() == jsonpath::Kind::kJson) {
    take(v);
  }
}

// One record is enough. A text under three characters, such as "{}", counts as no payload.
bool HasPayload(const std::vector<jsonpath::Value>& records, const std::string& path) {
  return std::any_of(records.begin(), records.end(),
                     [&](const jsonpath::Value& r) { return r.Get(path).Text().size() >= 3; });
}

}  // namespace

// For the item in kExample, the part before the comma gives the uid path subject.reference, and
// the part after the colon gives key resourceType and value Observation. The words before the
// first equal sign and before the colon are not checked. "uid=a|b" names two paths, both read from
// each record.
Result<UidFilter> ParseUidFilter(std::string_view item) {
  const std::string zero = std::string("filter cannot be zero length: ") + kExample;
  if (item.empty()) return FilterError(zero);
  auto parts = SplitText(item, ',');
  if (parts.size() < 2) {
    return FilterError(std::string("Invalid format - should contain comma to separate uid and filter: ") + kExample);
  }
  auto uid_part = SplitText(parts[0], '=');
  if (uid_part.size() < 2) {
    return FilterError(std::string("Invalid format - should contain equal sign to separate uid: ") + kExample);
  }
  UidFilter f;
  f.uid_path_text = std::string(uid_part[1]);
  f.uid_paths = Pieces(f.uid_path_text, '|');
  // Only the first colon separates, so "filter:code=a:b" keeps the value "a:b".
  size_t colon = item.find(':');
  std::string_view filter = colon == std::string_view::npos ? item : item.substr(colon + 1);
  if (filter == "allrecords") {
    // The key stays empty, which SelectRecords takes as no condition.
    f.value = "allrecords";
    return f;
  }
  if (filter.empty()) return FilterError(zero);
  const Error invalid = FilterError(std::string("Invalid format for filter should be like: ") + kExample);
  auto filter_parts = SplitText(filter, ',');
  // Two parts are a condition and then a payload path:
  // "resourceType=Observation,payload=data.body" sets payload_path to data.body, whatever word
  // stands before its equal sign.
  if (filter_parts.size() == 2) {
    auto payload = SplitText(filter_parts[1], '=');
    auto kv = SplitText(filter_parts[0], '=');
    if (payload.size() < 2 || kv.size() != 2) return invalid;
    f.payload_path = std::string(payload[1]);
    f.key = std::string(kv[0]);
    f.value = std::string(kv[1]);
    return f;
  }
  auto kv = SplitText(filter, '=');
  if (kv.size() < 2) return invalid;
  f.key = std::string(kv[0]);
  f.value = std::string(kv[1]);
  return f;
}

// Names match in any letter case. Items without an equal sign and unknown names are skipped, and a
// repeated name keeps its last path. Location, identifier and uid take several paths separated by
// colons.
QztAttrPaths parseqztattrs(std::string_view list) {
  QztAttrPaths p;
  for (std::string_view item : SplitText(list, ',')) {
    auto pieces = SplitText(item, '=');
    if (pieces.size() < 2) continue;
    const std::string name = ToLower(pieces[0]);
    const std::string path(pieces[1]);
    if (name == "oem") p.oem = path;
    else if (name == "lat") p.lat = path;
    else if (name == "long") p.lon = path;
    else if (name == "location") p.location = Pieces(path, ':');
    else if (name == "identifier") p.identifier = Pieces(path, ':');
    else if (name == "uid") p.uid = Pieces(path, ':');
  }
  return p;
}

QztAttributes AttributesOf(const jsonpath::Value& record, const QztAttrPaths& paths) {
  auto single = [&](const std::string& path) {
    std::string v = TextAt(record, path);
    // Commas are replaced as in Joined, but blanks stay.
    std::replace(v.begin(), v.end(), ',', ';');
    return OrNa(std::move(v));
  };
  return {single(paths.oem), single(paths.lat), single(paths.lon), Joined(record, paths.location),
          Joined(record, paths.identifier)};
}

std::vector<jsonpath::Value> SelectRecords(const jsonpath::Value& element, std::string_view key,
                                           std::string_view value) {
  if (key.empty() || ToLower(value) == "allrecords") {
    return element.Get("StreamTopicDetails.TopicReads").Elements();
  }
  std::vector<jsonpath::Value> out;
  // Each alternative is a query of its own: "A|B" returns the records matching A first, then those
  // matching B, not document order. A record matched by two alternatives appears twice.
  for (std::string_view alternative : SplitText(value, '|')) {
    const std::string query = "StreamTopicDetails.TopicReads.#(" + std::string(key) +
                              "==" + QuotedQueryText(alternative) + ")#";
    for (auto& r : element.Get(query).Elements()) out.push_back(std::move(r));
  }
  return out;
}

QztIds getqztid(const jsonpath::Value& document, std::string_view uid_filter, int64_t usemysql,
                std::string_view attr_paths, const std::vector<std::string>& restrict_to,
                const QztIdLookup& lookup) {
  log::Info("getqztid");
  const QztAttrPaths paths = parseqztattrs(attr_paths);
  QztIds out;
  auto filter = ParseUidFilter(uid_filter);
  // A bad filter gives an empty result, not an error, and its text is printed only when info lines
  // are enabled.
  if (!filter.ok()) {
    if (log::InfoEnabled()) log::Error("getqztid " + filter.error().text);
    return out;
  }
  out.filter = std::move(*filter);
  const UidFilter& f = out.filter;
  log::Verbose("getqztid Top level json query: " + f.key + "." + f.uid_path_text);

  // A list whose first entry is empty counts as no restriction.
  const bool restricted = !restrict_to.empty() && !restrict_to.front().empty();
  std::unordered_set<std::string> allowed(restrict_to.begin(), restrict_to.end());
  std::vector<std::string> found;
  // Records are read side by side, then taken in order.
  struct Device {
    std::string uid;
    QztAttributes attrs;
  };
  auto walk = [&](const std::vector<jsonpath::Value>& records) {
    // One slot per record: each worker writes only to its own index, so no lock is needed, and the
    // merge below runs on the calling thread.
    std::vector<std::vector<Device>> read(records.size());
    ParallelFor(records.size(), DefaultFanoutWorkers(), [&](size_t i) {
      if (!records[i].exists()) return;
      // Each path that yields an allowed uid adds a device, so one record can give several, with
      // the same attributes.
      for (const auto& path : f.uid_paths) {
        std::string uid = TextAt(records[i], path);
        if (uid.empty() || (restricted && allowed.count(uid) == 0)) continue;
        read[i].push_back({std::move(uid), AttributesOf(records[i], paths)});
      }
    });
    for (auto& devices : read) {
      for (auto& d : devices) {
        // Read before the attributes are moved away on the next line. Either coordinate is enough,
        // and the flag stays set even if a later record for the same uid has none.
        if (d.attrs.lat != "n/a" || d.attrs.lon != "n/a") out.has_positions = true;
        // The last record of a uid decides its attributes. The uid serves as the key here, so it
        // may be moved only afterwards.
        out.attrs[d.uid] = std::move(d.attrs);
        found.push_back(std::move(d.uid));
      }
    }
  };

  const std::vector<jsonpath::Value> elements = document.Get("Preprocessdata").Elements();
  if (!f.payload_path.empty()) {
    // Every element's messages go into one document, so no stream is lost.
    std::vector<std::string> payloads;
    for (const auto& element : elements) {
      const std::string stream_topic = element.Get("StreamTopicDetails.StreamTopic").Text();
      for (const auto& record : element.Get("StreamTopicDetails.TopicReads").Elements()) {
        // Marks where this record's payloads begin. Each payload gets one origin, so both lists
        // keep the same length and order: a record holding two objects adds origins 0 of 2 and 1
        // of 2.
        const size_t before = payloads.size();
        AppendPayloads(record, f.payload_path, payloads);
        for (size_t i = before; i < payloads.size(); ++i) {
          out.payload_origins.push_back({record, stream_topic, i - before, payloads.size() - before});
        }
      }
      if (f.key.empty()) continue;
      for (std::string_view alternative : SplitText(f.value, '|')) {
        auto selected = SelectRecords(element, f.key, TrimBlanks(alternative));
        // When a selected record carries a payload, the loop above has dealt with it. Otherwise
        // the selected records themselves join the document, each as its own only payload.
        if (HasPayload(selected, f.payload_path)) continue;
        for (const auto& r : selected) {
          payloads.push_back(r.Raw());
          out.payload_origins.push_back({r, stream_topic, 0, 1});
        }
      }
    }
    std::string joined;
    for (size_t i = 0; i < payloads.size(); ++i) joined += (i ? "," : "") + payloads[i];
    // Wrapped in the same nesting as the incoming document, so the usual record path applies to
    // it.
    out.payload_document =
        "{ \"Preprocessdata\":[{\"StreamTopicDetails\":{\"TopicReads\":[" + joined + "]}}]}";
    auto parsed = jsonpath::Document::Parse(out.payload_document);
    // If the joined text does not parse, no uid is read from it, but the text and its origins stay
    // in the result.
    if (parsed.ok()) walk(parsed->Get("Preprocessdata.0.StreamTopicDetails.TopicReads").Elements());
  } else {
    for (const auto& element : elements) walk(SelectRecords(element, f.key, f.value));
  }

  // checkqztidassignment
  if (restricted) found.insert(found.end(), restrict_to.begin(), restrict_to.end());
  std::unordered_set<std::string> seen;
  for (auto& uid : found) {
    // The set stores a copy before the move, and the first occurrence keeps its place: B, A, B
    // becomes B, A.
    if (seen.insert(uid).second) out.uids.push_back(std::move(uid));
  }
  if (out.uids.empty()) {
    if (log::InfoEnabled()) log::Warn("checkqztidassignment No QZTIDs found");
    return out;
  }
  // Only the value 1 asks the lookup. If that is not possible or fails, the uids and attributes
  // are still returned, with out.ids left unset.
  if (usemysql == 1) {
    if (!lookup) {
      ReportError("getmysqlconnection Problem Opening MySQL DB: no QZT id table is configured - Aborting.");
      return out;
    }
    auto ids = lookup(out.uids, out.attrs);
    if (!ids.ok()) {
      ReportError("getmysqlconnection Error querying QZTID table: " + ids.error().text + " - Aborting.");
      return out;
    }
    out.ids = std::move(*ids);
    return out;
  }
  QztIdMap ids;
  // Numbers start at 1 and follow the list, so B, A gives B 1 and A 2. They hold for this result
  // only: another document may number the same uid differently.
  for (size_t i = 0; i < out.uids.size(); ++i) ids[out.uids[i]] = static_cast<int64_t>(i + 1);
  out.ids = std::move(ids);
  return out;
}

}  // namespace algoutils
