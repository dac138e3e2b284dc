#pragma once
// The entities whose searches are unlike those of every other entity.
#include <string>
#include <vector>

#include "algoutils/json.h"

namespace zento::textsearch {

// One entity's row of the similarity tables (search, searchunix, searchident).
struct SimilarityRow {
  std::string uid;
  std::vector<std::string> searches;
  std::vector<double> unixtimes;
  std::string identifier;
};

// An entity's score: for every other entity B and every search a of its own,
// the best Levenshtein similarity of a with a search of B, averaged. Absent
// (negative) with no other entity or no search.
std::vector<double> SimilarityScores(const std::vector<SimilarityRow>& rows);

// The search anomaly items of the entities scoring below threshold / 100,
// lowest score first (ties in table order):
// {"UID","Datetime","WindowStartTime","WindowEndTime","WindowStartUnixtime",
//  "WindowEndUnixtime","Identifier","Search":[...],"Simvalue","Simthreshold"}.
std::vector<algoutils::OJson> checkanomalyvalues(const std::vector<SimilarityRow>& rows,
                                                 int anomalythreshold);

// A search as a text of its own: a search stored in double quotes gives its content.
std::string SearchContent(const std::string& search);

}  // namespace zento::textsearch
