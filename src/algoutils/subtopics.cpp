/*
 * Turns "keyword=value" criteria and a JSON document into "~"-separated specs, one for each
 * distinct combination found. The criteria are parsed and checked first; then each subtopic path
 * is looked up in the selected records of every "Preprocessdata" element. A path with data resets
 * the process-wide counter of empty searches and clears the global warning, while a path without
 * data raises the counter until a warning is sent and stored. Bad criteria return no value,
 * whereas a search that finds nothing returns an empty list.
 */
#include "algoutils/subtopics.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/fanout.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/qztids.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"

namespace algoutils {
namespace {

// Shared by all callers in the process, so empty searches for different topics add up here.
std::atomic<int64_t> g_empty_searches{0};

enum class Keyword { kNone, kSubtopics, kValues, kIdentifiers, kDatetime, kMsgid, kLatlong };

// Three spellings are accepted, such as msgid, Msgid and MSGID; a mix like MsgId yields kNone. The
// letter arithmetic needs the table to hold only the letters a to z in lower case.
Keyword KeywordOf(std::string_view word) {
  struct Form {
    const char* lower;
    Keyword keyword;
  };
  static const Form kForms[] = {{"subtopics", Keyword::kSubtopics}, {"values", Keyword::kValues},
                                {"identifiers", Keyword::kIdentifiers}, {"datetime", Keyword::kDatetime},
                                {"msgid", Keyword::kMsgid}, {"latlong", Keyword::kLatlong}};
  for (const auto& form : kForms) {
    std::string lower = form.lower;
    std::string capital = lower;
    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    std::string upper;
    for (char c : lower) upper += static_cast<char>(c - 'a' + 'A');
    if (word == lower || word == capital || word == upper) return form.keyword;
  }
  return Keyword::kNone;
}

std::vector<std::string> CommaList(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : SplitText(text, ',')) out.emplace_back(piece);
  return out;
}

std::string JoinedBy(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
  return out;
}

}  // namespace

int64_t DataFlowEmptySearches() { return g_empty_searches.load(); }

void DataFlowReset() {
  g_empty_searches.store(0);
  GlobalError::Set("");
}

bool DataFlowCount(std::string_view sourcetopic, std::string_view preprocesstopic) {
  int64_t old = g_empty_searches.load();
  int64_t next = 0;
  // A failed exchange reloads `old`, so `next` must be worked out again on each try. With a limit
  // of 3, three calls would store 1, 2 and 3 and return false; the fourth stores 0 and warns. Just
  // the thread whose exchange wrapped the counter goes on to send the warning.
  do {
    next = old + 1 > kDataFlowLimit ? 0 : old + 1;
  } while (!g_empty_searches.compare_exchange_weak(old, next));
  if (old + 1 <= kDataFlowLimit) return false;
  const std::string text =
      "parsesubtopics No Record(s) found by ZENTO.  Looks like data is not flowing in real-time into Kafka Topic=" +
      std::string(sourcetopic) + " and preprocesstopic= " + std::string(preprocesstopic) +
      ". If this warning persists then check your data stream pipeline process.";
  // With info logging off the line is still formatted, because the log stream and the global
  // record need it either way.
  const std::string line = log::InfoEnabled()
                               ? log::Warn(text)
                               : log::FormatLine(log::Level::kWarn, text, SystemClock().now());
  SendToLogStream(line);
  GlobalError::Set(BuildLogRecord(line));
  return true;
}

