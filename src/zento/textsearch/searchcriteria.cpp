/*
 * Reads the criteria string and groups stream reads into one record per entity. The string is
 * split at "~" into items, which parsejsoncriteriasearch turns into a table of paths.
 * parsesearchanomaly first collects the reads of each entity id across all streams, then sorts
 * each entity's reads by time and fills its record from them. NamesEntityId runs the same split
 * and lookup, so a caller can refuse a request before any data is read.
 */
#include "zento/textsearch/searchcriteria.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "algoutils/errors.h"
#include "algoutils/jsonarray.h"
#include "algoutils/jsonpath.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/recordtime.h"
#include "algoutils/textsplit.h"
#include "algoutils/timehelpers.h"
#include "algoutils/timeorder.h"

namespace zento::textsearch {

namespace {

namespace jsonpath = algoutils::jsonpath;
using algoutils::Error;

// Item names, in the order they are recognised: "joinidentifiers=" before
// "identifiers=", which it contains.
constexpr const char* kItems[] = {"filter:",        "uid=",     "searchfields=", "joinidentifiers=",
                                  "identifiers=",   "datetime=", "msgid=",        "testtopicpath=",
                                  "latitude=",      "longitude=", "location="};

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> out;
  for (auto piece : algoutils::SplitText(text, separator)) out.emplace_back(piece);
  return out;
}

// The first path of an entry, or "" without one.
std::string FirstPath(const CriteriaTable& table, const std::string& name) {
  // A missing entry and an entry without values look the same to callers: both give "".
  auto it = table.find(name);
  return it == table.end() || it->second.empty() ? std::string() : it->second.front();
}

// Escapes quotes and backslashes so that a filter value cannot end the query's string early: a"b
// becomes "a\"b".
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The first name of kItems found anywhere in an item decides its kind, so "filter:uid=7" is a
// filter, not an entity id. Items with no known name are skipped, and a later item of the same
// kind replaces the earlier one.
CriteriaTable parsejsoncriteriasearch(const std::vector<std::string>& items) {
  CriteriaTable table;
  for (const auto& item : items) {
    std::string name;
    for (const char* candidate : kItems) {
      if (item.find(candidate) != std::string::npos) {
        name = candidate;
        break;
      }
    }
    if (name.empty()) continue;
    if (name == "filter:") {
      auto colon = Split(item, ':');
      // "filter:kind=search" gives "kind=search" after the colon, then the pair kind and search.
      // Without a "=" the entry stays empty, which later means no filter.
      std::vector<std::string> eq = colon.size() >= 2 ? Split(colon[1], '=') : std::vector<std::string>{};
      table["filter"] = eq.size() >= 2 ? std::vector<std::string>{eq[0], eq[1]} : std::vector<std::string>{};
      continue;
    }
    name.pop_back();  // the "="
    auto eq = Split(item, '=');
    // "searchfields=a,b" is stored under "searchfields" as a and b.
    table[name] = eq.size() >= 2 ? Split(eq[1], ',') : std::vector<std::string>{};
  }
  return table;
}

// Searches linearly and returns null for an unknown id. The pointer leads into the vector, so
// adding entities can leave it dangling.
const Deviceinfosearch* EntityTable::Find(const std::string& uid) const {
  for (const auto& [id, record] : entities) {
    if (id == uid) return &record;
  }
  return nullptr;
}

// An item "uid=" with nothing after it counts as naming no id, since its first path is empty.
bool NamesEntityId(const std::string& jsoncriteria) {
  return !FirstPath(parsejsoncriteriasearch(Split(algoutils::TrimBlanks(jsoncriteria), '~')), "uid").empty();
}

algoutils::Result<EntityTable> parsesearchanomaly(const std::string& document,
                                                  const std::string& jsoncriteria) {
  algoutils::log::Info("parsesearchanomaly Parsing search data");
  const CriteriaTable criteria =
      parsejsoncriteriasearch(Split(algoutils::TrimBlanks(jsoncriteria), '~'));
  const std::string uid_path = FirstPath(criteria, "uid");
  // Checked before the document is parsed, as no read could be grouped without this path.
  if (uid_path.empty()) {
    algoutils::ReportError(std::string("parsesearchanomaly ") + kNoUidCriterion);
    return Error{algoutils::BadRequestErrc::kMissingParameter, kNoUidCriterion};
  }
  auto parsed = jsonpath::Document::Parse(document);
  // Valid JSON whose root is a list or a plain value is refused too.
  if (!parsed.ok() || !parsed->Root().IsObject()) {
    algoutils::ReportError("parsesearchanomaly Cannot parse JSON=");
    return Error{std::make_error_code(std::errc::bad_message), kCannotParseJson};
  }

  // The reads of every stream that pass the filter, each under its entity
  // id. Ids are compared as the path reader's query compares them: by their
  // text, so the number 7 and the string "7" name one entity.
  std::string filter_query;
  // The pair kind and search becomes the query #(kind=="search")#. Any other size leaves the query
  // empty and every read is kept.
  if (auto it = criteria.find("filter"); it != criteria.end() && it->second.size() == 2) {
    filter_query = "#(" + it->second[0] + "==" + Quoted(it->second[1]) + ")#";
  }
  EntityTable table;
  // Maps an id to its position, which is the same in table.entities and messages; the two must
  // grow together.
  std::unordered_map<std::string, size_t> index;
  std::vector<std::vector<jsonpath::Value>> messages;
  parsed->Get("Preprocessdata").ForEach([&](const jsonpath::Value& stream) {
    jsonpath::Value reads = stream.Get("StreamTopicDetails.TopicReads");
    if (!filter_query.empty()) reads = reads.Get(filter_query);
    reads.ForEach([&](const jsonpath::Value& read) {
      jsonpath::Value uid = read.Get(uid_path);
      if (uid.FindsNothing()) return;  // names no entity
      // The current size is the position a new id will take, so both vectors have to be extended
      // at once below. Ids 7, 9, 7 get positions 0, 1, 0, and the third read joins the first.
      auto [it, added] = index.emplace(uid.Text(), table.entities.size());
      if (added) {
        table.entities.emplace_back(uid.Text(), Deviceinfosearch{});
        messages.emplace_back();
      }
      messages[it->second].push_back(read);
    });
  });

  const std::string datetime_path = FirstPath(criteria, "datetime");
  const std::string msgid_path = FirstPath(criteria, "msgid");
  const std::string identifiers_path = FirstPath(criteria, "identifiers");
  const auto searchfields = criteria.contains("searchfields") ? criteria.at("searchfields")
                                                               : std::vector<std::string>{};
  // "na" stands for a criterion that names no path. With a path, the text found in the read is
  // used as it is.
  auto optional_text = [&](const jsonpath::Value& read, const std::string& name) {
    const std::string path = FirstPath(criteria, name);
    return path.empty() ? std::string("na") : read.Get(path).Text();
  };
  for (size_t e = 0; e < table.entities.size(); ++e) {
    Deviceinfosearch& rec = table.entities[e].second;
    std::string identifier, latitude = "na", longitude = "na", location = "na";
    std::unordered_set<std::string> seen;
    std::vector<std::string> searches;
    // The entity's messages in the order of their times (the date-time path,
    // else "Unixtime"): a window comes partition by partition, and the last
    // message gives the identifier and the place.
    algoutils::SortByTime(messages[e], [&](const jsonpath::Value& read) {
      return datetime_path.empty() ? algoutils::UnixtimeOf(read.Get("Unixtime").Text())
                                   : algoutils::RecordNanos(read.Get(datetime_path));
    });
    for (const auto& read : messages[e]) {
      // These arrays grow by one entry per read, while Usersearchesarr holds distinct searches, so
      // their indexes do not correspond. Without a date-time path both stay empty.
      if (!datetime_path.empty()) {
        rec.Datearr.push_back(read.Get(datetime_path).Text());
        rec.Unixtimearr.push_back(algoutils::Datetounix(rec.Datearr.back()));
      }
      if (!msgid_path.empty()) rec.Msgidarr.push_back(read.Get(msgid_path).Text());
      if (!identifiers_path.empty()) identifier = read.Get(identifiers_path).Text();
      latitude = optional_text(read, "latitude");
      longitude = optional_text(read, "longitude");
      location = optional_text(read, "location");
      for (const auto& path : searchfields) {
        jsonpath::Value value = read.Get(path);
        if (value.IsList()) {
          // The vector is handed over and taken back, so it must not be used between the two.
          searches = algoutils::ParseJsonarray(std::move(searches), value);
          continue;
        }
        std::string text = value.Text();
        if (text.empty()) continue;
        // Adds quotes unless the text already starts with one, so red and "red" count as one
        // search below. TaggingText takes the quotes off again.
        searches.push_back(text.front() == '"' ? text : "\"" + text + "\"");
      }
    }
    for (auto& search : searches) {
      // The set gets its own copy before the string is moved out; moving first would compare empty
      // strings.
      if (seen.insert(search).second) rec.Usersearchesarr.push_back(std::move(search));
    }
    // With no identifier or place paths this reads "~latitude=na~longitude=na~location=na".
    rec.Identifier = identifier + "~latitude=" + latitude + "~longitude=" + longitude +
                     "~location=" + location;
  }
  return table;
}

}  // namespace zento::textsearch
