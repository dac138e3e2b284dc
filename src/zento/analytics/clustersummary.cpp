/*
 * Turns a list of JSON cluster items into subject counts, one group per factor and the texts of
 * highly correlated subjects. The list is first flattened into rows that hold subject and factor
 * already printed; subjects are then counted by taking the first row of each distinct subject that
 * meets a condition. Rows point into the parsed list, so that list has to outlive them. Input that
 * is no JSON list is treated as an empty one, and nothing is kept between calls.
 */
#include "zento/analytics/clustersummary.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <unordered_set>

#include "algoutils/json.h"
#include "algoutils/logline.h"

namespace zento::analytics {
namespace {

using algoutils::OJson;
namespace log = algoutils::log;

// A property in its printed form; "" when the item lacks it.
std::string Printed(const OJson& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  return algoutils::DumpJson(*it);
}

std::string Fixed2(double value) {
  if (std::isnan(value)) return "NaN";  // no subjects at all
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

// A numeric comparison fails when the item holds no number there.
bool CorrelationBelow(const OJson& item, double limit) {
  auto it = item.find("Correlation");
  return it != item.end() && it->is_number() && it->get<double>() < limit;
}
// Both limits are strict: with the limits used below, a correlation of exactly 0.5 is not low and
// one of exactly 0.8 is not high.
bool CorrelationAbove(const OJson& item, double limit) {
  auto it = item.find("Correlation");
  return it != item.end() && it->is_number() && it->get<double>() > limit;
}

// An item with its subject and factor printed once.
struct Row {
  // Borrowed from the list given to Rows, not owned.
  const OJson* item;
  std::string subject;
  std::string factor;
  // Tells an item without a factor from one whose factor is the empty text, since `factor` is ""
  // in both cases.
  bool has_factor;
};

// Entries that are not objects are dropped. An item without "Subject" keeps its row with "" as
// subject, so all such items together count as one subject.
std::vector<Row> Rows(const OJson& items) {
  std::vector<Row> rows;
  if (!items.is_array()) return rows;
  rows.reserve(items.size());
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    rows.push_back({&item, Printed(item, "Subject"), Printed(item, "Factor"), item.contains("Factor")});
  }
  return rows;
}

// The first item for each distinct subject, in list order.
template <class Keep>
std::vector<const Row*> FirstPerSubject(const std::vector<Row>& rows, Keep keep) {
  // The views point into the subjects of `rows`, which stay unchanged while this set lives.
  std::unordered_set<std::string_view> seen;
  std::vector<const Row*> out;
  for (const auto& row : rows) {
    // The condition is tested before the subject is marked as seen, so a rejected item does not
    // use up its subject. A subject with correlations 0.3 and 0.9 is therefore found by the low
    // and by the high query.
    if (keep(row) && seen.insert(row.subject).second) out.push_back(&row);
  }
  return out;
}

// The value of the last item that has the field: numbers "%.2f", texts as
// they are.
std::string LastField(const std::vector<const Row*>& rows, const char* key) {
  // Goes backwards and passes over missing and null fields, so an earlier row fills the gap.
  // GroupItems hands in one row per subject, so repeats of a subject supply no value.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const OJson& item = *(*it)->item;
    auto f = item.find(key);
    if (f == item.end() || f->is_null()) continue;
    if (f->is_number()) return Fixed2(f->get<double>());
    if (f->is_string()) return f->get<std::string>();
    return algoutils::DumpJson(*f);
  }
  return "";
}

std::set<std::string> Factors(const std::vector<Row>& rows) {
  std::set<std::string> factors;
  for (const auto& row : rows) {
    if (row.has_factor) factors.insert(row.factor);
  }
  return factors;
}

// Scans all rows once per factor. Three items of one factor with subjects A, B, A give the count
// "2" and the subjects text "A,B" inside quotes.
FactorGroups GroupItems(const std::vector<Row>& rows) {
  FactorGroups groups;
  for (const auto& factor : Factors(rows)) {
    auto members = FirstPerSubject(rows, [&](const Row& r) { return r.has_factor && r.factor == factor; });
    std::string subjects;
    for (const auto* m : members) {
      if (!subjects.empty()) subjects += ',';
      subjects += m->subject;
    }
    // The order of these texts has to match FactorGroupColumn, whose values index the row.
    groups[factor] = {std::to_string(members.size()),
                      LastField(members, "Valuex"),
                      LastField(members, "Valuey"),
                      "\"" + subjects + "\"",
                      "\"" + factor + "\"",
                      LastField(members, "Latitude"),
                      LastField(members, "Longitude"),
                      LastField(members, "Datetime"),
                      LastField(members, "Extendedinfo"),
                      LastField(members, "Correlation"),
                      LastField(members, "Topicid"),
                      LastField(members, "Location")};
  }
  return groups;
}

template <class Keep>
int64_t DistinctSubjects(const std::vector<Row>& rows, Keep keep) {
  return static_cast<int64_t>(FirstPerSubject(rows, keep).size());
}

}  // namespace

