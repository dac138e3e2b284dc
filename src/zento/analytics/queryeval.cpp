/*
 * Tests threshold conditions written as text against a window's records and reports, per
 * condition, match counts, refusals and a 0/1 flag. A condition is cut at ':' into sub-queries,
 * each holding comparisons joined by AND or by OR. Two entry points share that parsing and the
 * final tally: queryjson looks members up by name in JSON records, while QueryWindowConditions
 * resolves each key to a field beforehand and then reads numbers from the compact records. Match
 * lists stay in the order of the parsed sub-queries, because the tally pairs the two by index.
 */
#include "zento/analytics/queryeval.h"

#include <algorithm>
#include <array>

#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"

namespace zento::analytics {
namespace {

namespace log = algoutils::log;
using algoutils::OJson;

struct OperatorText {
  QueryOperator op;
  std::string_view text;
};

// The operator of one comparison: the first rule that applies, tested on the
// comparison's own text (so "x >= 5" is not read as ">").
std::optional<OperatorText> FindOperator(std::string_view text) {
  const bool ge = text.find(">=") != std::string_view::npos;
  const bool le = text.find("<=") != std::string_view::npos;
  // A text mixing operators can still get through here: "a >= 1 < 2" yields "<", and
  // ParseComparison then refuses it because its key part, "a >= 1", contains operator characters.
  if (text.find('>') != std::string_view::npos && !ge) return OperatorText{QueryOperator::kGreater, ">"};
  if (text.find('<') != std::string_view::npos && !le) return OperatorText{QueryOperator::kLess, "<"};
  if (text.find('=') != std::string_view::npos && !ge && !le) return OperatorText{QueryOperator::kEqual, "="};
  if (le) return OperatorText{QueryOperator::kLessOrEqual, "<="};
  if (ge) return OperatorText{QueryOperator::kGreaterOrEqual, ">="};
  return std::nullopt;
}

// Doubles are compared exactly, with no tolerance, so "=" needs the very same value.
bool Holds(double value, const Comparison& c) {
  switch (c.op) {
    case QueryOperator::kGreater: return value > c.number;
    case QueryOperator::kLess: return value < c.number;
    case QueryOperator::kEqual: return value == c.number;
    case QueryOperator::kLessOrEqual: return value <= c.number;
    case QueryOperator::kGreaterOrEqual: return value >= c.number;
  }
  return false;
}

// Only `key` is folded, and only for ASCII letters; `lower` must already be in lower case. The
// size test comes first because std::equal is given no end for `lower`.
bool SameLowerCase(std::string_view key, std::string_view lower) {
  return key.size() == lower.size() &&
         std::equal(key.begin(), key.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// The record's number under the key (member names compare in lower case).
std::optional<double> NumberAt(const OJson& record, std::string_view key) {
  if (!record.is_object()) return std::nullopt;
  for (auto it = record.begin(); it != record.end(); ++it) {
    // The first member whose name matches decides: if it is not a JSON number the key has no
    // value, even when a later member would also match.
    if (!SameLowerCase(it.key(), key)) continue;
    if (it.value().is_number()) return it.value().get<double>();
    return std::nullopt;
  }
  return std::nullopt;
}

// A sub-query: comparisons joined all by AND or all by OR.
struct SubQuery {
  // Must hold at least one comparison, since OutcomeOf names the sub-query after the first.
  std::vector<Comparison> comparisons;
  // True for OR. A lone comparison leaves it false, which gives the same answer.
  bool any = false;
};

struct ParsedCondition {
  std::vector<SubQuery> subqueries;  // those that could be evaluated
  int skipped = 0;                   // refused, each with an ERROR line
  std::string first_refusal;         // why the first refused one was
};

// Whether the record passes the sub-query; `value(c)` is the record's number
// for the comparison's key.
template <typename ValueOf>
bool Passes(const SubQuery& q, ValueOf&& value) {
  // A record without a number for the key fails that comparison: enough to reject it under AND,
  // while under OR another comparison may still pass. `value` must receive the element of
  // q.comparisons itself, not a copy, because QueryWindowConditions works out the comparison's
  // index from its address.
  auto passes = [&](const Comparison& c) {
    const std::optional<double> v = value(c);
    return v && Holds(*v, c);
  };
  return q.any ? std::any_of(q.comparisons.begin(), q.comparisons.end(), passes)
               : std::all_of(q.comparisons.begin(), q.comparisons.end(), passes);
}

std::vector<size_t> Matching(const OJson& records, const SubQuery& q) {
  std::vector<size_t> out;
  for (size_t i = 0; i < records.size(); ++i) {
    if (Passes(q, [&](const Comparison& c) { return NumberAt(records[i], c.key); })) out.push_back(i);
  }
  return out;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is not scanned again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The limit applies to each sub-query, not to the whole condition.
constexpr size_t kMostComparisons = 3;

}  // namespace

ParsedComparison ParseComparison(std::string_view text, std::string_view key_prefix) {
  const std::string shown = "\"" + algoutils::Excerpt(text) + "\"";
  const auto op = FindOperator(text);
  if (!op) return {std::nullopt, "no operator (>, <, =, <=, >=) in " + shown};
  std::vector<std::string_view> pieces;
  size_t from = 0;
  // Cuts at every occurrence of the operator: "x > 5" gives "x " and " 5", while "x > 5 > 3" gives
  // three pieces and is refused below.
  for (size_t at = text.find(op->text); at != std::string_view::npos; at = text.find(op->text, from)) {
    pieces.push_back(text.substr(from, at - from));
    from = at + op->text.size();
  }
  pieces.push_back(text.substr(from));
  if (pieces.size() != 2) return {std::nullopt, "more than one operator in " + shown};
  const std::string_view key = algoutils::TrimBlanks(pieces[0]);
  if (key.empty()) return {std::nullopt, "no stream key in " + shown};
  // Catches operators that FindOperator reads only in part: "x != 5" is cut at "=", leaving the
  // key "x !", and "x => 5" is cut at ">", leaving "x =".
  if (key.find_first_of("<>=!") != std::string_view::npos) {
    return {std::nullopt, "unknown operator in " + shown};
  }
  const std::string_view number_text = algoutils::TrimBlanks(pieces[1]);
  const auto number = algoutils::ReadFloat(number_text);
  if (!number) return {std::nullopt, "\"" + algoutils::Excerpt(number_text) + "\" is not a number in " + shown};
  Comparison c;
  // Keys are stored in lower case, as SameLowerCase requires. With the prefix "topicid7_", the key
  // "Temp" becomes "topicid7_temp".
  c.key = algoutils::ToLower(algoutils::TrimBlanks(std::string(key_prefix) + std::string(key)));
  c.op = op->op;
  c.number = *number;
  return {std::move(c), ""};
}

// Gives 1 when each sub-query matched at least one record; they need not have matched the same
// one. An empty outer list also gives 1, as all_of holds for no elements.
int parseQresults(const std::vector<std::vector<size_t>>& matches) {
  return std::all_of(matches.begin(), matches.end(), [](const auto& m) { return !m.empty(); }) ? 1 : 0;
}

namespace {

// Each refused sub-query is logged as an ERROR line unless `log_refusals` is
// false (a check before the run, whose caller reports the refusal).
ParsedCondition ParseCondition(std::string_view condition, int64_t topicid, bool log_refusals = true) {
  // The value -999 leaves keys as written; with any other id the prefix goes before every key,
  // including names such as "unixtime".
  const std::string prefix = topicid == -999 ? "" : "topicid" + std::to_string(topicid) + "_";
  ParsedCondition out;
  for (std::string_view piece : algoutils::SplitText(condition, ':')) {
    // Lower case comes first so that " AND " and " Or " are recognised too. The words need a blank
    // on both sides, so a key such as "band" stays whole; a typed "&" or "|" works as well.
    std::string sub = algoutils::ToLower(piece);
    ReplaceAll(sub, " and ", "&");
    ReplaceAll(sub, " or ", "|");
    const bool all = sub.find('&') != std::string::npos;
    const bool any = sub.find('|') != std::string::npos;
    auto skip = [&](const std::string& why) {
      if (log_refusals) log::Error("queryjson " + why);
      // The post-increment is 0 only for the first refusal, so later ones are counted without
      // replacing its reason.
      if (out.skipped++ == 0) out.first_refusal = why;
    };
    if (all && any) {
      skip("Unable to process query - you can only do AND/OR, not both.");
      continue;
    }
    // A blank sub-query counts as refused rather than being ignored, so it holds the condition's
    // flag at 0.
    if (algoutils::TrimBlanks(sub).empty()) {
      skip("Unable to process query - no conditions found");
      continue;
    }
    // With neither sign present, splitting at '|' leaves the single comparison whole.
    const auto texts = algoutils::SplitText(sub, all ? '&' : '|');
    if (texts.size() > kMostComparisons) {
      skip("Too many streams to query: MAX is 3 and/or.  You can do additional conditions just separate "
           "with semi-colon.");
      continue;
    }
    SubQuery q;
    q.any = any;
    std::string refused;
    for (std::string_view text : texts) {
      ParsedComparison parsed = ParseComparison(text, prefix);
      if (!parsed.comparison) {
        refused = parsed.error;
        // One bad comparison drops its whole sub-query; the other sub-queries of the condition are
        // still evaluated.
        break;
      }
      q.comparisons.push_back(std::move(*parsed.comparison));
    }
    if (!refused.empty()) {
      skip("Unable to process query - " + refused);
      continue;
    }
    out.subqueries.push_back(std::move(q));
  }
  return out;
}

// The outcome of a condition whose sub-queries matched so many records each.
QueryOutcome OutcomeOf(const ParsedCondition& c, const std::vector<std::vector<size_t>>& matches) {
  QueryOutcome out;
  out.evaluated = static_cast<int>(c.subqueries.size());
  out.skipped = c.skipped;
  for (size_t i = 0; i < c.subqueries.size(); ++i) {
    // Only the first comparison's key is named: "a > 1 and b < 2" without a prefix, passed by 4
    // records, adds "4 matches found for a;".
    out.results += std::to_string(matches[i].size()) + " matches found for " + c.subqueries[i].comparisons.front().key + ";";
  }
  // A single refusal forces the flag to 0 whatever the others matched, though their counts still
  // appear in `results`.
  out.flag = out.skipped == 0 ? parseQresults(matches) : 0;
  return out;
}

// The verbose lines of an evaluated condition: the records each sub-query
// matched.
template <typename RecordOf>
void LogMatches(const std::vector<std::vector<size_t>>& matches, RecordOf&& record) {
  // Leaves before any record is built, so that cost is paid only when verbose logging is on.
  if (!log::VerboseEnabled()) return;
  // There is one list per evaluated sub-query, so this is empty only when none was evaluated; a
  // sub-query that matched nothing shows as an empty array.
  if (matches.empty()) {
    log::Verbose("queryjson **** No results match your query.  Try modifying your conditions. ****");
    return;
  }
  OJson shown = OJson::array();
  for (const auto& list : matches) {
    OJson one = OJson::array();
    for (size_t i : list) one.push_back(record(i));
    shown.push_back(std::move(one));
  }
  log::Verbose("queryjson Here is the stream query output: ");
  log::VerboseValue(algoutils::DumpJson(shown));
}

// Which number of a window record a key names, for each record name.
enum class Field : uint8_t { kNone, kHyperprediction, kUnixtime, kNumberofmessages, kMean };

// A record's members in the order the filter writes them: the stream's own
// member first, unless the stream is named like one of the others, whose
// value then takes its place.
Field NameField(const std::string& name, bool rows) {
  if (rows) return Field::kMean;
  if (name == "unixtime") return Field::kUnixtime;
  if (name == "numberofmessages") return Field::kNumberofmessages;
  static const std::array<std::string_view, 9> kTexts = {
      "identifier",    "kafkakey",        "preprocesstype",      "timestamp",  "windowstarttime",
      "windowendtime", "windowstartunixtime", "windowendunixtime", "conditions"};
  // Under these names the record holds no number to compare, so a stream so named never passes a
  // comparison on its own name.
  if (std::find(kTexts.begin(), kTexts.end(), name) != kTexts.end()) return Field::kNone;
  return Field::kHyperprediction;
}

// The field the key finds in the records of each name (member names compare
// in lower case, the first match counting).
std::vector<Field> FieldsOf(const QueryWindow& w, std::string_view key) {
  std::vector<Field> out(w.names.size(), Field::kNone);
  for (size_t n = 0; n < w.names.size(); ++n) {
    // The stream's own name is tried before the fixed members, as it comes first in the record. A
    // stream named "Unixtime" therefore answers the key "unixtime" with its hyperprediction, since
    // NameField compares names exactly.
    if (SameLowerCase(w.names[n], key)) {
      out[n] = NameField(w.names[n], w.rows);
    } else if (!w.rows && key == "unixtime") {
      out[n] = Field::kUnixtime;
    } else if (!w.rows && key == "numberofmessages") {
      out[n] = Field::kNumberofmessages;
    }
  }
  return out;
}

// `read` must point to a read for the first three fields; the mean comes from the record itself.
std::optional<double> FieldValue(const QueryRecord& r, Field f) {
  switch (f) {
    case Field::kHyperprediction: return r.read->hyperprediction;
    case Field::kUnixtime: return r.read->unixtime;
    case Field::kNumberofmessages: return r.read->numberofmessages;
    case Field::kMean: return r.mean;
    case Field::kNone: break;
  }
  return std::nullopt;
}

}  // namespace

// One usable sub-query is enough for nullopt, even if others are refused. The topic id passed does
// not affect the answer, because the prefix is added after the key has been checked.
std::optional<std::string> UnusableCondition(std::string_view condition) {
  // The run logs the refusals; here they are only checked for.
  const ParsedCondition parsed = ParseCondition(condition, -999, /*log_refusals=*/false);
  if (!parsed.subqueries.empty()) return std::nullopt;
  return parsed.first_refusal;
}

QueryOutcome queryjson(const OJson& document, std::string_view condition, int64_t topicid) {
  static const OJson kNoRecords = OJson::array();
  const OJson* records = &kNoRecords;
  // Without a "topicreads" array the condition is still parsed and its refusals logged, but each
  // sub-query matches nothing.
  if (document.is_object()) {
    auto found = document.find("topicreads");
    if (found != document.end() && found->is_array()) records = &*found;
  }
  const ParsedCondition parsed = ParseCondition(condition, topicid);
  std::vector<std::vector<size_t>> matches;
  for (const SubQuery& q : parsed.subqueries) matches.push_back(Matching(*records, q));
  LogMatches(matches, [&](size_t i) { return (*records)[i]; });
  return OutcomeOf(parsed, matches);
}

std::vector<QueryOutcome> QueryWindowConditions(const QueryWindow& window, const std::vector<std::string>& conditions,
                                                int64_t topicid) {
  std::vector<ParsedCondition> parsed;
  for (const std::string& c : conditions) parsed.push_back(ParseCondition(c, topicid));

  // Every comparison of every condition, with the field it finds per name.
  struct Check {
    // Points into `parsed`, which must stay unchanged while the checks are in use.
    const SubQuery* q;
    std::vector<std::vector<Field>> fields;  // per comparison, per name
    std::vector<size_t> matches;
  };
  std::vector<Check> checks;
  for (const ParsedCondition& p : parsed) {
    for (const SubQuery& q : p.subqueries) {
      Check c{&q, {}, {}};
      // Keys are resolved once per name here, so the loop over records compares no strings.
      for (const Comparison& comparison : q.comparisons) c.fields.push_back(FieldsOf(window, comparison.key));
      checks.push_back(std::move(c));
    }
  }
  for (size_t i = 0; i < window.records.size(); ++i) {
    const QueryRecord& r = window.records[i];
    for (Check& c : checks) {
      const bool pass = Passes(*c.q, [&](const Comparison& comparison) {
        // The comparison's offset within its vector picks its row in `fields`, and the record's
        // name index picks the entry in that row.
        return FieldValue(r, c.fields[static_cast<size_t>(&comparison - c.q->comparisons.data())][r.name]);
      });
      if (pass) c.matches.push_back(i);
    }
  }

  std::vector<QueryOutcome> out;
  size_t next = 0;
  for (const ParsedCondition& p : parsed) {
    std::vector<std::vector<size_t>> matches;
    // `checks` was filled condition by condition, so walking it with `next` in the same order
    // hands each condition its own lists.
    for (size_t i = 0; i < p.subqueries.size(); ++i) matches.push_back(std::move(checks[next++].matches));
    LogMatches(matches, [&](size_t i) { return window.Record(i); });
    out.push_back(OutcomeOf(p, matches));
  }
  return out;
}

}  // namespace zento::analytics
