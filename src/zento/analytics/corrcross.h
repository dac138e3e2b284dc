#pragma once
// Names of correlated series, their raw data items, cross-correlations of
// kept pairs and the ordering of correlation result entries.
//
// A correlation result entry is a text of ":"-separated pieces: name one,
// name two, "r=" or "p=" with the value printed "%.3f", then for Spearman
// ":p=" and the p-value, for text entries ":k=" and the matched text.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algoutils/json.h"
#include "zento/analytics/corrstats.h"

namespace zento::analytics {

// Product lists of kept numeric pairs, under type label + "_" + entry.
using ProductMap = std::map<std::string, std::vector<double>>;
// Text unions of text pairs, under "name1:name2".
using TextUnionMap = std::map<std::string, std::vector<std::string>>;

// "%.3f"
std::string Fixed3(double value);

// The two names of a pair. When both identifiers hold "~", each name is the
// pieces at the positions (out-of-range and negative ones skipped) joined by
// "-", then "_" and its preprocessing type when that is not empty; a name
// that took no piece stays empty. Otherwise the identifiers unchanged.
std::pair<std::string, std::string> getidentifier(const std::string& identifier,
                                                  const std::string& identifier2,
                                                  const std::vector<int64_t>& positions,
                                                  const std::string& preprocesstype1,
                                                  const std::string& preprocesstype2);

// {"Var1":name,"Data1":[values],"Var2":name,"Data2":[values]}, names
// without ":", numbers rounded to three decimals.
algoutils::OJson formatcorrdata(const std::string& name1, const std::string& name2,
                                const std::vector<double>& values1,
                                const std::vector<double>& values2);
algoutils::OJson formatcorrdatanlp(const std::string& name1, const std::string& name2,
                                   const std::vector<std::string>& values1,
                                   const std::vector<std::string>& values2);

// Cross-correlations of the product lists of one type ("Pearson", "Spearman"
// or "Kendall"): each unordered pair of that type's keys whose two pairs share
// no series name, kept by the same threshold rules as direct pairs. Entries
// "A_B:C_D:r=%.3f" (Spearman adds ":p=%.3f"), in key order.
std::vector<std::string> docrosscorr(std::string_view label, const ProductMap& products,
                                     const Thresholds& thresholds);

// Text cross-correlations: pairs of text pairs whose names do not occur in
// each other's key, compared with Nlpcorr; the texts above the correlation
// threshold (any, when it is 0) make one entry
// "key1:key2_texts:r=average:k=texts" (":" in the keys written "_").
std::vector<std::string> docrosscorrnlp(const TextUnionMap& unions, const Thresholds& thresholds);

struct TopCorrs {
  std::vector<std::string> top;     // the first N of sorted
  std::vector<std::string> sorted;  // every distinct entry, best first
};
// Orders the entries of a type ("ks" by ascending p-value; "nlp", "pearson",
// "spearman", "kendall" by descending absolute value; equal values in text
// order). Entries with fewer than three pieces, two equal names or no "=" in
// the third piece are dropped; repeats count once. Another type gives nothing.
TopCorrs gettopcorrs(const std::vector<std::string>& entries, std::string_view type, int64_t n);

}  // namespace zento::analytics