std::optional<std::vector<std::string>> parsesubtopics(
    const jsonpath::Value& document, const std::vector<std::string>& items,
    std::string_view filter_key, std::string_view filter_value,
    const std::vector<std::string>& restrict_to, std::string_view preprocesstopic,
    std::string_view sourcetopic) {
  if (items.size() < 6) {
    if (log::InfoEnabled()) {
      ReportError("parsesubtopics Invalid custom json parse length. Should contain: uid, subtopics, values, identifiers, datetime, msgid,latlong");
    }
    return std::nullopt;
  }
  log::Info("parsesubtopics Getting: uid, subtopics, values, identifiers, datetime, msgid, latlong from here:" +
            Excerpt(JoinedBy(items, " ")));
  std::vector<std::string> subtopics, values, identifiers;
  std::string datetime, msgid = "-na-", latlong = "-na-";
  // The first item is not read as a criterion. Unknown keywords are passed over even without "=",
  // but a known one without it ends the parse. If a keyword comes twice, the later value wins.
  for (size_t i = 1; i < items.size(); ++i) {
    auto pieces = SplitText(items[i], '=');
    const std::string_view word = TrimBlanks(pieces[0]);
    const Keyword keyword = KeywordOf(word);
    log::Verbose("parsesubtopics Starting Json processing criteria:" + Excerpt(word));
    if (keyword == Keyword::kNone) continue;
    if (pieces.size() < 2) {
      log::Error("parsesubtopics Filter array is empty - does not contain = signs!");
      return std::nullopt;
    }
    const std::string_view value = pieces[1];
    switch (keyword) {
      case Keyword::kSubtopics: subtopics = CommaList(value); break;
      case Keyword::kValues: values = CommaList(value); break;
      case Keyword::kIdentifiers: identifiers = CommaList(value); break;
      case Keyword::kDatetime: datetime = std::string(value); break;
      case Keyword::kMsgid: msgid = std::string(value); break;
      case Keyword::kLatlong: latlong = std::string(value); break;
      case Keyword::kNone: break;
    }
  }
  // The three lists are read in parallel by index below, so unequal lengths would run past the end
  // of one. msgid and latlong may be missing and then stay "-na-".
  if (subtopics.size() != values.size() || subtopics.size() != identifiers.size() || datetime.empty()) {
    if (log::InfoEnabled()) {
      ReportError("parsesubtopics Invalid custom json parse length. Should contain: uid, subtopics, values, identifiers, datetime");
    }
    return std::nullopt;
  }

  // An empty first entry means no restriction, the same as an empty list.
  const bool restricted = !restrict_to.empty() && !restrict_to.front().empty();
  std::unordered_set<std::string> allowed(restrict_to.begin(), restrict_to.end());
  const std::vector<jsonpath::Value> elements = document.Get("Preprocessdata").Elements();
  std::vector<std::string> specs;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < subtopics.size(); ++i) {
    const std::string& path = subtopics[i];
    log::Verbose("parsesubtopics Searching JSON using query: " +
                 Excerpt(std::string(filter_key) + "==" + std::string(filter_value) + "." + path));
    // Kept per path, so a document in which three paths find nothing adds three to the
    // empty-search counter.
    bool found = false;
    for (const auto& element : elements) {
      for (std::string_view alternative : SplitText(filter_value, '|')) {
        const std::vector<jsonpath::Value> records = SelectRecords(element, filter_key, alternative);
        // Read side by side, taken in order.
        std::vector<std::string> read(records.size());
        // Each call writes only its own slot of a vector sized beforehand, so no lock is needed
        // and the results keep the order of the records.
        ParallelFor(records.size(), DefaultFanoutWorkers(), [&](size_t r) { read[r] = records[r].Get(path).Text(); });
        std::unordered_set<std::string_view> described;  // values whose description is made already
        for (std::string& value : read) {
          if (value.empty() || (restricted && allowed.count(value) == 0)) continue;
          found = true;
          // "~" separates the fields of a spec, so such a value would shift the fields after it.
          // `found` is already set: the data is flowing even if this value is unusable.
          if (value.find('~') != std::string::npos) {
            log::Warn("parsesubtopics Subtopic value holds a \"~\" and is passed over: " + Excerpt(value));
            continue;
          }
          if (!described.insert(value).second) continue;
          // Path temp with value name val, identifier id, datetime ts and a read value of 23 gives
          // "0~temp~val~id~ts~23~-na-~-na-". When the value name equals the path, the path stands
          // in place of 23, so all values of that path give one spec and `seen` keeps just the
          // first. `seen` also drops repeats across elements and filter alternatives, which
          // `described` cannot see.
          std::string spec = std::to_string(i) + "~" + path + "~" + values[i] + "~" + identifiers[i] +
                             "~" + datetime + "~" + (values[i] == path ? path : value) + "~" + msgid +
                             "~" + latlong;
          if (seen.insert(spec).second) specs.push_back(std::move(spec));
        }
        if (filter_key.empty() || ToLower(filter_value) == "allrecords") break;  // all records once
      }
    }
    if (found) {
      DataFlowReset();
      SendToLogStream(log::FormatLine(
          log::Level::kInfo,
          "parsesubtopics Record(s) found in Topic=" + std::string(sourcetopic) +
              " - Zento writing results to preprocesstopic=" + std::string(preprocesstopic) +
              ".  YOU ARE STREAMING!",
          SystemClock().now()));
    } else {
      DataFlowCount(sourcetopic, preprocesstopic);
    }
  }
  // Specs can be empty although a path was found, when its values all held "~"; no summary is sent
  // then.
  if (!specs.empty()) {
    SendToLogStream(log::FormatLine(
        log::Level::kInfo,
        "parsesubtopics Record(s) found=" + JoinedBy(specs, " ") + ".  In Topic=" +
            std::string(sourcetopic) + " - Zento writing results to preprocesstopic=" +
            std::string(preprocesstopic) + ". YOU ARE STREAMING!",
        SystemClock().now()));
  }
  return specs;
}

}  // namespace algoutils
