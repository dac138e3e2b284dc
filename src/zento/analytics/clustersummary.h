#pragma once
// What a person reads of a clustering run: totals of subjects and factors,
// the subjects with very high correlations, and per factor how many distinct
// subjects share it. Computed from the cluster data items text "[item,...]".
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/json.h"

namespace zento::analytics {

// Factor group row, twelve texts: subject count, "Valuex", "Valuey", the
// quoted subjects joined by ",", the quoted factor, "Latitude", "Longitude",
// "Datetime", "Extendedinfo", "Correlation", "Topicid", "Location".
using FactorGroupRow = std::vector<std::string>;
using FactorGroups = std::map<std::string, FactorGroupRow>;  // by factor
// "summary" -> five quoted texts; "Subject=" + s -> the four texts of a
// subject with a very high correlation.
using SummaryMap = std::map<std::string, std::vector<std::string>>;

enum FactorGroupColumn {
  kGroupCount = 0, kGroupValuex, kGroupValuey, kGroupSubjects, kGroupFactor, kGroupLatitude,
  kGroupLongitude, kGroupDatetime, kGroupExtendedinfo, kGroupCorrelation, kGroupTopicid,
  kGroupLocation
};

// The text inside a pair of double quotes (the quoted row texts).
std::string WithoutQuotes(const std::string& text);

// One row per distinct factor. A text that is not a JSON list gives none.
FactorGroups Countgrouping(std::string_view items);

struct ClusterSummary {
  SummaryMap summary;
  double high_share = 0;  // subjects above 0.8 divided by all subjects
  FactorGroups groups;
  int64_t total_subjects = 0;
};
// With fewer distinct subjects than `minimumsubjects` everything is empty.
ClusterSummary Dodataquery(std::string_view items, int64_t minimumsubjects);
// The same over the parsed list, for a caller that holds it already.
ClusterSummary DodataqueryList(const algoutils::OJson& items, int64_t minimumsubjects);

}  // namespace zento::analytics
