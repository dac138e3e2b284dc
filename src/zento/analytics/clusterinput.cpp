/*
 * Turns the JSON document of preprocessed streams into parallel lists with one entry per selected
 * message. parsejsonforclusters reads the value condition and builds the path query once, then for
 * each stream gathers the messages whose value passes, sorts them by time and hands them to
 * AddMessage, which appends to every list. The small helpers cut dates and take the identifier
 * apart. They answer a missing or unusable part with a substitute instead of an error, so one poor
 * message cannot put the lists out of step.
 */
#include "zento/analytics/clusterinput.h"

#include <optional>
#include <utility>
#include <vector>

#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/jsonpath.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "algoutils/timehelpers.h"
#include "algoutils/timeorder.h"

namespace zento::analytics {
namespace {

namespace log = algoutils::log;
namespace jsonpath = algoutils::jsonpath;
using algoutils::Error;
using Form = ValueCondition::Form;

bool Holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The path text of a query: quotes and backslashes escaped.
std::string QuotedForPath(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The filter "Preprocesstype=Kendall" becomes
// StreamTopicDetails.TopicReads.#(Preprocesstype=="Kendall")#. A filter without "=" leaves the
// path at the whole list, so nothing is filtered out here.
std::string ReadsPath(std::string_view filterkey) {
  auto pieces = filterkey.empty() ? std::vector<std::string_view>{}
                                  : algoutils::SplitText(filterkey, '=');
  if (pieces.size() < 2) return "StreamTopicDetails.TopicReads";
  return "StreamTopicDetails.TopicReads.#(" + std::string(pieces[0]) + "==" +
         QuotedForPath(pieces[1]) + ")#";
}

// The date-time text as cut for the lists: 19 characters, blanks as "T",
// zone and fraction dropped, a trailing "Z" dropped.
std::string CutDatetime(std::string text) {
  // A full date and time to the second is exactly 19 characters, so this alone cuts "2024-03-05
  // 10:20:30.123Z" to "2024-03-05 10:20:30". The later steps matter for shorter times, whose zone
  // or fraction still fits.
  if (text.size() > 19) text.resize(19);
  for (char& c : text) {
    if (c == ' ') c = 'T';
  }
  size_t dash = text.rfind('-');
  // The date's own dashes sit at indexes 4 and 7, so a dash past 8 starts a zone offset:
  // "2024-03-05T10:20-05" becomes "2024-03-05T10:20". A fraction in front of the offset goes with
  // it.
  if (dash != std::string::npos && dash > 8) {
    size_t dot = text.rfind('.', dash);
    text.resize(dot != std::string::npos && dot > 0 ? dot : dash);
  } else {
    size_t dot = text.rfind('.');
    if (dot != std::string::npos && dot > 0) text.resize(dot);
  }
  if (Holds(text, "Z") || Holds(text, "z")) text.pop_back();
  return text;
}

// A time that cannot be read is logged and replaced by the current time, so the message still gets
// an entry.
double UnixNanosOf(const std::string& cut) {
  if (auto seconds = algoutils::ReadUtcSeconds(cut)) return static_cast<double>(*seconds) * 1e9;
  log::Error("parsejsonforclusters Time format issue: cannot read \"" + algoutils::Excerpt(cut) +
             "\" as year-month-dayThours:minutes:seconds - Using current Unixnano time instead.  "
             "You should fix your time format to comply with UTC format: 2006-01-02T15:04:05");
  return static_cast<double>(algoutils::UnixNanos());
}

std::optional<std::string> IdentifierPart(const std::vector<std::string_view>& parts, int position) {
  // Position -1, the default in ClusterSelection, means the part is not configured and ends here
  // like a position past the last part.
  if (position < 0 || static_cast<size_t>(position) >= parts.size()) return std::nullopt;
  return std::string(parts[static_cast<size_t>(position)]);
}

// The text between the first "=" and the next one (or the end).
std::optional<std::string> AfterEquals(std::string_view part) {
  size_t eq = part.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view rest = part.substr(eq + 1);
  // Without a second "=", find gives npos and substr takes the rest: "a=1.5=b" and "a=1.5" both
  // yield "1.5".
  return std::string(rest.substr(0, rest.find('=')));
}

// Latitude, longitude and joined identifiers need a "." in their part.
std::string PositionedValue(const std::vector<std::string_view>& parts, int position) {
  auto part = IdentifierPart(parts, position);
  // "Lat=12.5" gives "12.5", but "Lat=12" has no "." and counts as not defined.
  if (!part || !Holds(*part, ".")) return kNotDefined;
  return AfterEquals(*part).value_or(kNotDefined);
}

std::string LocationValue(const std::vector<std::string_view>& parts, int position) {
  auto part = IdentifierPart(parts, position);
  if (!part) return kNotAvailable;
  return AfterEquals(*part).value_or(kNotAvailable);
}

// Joins the parts named by a comma-separated list of zero-based positions: "0,2" over "a~b~c"
// gives "a-c". Positions that do not read or lie out of range are skipped; if nothing is left, the
// whole identifier is the subject.
std::string Subject(std::string_view identifier, const std::vector<std::string_view>& parts,
                    std::string_view positions) {
  if (identifier.empty()) return kNotAvailable;
  std::string subject;
  if (!positions.empty()) {
    for (auto piece : algoutils::SplitText(positions, ',')) {
      auto index = algoutils::ReadInt(piece);
      if (!index || *index < 0 || static_cast<size_t>(*index) >= parts.size()) continue;
      subject += std::string(parts[static_cast<size_t>(*index)]) + "-";
    }
  }
  if (subject.empty()) return std::string(identifier);
  subject.pop_back();
  return subject;
}

std::string OrNotAvailable(std::string text) { return text.empty() ? kNotAvailable : text; }

// Commas are dropped and blanks become dashes, so "v1, v2" turns into "v1-v2".
std::string FactorText(std::string text) {
  if (text.empty()) return kNotAvailable;
  std::string out;
  for (char c : text) {
    if (c == ',') continue;
    out += c == ' ' ? '-' : c;
  }
  return out;
}

// Must append exactly once to every list, since entry i of each belongs to the same message. A
// list added to ClusterInput needs its append here too.
void AddMessage(const jsonpath::Value& message, double value, const ClusterSelection& s,
                ClusterInput& in) {
  std::string cut = CutDatetime(message.Get(s.datetimekey).Text());
  // The time is computed before the next line moves the cut text away.
  in.unix_times.push_back(UnixNanosOf(cut));
  in.datetimes.push_back(std::move(cut));

  const std::string identifier = message.Get(s.identifier).Text();
  // The parts are views into the local identifier, which therefore has to outlive them.
  const auto parts = identifier.empty() ? std::vector<std::string_view>{}
                                        : algoutils::SplitText(identifier, '~');
  in.subjects.push_back(Subject(identifier, parts, s.identifierextractpos));
  in.latitudes.push_back(PositionedValue(parts, s.latitude_position));
  in.longitudes.push_back(PositionedValue(parts, s.longitude_position));
  in.locations.push_back(LocationValue(parts, s.location_position));
  in.joined_identifiers.push_back(PositionedValue(parts, s.joined_identifiers_position));

  in.groups.push_back(OrNotAvailable(message.Get(s.groupkey).Text()));
  in.factors.push_back(FactorText(message.Get(s.valueidentifier).Text()));
  in.message_ids.push_back(OrNotAvailable(message.Get(s.msgid).Text()));
  in.values.push_back(value);
}

}  // namespace

bool ValueCondition::Selects(double value) const {
  // The number -999 switches the condition off whatever its form, so ">-999" selects everything.
  if (number == -999) return true;
  switch (form) {
    case Form::kGreater: return value > number;
    case Form::kLess: return value < number;
    case Form::kGreaterEqual: return value >= number;
    case Form::kLessEqual: return value <= number;
    case Form::kEqual: return value == number;
    case Form::kNone: return true;
  }
  return true;
}

ValueCondition ReadValueCondition(std::string_view text) {
  // Both are found first because ">=" also contains ">" and "=", and would otherwise pass for one
  // of the shorter forms.
  const bool ge = Holds(text, ">="), le = Holds(text, "<=");
  ValueCondition c;
  size_t skip = 1;
  if (Holds(text, ">") && !ge && text.size() >= 2) {
    c.form = Form::kGreater;
  } else if (Holds(text, "<") && !le && text.size() >= 2) {
    c.form = Form::kLess;
  } else if (ge && text.size() >= 3) {
    c.form = Form::kGreaterEqual;
    skip = 2;
  } else if (le && text.size() >= 3) {
    c.form = Form::kLessEqual;
    skip = 2;
  } else if (Holds(text, "=") && !ge && !le && text.size() >= 2) {
    c.form = Form::kEqual;
  } else {
    // An empty text, or an operator with nothing after it such as ">=", keeps kNone and so selects
    // every value.
    return c;
  }
  // The number is read from a fixed offset, so the operator has to open the text: ">= 0.5" skips
  // two characters, trims the blank and reads 0.5.
  c.number = algoutils::ReadFloat(algoutils::TrimBlanks(text.substr(skip))).value_or(0);
  return c;
}

algoutils::Result<ClusterInput> parsejsonforclusters(std::string_view document,
                                                     const ClusterSelection& selection) {
  log::Info("parsejsonforclusters");
  const ValueCondition condition = ReadValueCondition(selection.valuecondition);
  auto doc = jsonpath::Document::Parse(document);
  if (!doc.ok() || !doc->Root().IsObject()) {
    log::Error("parsejsonforclusters Cannot parse JSON=");
    return Error{std::make_error_code(std::errc::invalid_argument), "ERROR:Cannot parse json. Check if its a valid JSON."};
  }
  const std::string reads_path = ReadsPath(selection.filterkey);
  ClusterInput input;
  doc->Get("Preprocessdata").ForEach([&](const jsonpath::Value& stream) {
    // A stream's messages in the order of their "Unixtime": a window comes
    // partition by partition, and of two messages of one point the later
    // one stands for it.
    std::vector<std::pair<jsonpath::Value, double>> selected;
    stream.Get(reads_path).ForEach([&](const jsonpath::Value& message) {
      auto value = algoutils::ReadFloat(message.Get(selection.valuekey).Text());
      // Leaves only the callback, so the walk goes on with the next message.
      if (!value || !condition.Selects(*value)) return;
      selected.emplace_back(message, *value);
    });
    // Sorts within one stream only; the streams themselves keep their document order in the lists.
    algoutils::SortByTime(selected, [](const std::pair<jsonpath::Value, double>& message) {
      return algoutils::UnixtimeOf(message.first.Get("Unixtime").Text());
    });
    for (const auto& [message, value] : selected) AddMessage(message, value, selection, input);
  });
  // When no message passes, the result is a success with empty lists, so callers need to check
  // size().
  return input;
}

}  // namespace zento::analytics
