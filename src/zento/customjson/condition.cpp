/*
 * Parses a custom condition text and tests it against JSON records, either over a whole window or
 * one record at a time. ParseCustomCondition must come first: it yields the path of the value to
 * read and the comma fields, whose first word selects the test. Its aggregate flag marks the
 * time-gap, sum and average conditions, which EvaluateAggregate computes over a window and
 * compares to a threshold. MatchRecord handles the text, number and data-age tests on a single
 * record. The two evaluators share no state and pass their findings back in the returned outcome.
 */
#include "zento/customjson/condition.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/recordtime.h"
#include "algoutils/textsplit.h"
#include "algoutils/timehelpers.h"
#include "algoutils/timeorder.h"

namespace zento::customjson {
namespace {

namespace au = algoutils;
namespace log = algoutils::log;
using au::jsonpath::Value;

bool Has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The buffer bounds the text: snprintf cuts a huge value short instead of writing past the end.
std::string Fixed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// "timediff_<offset>_<unit>" (or sum/avg): the unit and the UTC offset.
struct UnitOffset {
  std::string unit = "second";
  double offset = 0;
};
// "timediff_-5_minute" gives unit "minute" and offset -5. A word that does not split into exactly
// three pieces gets the defaults, and an unreadable offset counts as 0.
UnitOffset UnitOf(std::string_view c0) {
  const auto pieces = au::SplitText(c0, '_');
  if (pieces.size() != 3) return {};
  return {std::string(pieces[2]), au::ReadFloat(pieces[1]).value_or(0)};
}

// true when `value` compares to `threshold` as the comparison word says;
// "greaterthan" and "lessthan" include equality.
bool Compare(std::string_view comparison, double value, double threshold) {
  if (comparison == "greaterthan") return value >= threshold;
  if (comparison == "lessthan") return value <= threshold;
  if (comparison == "equalto") return value == threshold;
  return false;
}

// The codes are the ones Checkfieldsintimediff2 is called with; 0 means the word names no field
// test.
int FieldTestCode(std::string_view name) {
  static const std::pair<const char*, int> kCodes[] = {
      {"fieldcontainsor", 3},  {"fieldcontainsand", 4},  {"fieldcontainsnot", 41},
      {"fieldequalor", 5},     {"fieldequaland", 51},    {"fieldlessthanor", 6},
      {"fieldlessthanand", 61}, {"fieldgreaterthanor", 7}, {"fieldgreaterthanand", 71}};
  for (const auto& [n, code] : kCodes) {
    if (name == n) return code;
  }
  return 0;
}

std::string JoinedLines(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : " ") + t;
  return out;
}

}  // namespace

au::Result<CustomCondition> ParseCustomCondition(std::string_view text) {
  const au::Error refusal{std::make_error_code(std::errc::invalid_argument), kConditionRefusal};
  const auto items = au::SplitText(text, '~');
  // All seven items must be present, though only the first two are read here. With "x:a.0.b" and
  // "y:avg,greaterthan,50" as those two, the path becomes "a.#.b" and the fields are "avg",
  // "greaterthan" and "50".
  if (items.size() != 7) return refusal;
  const auto custom = au::SplitText(items[0], ':');
  const auto condition = au::SplitText(items[1], ':');
  if (custom.size() < 2 || condition.size() < 2) return refusal;
  CustomCondition c;
  for (std::string_view key : au::SplitText(custom[1], '.')) {
    if (!c.path.empty()) c.path += '.';
    c.path += key == "0" ? "#" : std::string(key);
  }
  c.list = std::string(condition[1]);
  c.fields = au::SplitToStrings(c.list, ',');
  const std::string& c0 = c.fields[0];
  // EvaluateAggregate picks its computation by looking for the same parts in the first field, so a
  // new aggregate word has to be added in both places.
  c.aggregate = Has(c0, "timediff_") || Has(c0, "sum") || Has(c0, "avg");
  return c;
}

