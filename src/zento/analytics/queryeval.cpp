#include "zento/analytics/queryeval.h"

#include <algorithm>
#include <array>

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
  if (text.find('>') != std::string_view::npos && !ge) return OperatorText{QueryOperator::kGreater, ">"};
  if (text.find('<') != std::string_view::npos && !le) return OperatorText{QueryOperator::kLess, "<"};
  if (text.find('=') != std::string_view::npos && !ge && !le) return OperatorText{QueryOperator::kEqual, "="};
  if (le) return OperatorText{QueryOperator::kLessOrEqual, "<="};
  if (ge) return OperatorText{QueryOperator::kGreaterOrEqual, ">="};
  return std::nullopt;
}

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
    if (!SameLowerCase(it.key(), key)) continue;
    if (it.value().is_number()) return it.value().get<double>();
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<size_t> Matching(const OJson& records, const std::vector<Comparison>& comparisons, bool any) {
  std::vector<size_t> out;
  for (size_t i = 0; i < records.size(); ++i) {
    auto passes = [&](const Comparison& c) {
      const auto value = NumberAt(records[i], c.key);
      return value && Holds(*value, c);
    };
    const bool match = any ? std::any_of(comparisons.begin(), comparisons.end(), passes)
                           : std::all_of(comparisons.begin(), comparisons.end(), passes);
    if (match) out.push_back(i);
  }
  return out;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

constexpr size_t kMostComparisons = 3;

}  // namespace

ParsedComparison ParseComparison(std::string_view text, std::string_view key_prefix) {
  const std::string shown = "\"" + std::string(text) + "\"";
  const auto op = FindOperator(text);
  if (!op) return {std::nullopt, "no operator (>, <, =, <=, >=) in " + shown};
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (size_t at = text.find(op->text); at != std::string_view::npos; at = text.find(op->text, from)) {
    pieces.push_back(text.substr(from, at - from));
    from = at + op->text.size();
  }
  pieces.push_back(text.substr(from));
  if (pieces.size() != 2) return {std::nullopt, "more than one operator in " + shown};
  const std::string_view key = algoutils::TrimBlanks(pieces[0]);
  if (key.empty()) return {std::nullopt, "no stream key in " + shown};
  if (key.find_first_of("<>=!") != std::string_view::npos) {
    return {std::nullopt, "unknown operator in " + shown};
  }
  const std::string_view number_text = algoutils::TrimBlanks(pieces[1]);
  const auto number = algoutils::ReadFloat(number_text);
  if (!number) return {std::nullopt, "\"" + std::string(number_text) + "\" is not a number in " + shown};
  Comparison c;
  c.key = algoutils::ToLower(algoutils::TrimBlanks(std::string(key_prefix) + std::string(key)));
  c.op = op->op;
  c.number = *number;
  return {std::move(c), ""};
}

int parseQresults(const std::vector<std::vector<size_t>>& matches) {
  return std::all_of(matches.begin(), matches.end(), [](const auto& m) { return !m.empty(); }) ? 1 : 0;
}

QueryOutcome queryjson(const OJson& document, std::string_view condition, int64_t topicid) {
  const std::string prefix = topicid == -999 ? "" : "topicid" + std::to_string(topicid) + "_";
  static const OJson kNoRecords = OJson::array();
  const OJson* records = &kNoRecords;
  if (document.is_object()) {
    auto found = document.find("topicreads");
    if (found != document.end() && found->is_array()) records = &*found;
  }

  QueryOutcome out;
  std::vector<std::vector<size_t>> matches;
  for (std::string_view piece : algoutils::SplitText(condition, ':')) {
    std::string sub = algoutils::ToLower(piece);
    ReplaceAll(sub, " and ", "&");
    ReplaceAll(sub, " or ", "|");
    const bool all = sub.find('&') != std::string::npos;
    const bool any = sub.find('|') != std::string::npos;
    auto skip = [&](const std::string& why) {
      log::Error("queryjson " + why);
      ++out.skipped;
    };
    if (all && any) {
      skip("Unable to process query - you can only do AND/OR, not both.");
      continue;
    }
    if (algoutils::TrimBlanks(sub).empty()) {
      skip("Unable to process query - no conditions found");
      continue;
    }
    const auto texts = algoutils::SplitText(sub, all ? '&' : '|');
    if (texts.size() > kMostComparisons) {
      skip("Too many streams to query: MAX is 3 and/or.  You can do additional conditions just separate "
           "with semi-colon.");
      continue;
    }
    std::vector<Comparison> comparisons;
    std::string refused;
    for (std::string_view text : texts) {
      ParsedComparison parsed = ParseComparison(text, prefix);
      if (!parsed.comparison) {
        refused = parsed.error;
        break;
      }
      comparisons.push_back(std::move(*parsed.comparison));
    }
    if (!refused.empty()) {
      skip("Unable to process query - " + refused);
      continue;
    }
    matches.push_back(Matching(*records, comparisons, any));
    ++out.evaluated;
    out.results += std::to_string(matches.back().size()) + " matches found for " + comparisons.front().key + ";";
  }
  out.flag = out.skipped == 0 ? parseQresults(matches) : 0;

  if (log::VerboseEnabled()) {
    if (matches.empty()) {
      log::Verbose("queryjson **** No results match your query.  Try modifying your conditions. ****");
    } else {
      OJson shown = OJson::array();
      for (const auto& list : matches) {
        OJson one = OJson::array();
        for (size_t i : list) one.push_back((*records)[i]);
        shown.push_back(std::move(one));
      }
      log::Verbose("queryjson Here is the stream query output: ");
      log::VerboseValue(algoutils::DumpJson(shown));
    }
  }
  return out;
}

}  // namespace zento::analytics
