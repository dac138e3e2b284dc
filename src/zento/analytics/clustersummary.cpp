#include "zento/analytics/clustersummary.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "algoutils/json.h"
#include "algoutils/logline.h"

namespace zento::analytics {
namespace {

using algoutils::OJson;
namespace log = algoutils::log;

std::vector<OJson> LoadItems(std::string_view text) {
  auto parsed = algoutils::ParseJson(text);
  std::vector<OJson> items;
  if (!parsed.ok() || !parsed->is_array()) return items;
  for (auto& item : *parsed) {
    if (item.is_object()) items.push_back(std::move(item));
  }
  return items;
}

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
bool CorrelationAbove(const OJson& item, double limit) {
  auto it = item.find("Correlation");
  return it != item.end() && it->is_number() && it->get<double>() > limit;
}

// The first item for each distinct subject, in list order.
template <class Keep>
std::vector<const OJson*> FirstPerSubject(const std::vector<OJson>& items, Keep keep) {
  std::set<std::string> seen;
  std::vector<const OJson*> out;
  for (const auto& item : items) {
    if (!keep(item)) continue;
    if (seen.insert(Printed(item, "Subject")).second) out.push_back(&item);
  }
  return out;
}

// The value of the last item that has the field: numbers "%.2f", texts as
// they are.
std::string LastField(const std::vector<const OJson*>& items, const char* key) {
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    auto f = (*it)->find(key);
    if (f == (*it)->end() || f->is_null()) continue;
    if (f->is_number()) return Fixed2(f->get<double>());
    if (f->is_string()) return f->get<std::string>();
    return algoutils::DumpJson(*f);
  }
  return "";
}

FactorGroups GroupItems(const std::vector<OJson>& items) {
  std::set<std::string> factors;
  for (const auto& item : items) {
    if (item.contains("Factor")) factors.insert(Printed(item, "Factor"));
  }
  FactorGroups groups;
  for (const auto& factor : factors) {
    auto members = FirstPerSubject(items, [&](const OJson& item) {
      return item.contains("Factor") && Printed(item, "Factor") == factor;
    });
    std::string subjects;
    for (const auto* m : members) subjects += (subjects.empty() ? "" : ",") + Printed(*m, "Subject");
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
int64_t DistinctSubjects(const std::vector<OJson>& items, Keep keep) {
  return static_cast<int64_t>(FirstPerSubject(items, keep).size());
}

}  // namespace

std::string WithoutQuotes(const std::string& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

FactorGroups Countgrouping(std::string_view items) { return GroupItems(LoadItems(items)); }

ClusterSummary Dodataquery(std::string_view text, int64_t minimumsubjects) {
  const auto items = LoadItems(text);
  const auto all = [](const OJson&) { return true; };
  const int64_t subjects = DistinctSubjects(items, all);
  std::set<std::string> factors;
  for (const auto& item : items) {
    if (item.contains("Factor")) factors.insert(Printed(item, "Factor"));
  }
  const int64_t low = DistinctSubjects(items, [](const OJson& i) { return CorrelationBelow(i, 0.5); });
  const int64_t high =
      DistinctSubjects(items, [](const OJson& i) { return CorrelationAbove(i, 0.8); });

  ClusterSummary out;
  if (subjects < minimumsubjects) {
    log::Warn("Dodataquery Total subjects less than minimum subjects: Total subjects: " +
              std::to_string(subjects) + ", Minimum subjects: " + std::to_string(minimumsubjects));
    return out;
  }
  out.total_subjects = subjects;
  out.high_share = static_cast<double>(high) / static_cast<double>(subjects);
  out.groups = GroupItems(items);
  for (const auto* item :
       FirstPerSubject(items, [](const OJson& i) { return CorrelationAbove(i, 0.8); })) {
    const std::string subject = Printed(*item, "Subject");
    out.summary["Subject=" + subject] = {
        "Factor=" + Printed(*item, "Factor"), "Subject=" + subject,
        "Correlation=" + Fixed2(item->at("Correlation").get<double>()),
        "Extendedinfo=" + Printed(*item, "Extendedinfo")};
  }
  out.summary["summary"] = {
      "\"Total Subjects: " + std::to_string(subjects) + "\"",
      "\"Total Factors: " + std::to_string(factors.size()) + "\"",
      "\"Number of Subjects With Low Correlations (< 50%): " + std::to_string(low) + "\"",
      "\"Number of Subjects With Very High Correlations (> 80%): " + std::to_string(high) + "\"",
      "\"Percentage of High Correlation Subjects: " + Fixed2(out.high_share) + "\""};
  return out;
}

}  // namespace zento::analytics
