#pragma once
// The stream query condition evaluator: one condition of the query language
// against the topic reads document of one topic id.
//
//   condition   sub-query ":" sub-query ...   every sub-query must match
//   sub-query   1 to 3 comparisons joined all by " and " / "&" or all by
//               " or " / "|" (words in any case)
//   comparison  key operator number, operator one of > < = <= >=
//
// A key names a member of the records (with a topic id N, "topicid<N>_" goes
// in front of it); keys compare in lower case, values as doubles, and a record
// whose member is missing or not a number never matches.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/json.h"
#include "zento/analytics/queryfilter.h"

namespace zento::analytics {

enum class QueryOperator : uint8_t { kGreater, kLess, kEqual, kLessOrEqual, kGreaterOrEqual };

struct Comparison {
  std::string key;  // lower case, topic-id prefix included
  QueryOperator op = QueryOperator::kEqual;
  double number = 0;
};

// One comparison text read with the key prefix; the error text when it has no
// operator, more than one, an empty or operator-bearing key, or a number that
// is not a finite decimal number.
struct ParsedComparison {
  std::optional<Comparison> comparison;
  std::string error;
};
ParsedComparison ParseComparison(std::string_view text, std::string_view key_prefix);

struct QueryOutcome {
  // 1 only when every sub-query was evaluated and matched at least one record.
  int flag = 0;
  // "%d matches found for %s;" for every evaluated sub-query, in order.
  std::string results;
  int evaluated = 0;  // sub-queries evaluated
  int skipped = 0;    // sub-queries refused (each with an ERROR line)
};

// Why no sub-query of the condition can be evaluated, whatever the window
// (the first refusal, not logged: the caller reports it); none when one can.
std::optional<std::string> UnusableCondition(std::string_view condition);

// `document` is {"topicreads":[record, ...]}; `topicid` -999 for none.
QueryOutcome queryjson(const algoutils::OJson& document, std::string_view condition, int64_t topicid);

// The same for every condition over a filtered window, in one pass over its
// records; one outcome per condition, in order.
std::vector<QueryOutcome> QueryWindowConditions(const QueryWindow& window, const std::vector<std::string>& conditions,
                                                int64_t topicid);

// 1 when every list holds at least one record (also for no lists), else 0.
int parseQresults(const std::vector<std::vector<size_t>>& matches);

}  // namespace zento::analytics