// The fields are read by position: computation, comparison, threshold, then optionally a count or
// field test with its arguments. In "avg,greaterthan,50,fieldequalor,status,ok" a computed value
// of 60 passes the threshold, and the condition is met if the test on "status" passes too.
AggregateOutcome EvaluateAggregate(const CustomCondition& c, const std::vector<Value>& records) {
  AggregateOutcome out;
  const std::vector<std::string>& f = c.fields;
  const bool long_list = f.size() >= 6;
  const int field_code = long_list ? FieldTestCode(f[3]) : 0;
  const std::string field_path = field_code != 0 ? au::ToLower(f[4]) : "";
  // Pointers let the sort reorder the window without copying records or touching the caller's
  // vector; they stay valid because `records` outlives them.
  std::vector<const Value*> taken;
  taken.reserve(records.size());
  for (const auto& record : records) taken.push_back(&record);
  if (f.size() >= 3 && Has(f[0], "timediff_")) {
    // The gaps are between neighbouring date-times, so in time order: a
    // window comes partition by partition.
    au::SortByTime(taken, [&](const Value* record) { return au::RecordNanos(record->Get(c.path)); });
  }
  std::vector<std::string> field_values;
  // Both lists are filled in one pass after the sort, so equal positions come from the same
  // record.
  for (const Value* record : taken) {
    out.window_values.push_back(record->Get(c.path).Text());
    if (field_code != 0) field_values.push_back(au::ToLower(record->Get(field_path).Text()));
  }
  // With no records, or without a comparison and a threshold, there is nothing to compute, so the
  // outcome carries only the window values.
  if (out.window_values.empty() || f.size() < 3) return out;

  int count_code = 0;
  double count_number = 0;
  // For "timediff_0_minute,lessthan,5,count,greaterthan,10" the code is 0 and the number 10. An
  // unknown word leaves both at 0. Only Timediff2 receives them; sums and averages ignore the
  // count part.
  if (long_list && f[3] == "count") {
    static const std::pair<const char*, int> kCountCodes[] = {{"greaterthan", 0}, {"lessthan", 1}, {"equal", 2}};
    for (const auto& [word, code] : kCountCodes) {
      if (f[4] == word) {
        count_code = code;
        count_number = au::ReadFloat(f[5]).value_or(0);
      }
    }
  }
  const UnitOffset unit = UnitOf(f[0]);
  if (Has(f[0], "timediff_")) {
    const au::GapResult gap = au::Timediff2(out.window_values, unit.unit, count_code, unit.offset, count_number);
    out.value = gap.value;
    out.count = gap.count;
  } else {
    const au::SumCount sc = Has(f[0], "sum") ? au::Sumdiff2(out.window_values) : au::Avgdiff2(out.window_values);
    out.value = sc.value;
    out.count = sc.count;
  }

  // Starts as true so that a condition without a field test depends on the threshold alone.
  bool field_passed = true;
  if (field_code != 0 && !field_values.empty()) {
    std::vector<std::string> tests;
    // The test strings start at the sixth field and are lowercased like the field values, so case
    // makes no difference to the comparison.
    for (size_t i = 5; i < f.size(); ++i) tests.push_back(au::ToLower(f[i]));
    field_passed = au::Checkfieldsintimediff2(field_values, tests, field_code) == 1;
    log::Info(std::string(field_passed ? "Messages DO meet test condition using " : "Messages DO NOT meet test condition using ") +
              au::Excerpt(f[3]) + "\nMessage Field Values To Search: " + au::Excerpt(JoinedLines(field_values)) +
              "\nTest strings to use: " + au::Excerpt(JoinedLines(tests)));
  }
  const std::optional<double> threshold = au::ReadFloat(f[2]);
  // An unreadable threshold means not met. So does a count of 0, which keeps a computed value of 0
  // from satisfying a "lessthan" when nothing was counted.
  out.met = threshold && out.count > 0 && Compare(f[1], out.value, *threshold) && field_passed;
  char counted[64];
  std::snprintf(counted, sizeof counted, "%.0f", out.count);
  log::Info(std::string(out.met ? "CONDITION MET:" : "CONDITION NOT MET:") + au::Excerpt(f[0]) +
            ", Condition: " + au::Excerpt(c.list) + ", COMPUTED VALUE=" + Fixed2(out.value) +
            " compared to: " + au::Excerpt(f[2]) + ", MESSAGECOUNT=" + counted +
            "\nData array used: " + au::Excerpt(JoinedLines(out.window_values)));
  return out;
}

