#pragma once
// Similarity of texts, of value samples and of positions.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace algoutils {

// 1 - edit distance / length of the longer text, counted in characters
// (UTF-8 code points); two empty texts give 1.
double TextSimilarity(std::string_view a, std::string_view b);

// Pairs each first-list text with the first unused second-list text more
// than 0.95 similar; the map holds the matched texts (blanks as "-").
std::map<std::string, double> Nlpcorr(const std::vector<std::string>& first,
                                      const std::vector<std::string>& second);

// Two-sample Kolmogorov-Smirnov asymptotic p-value. Sorts both lists in
// place (NaN first) and leaves NaN out. A list without numbers gives 1
// (no difference can be shown).
double KSTest(std::vector<double>& first, std::vector<double>& second);

// Distinct values in order of first occurrence.
std::vector<double> Uniquefloatslice(const std::vector<double>& values);

// Great-circle distance in kilometres between [lat, lon] positions in
// degrees; -999 when a position has fewer than two distinct values. The
// unit is not read.
double Geodiff(const std::vector<double>& first, const std::vector<double>& second,
               std::string_view unit);

}  // namespace algoutils