std::string WithoutQuotes(const std::string& text) {
  // The length test keeps a lone quote as it is, where front and back are the same character.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

OJson LoadItems(std::string_view text) {
  auto parsed = algoutils::ParseJson(text);
  if (!parsed.ok() || !parsed->is_array()) return OJson::array();
  return std::move(*parsed);
}

FactorGroups Countgrouping(std::string_view items) {
  const OJson list = LoadItems(items);
  return GroupItems(Rows(list));
}

ClusterSummary Dodataquery(std::string_view items, int64_t minimumsubjects) {
  return DodataqueryList(LoadItems(items), minimumsubjects);
}

ClusterSummary DodataqueryList(const OJson& items, int64_t minimumsubjects) {
  const auto rows = Rows(items);
  const int64_t subjects = DistinctSubjects(rows, [](const Row&) { return true; });
  const size_t factors = Factors(rows).size();
  const auto high_rows = FirstPerSubject(rows, [](const Row& r) { return CorrelationAbove(*r.item, 0.8); });
  const int64_t low = DistinctSubjects(rows, [](const Row& r) { return CorrelationBelow(*r.item, 0.5); });
  const auto high = static_cast<int64_t>(high_rows.size());

  ClusterSummary out;
  // Returns before anything is filled in, so a caller sees zero totals and empty maps.
  if (subjects < minimumsubjects) {
    log::Warn("Dodataquery Total subjects less than minimum subjects: Total subjects: " +
              std::to_string(subjects) + ", Minimum subjects: " + std::to_string(minimumsubjects));
    return out;
  }
  out.total_subjects = subjects;
  // Subjects can be 0 here only when the minimum is 0 or less; 0.0 / 0.0 is then NaN, which Fixed2
  // prints as "NaN".
  out.high_share = static_cast<double>(high) / static_cast<double>(subjects);
  out.groups = GroupItems(rows);
  // at() throws on a missing key, but these rows were kept because their "Correlation" is a
  // number.
  for (const auto* row : high_rows) {
    out.summary["Subject=" + row->subject] = {
        "Factor=" + row->factor, "Subject=" + row->subject,
        "Correlation=" + Fixed2(row->item->at("Correlation").get<double>()),
        "Extendedinfo=" + Printed(*row->item, "Extendedinfo")};
  }
  // Cannot collide with a subject's key, as those begin with "Subject=".
  out.summary["summary"] = {
      "\"Total Subjects: " + std::to_string(subjects) + "\"",
      "\"Total Factors: " + std::to_string(factors) + "\"",
      "\"Number of Subjects With Low Correlations (< 50%): " + std::to_string(low) + "\"",
      "\"Number of Subjects With Very High Correlations (> 80%): " + std::to_string(high) + "\"",
      "\"Percentage of High Correlation Subjects: " + Fixed2(out.high_share) + "\""};
  return out;
}

}  // namespace zento::analytics