RecordMatch MatchRecord(const CustomCondition& c, const Value& record) {
  RecordMatch out;
  const std::string value = record.Get(c.path).Text();
  // A record whose path yields no text matches nothing, whatever the condition.
  if (value.empty()) return out;
  const std::vector<std::string>& f = c.fields;
  const std::string& c0 = f[0];
  const std::string lower = au::ToLower(value);
  std::vector<std::string> tests;
  for (size_t i = 1; i < f.size(); ++i) tests.push_back(au::ToLower(f[i]));

  // Stops at the first test that holds, so the reported text depends on the order of the list.
  auto any = [&](auto pred) {
    for (const auto& t : tests) {
      if (pred(t)) {
        out.matched = true;
        out.matched_text = t;
        return;
      }
    }
  };
  auto all = [&](auto pred) {
    // all_of is true on an empty range, so without the check a condition with no test strings
    // would match every record with a value.
    if (!tests.empty() && std::all_of(tests.begin(), tests.end(), pred)) {
      out.matched = true;
      out.matched_text = tests.front();
    }
  };
  // A value that is not a number fails the numeric comparisons. For "greaterthan,10,50" a value of
  // 20 matches on the first number, and "10" is reported.
  const std::optional<double> number = au::ReadFloat(value);
  auto numeric = [&](std::string_view comparison) {
    if (!number) return;
    any([&](const std::string& t) {
      const auto n = au::ReadFloat(t);
      return n && Compare(comparison, *number, *n);
    });
  };

  if (c0 == "equalor") any([&](const std::string& t) { return lower == t; });
  else if (c0 == "equaland") all([&](const std::string& t) { return lower == t; });
  else if (c0 == "containsor") any([&](const std::string& t) { return Has(value, t); });
  else if (c0 == "containsand") all([&](const std::string& t) { return Has(value, t); });
  else if (c0 == "greaterthan" || c0 == "lessthan" || c0 == "equalto") numeric(c0);
  else if (Has(c0, "dataage_") && f.size() >= 3) {
    // For "dataage_0_minute,lessthan,5" the pieces give offset 0 and unit "minute", and the next
    // two fields give the comparison and threshold. An age of 3.5 then matches and is reported as
    // "3.50 in minute".
    const auto pieces = au::SplitToStrings(au::ToLower(c0), '_');
    if (pieces.size() != 3) {
      if (log::InfoEnabled()) {
        log::Error("Dataage processtype needs to be: dataage_[UTC offset number]_[time type: millisecond,second,minute, or hour]");
      }
      return out;
    }
    const au::DataAgeResult age = au::Dataagesingle(value, au::ReadFloat(pieces[1]).value_or(0), pieces[2]);
    log::Info("Dataagesingle processtype: Input Datetime=" + au::Excerpt(value) + ", Current UTC Localtime=" +
              age.now + ", Difference in " + au::Excerpt(pieces[2]) + "=" + Fixed2(age.age));
    const std::optional<double> threshold = au::ReadFloat(f[2]);
    // An empty age.time blocks the match even if the age number alone would pass the threshold.
    if (!age.time.empty() && threshold && Compare(f[1], age.age, *threshold)) {
      out.matched = true;
      out.computed = age.age;
      out.matched_text = Fixed2(age.age) + " in " + pieces[2];
    }
  }
  if (out.matched) {
    log::Info(au::Excerpt(c0) + " - evaluating=" + au::Excerpt(lower) + " with " + au::Excerpt(out.matched_text));
  }
  return out;
}

}  // namespace zento::customjson
