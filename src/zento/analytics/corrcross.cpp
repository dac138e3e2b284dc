/*
 * Works on pairs of correlated series: it derives their names, packs their values as JSON,
 * correlates kept pairs with each other and ranks the resulting entries. Both cross-correlation
 * functions hand a per-pair function to one shared loop, which spreads the work over workers and
 * still returns the entries in key order. The ranking reads its score back out of the entry text,
 * so the order of the pieces between ":" binds the code that writes entries and gettopcorrs alike.
 * Nothing is stored between calls.
 */
#include "zento/analytics/corrcross.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "algoutils/excerpt.h"
#include "algoutils/fanout.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/similarity.h"
#include "algoutils/sorting.h"
#include "algoutils/textsplit.h"

namespace zento::analytics {
namespace {

using algoutils::OJson;
namespace log = algoutils::log;

std::string Without(std::string text, char c) {
  std::erase(text, c);
  return text;
}

OJson RoundedNumbers(const std::vector<double>& values) {
  OJson out = OJson::array();
  for (double v : values) {
    // Rounds by printing and reading back: 0.12349 becomes "0.123" and then 0.123. A text that
    // cannot be read becomes null, so the other values keep their positions.
    auto rounded = algoutils::ReadFloat(Fixed3(v));
    out.push_back(rounded ? algoutils::JsonNumber(*rounded) : OJson(nullptr));
  }
  return out;
}

struct PairNames {
  std::string first, second;
};

// "Pearson_A:B:r=0.912" names the pair A, B.
PairNames NamesOfProductKey(const std::string& key) {
  auto pieces = algoutils::SplitText(key, ':');
  std::string_view head = pieces[0];
  size_t underscore = head.find('_');
  PairNames names;
  // Cuts at the first underscore only, which ends the type label; "Pearson_a_b:c" gives the names
  // "a_b" and "c".
  names.first = std::string(underscore == std::string_view::npos ? head : head.substr(underscore + 1));
  if (pieces.size() > 1) names.second = std::string(pieces[1]);
  return names;
}

// Compares whole names. Two keys that lack a second name both have "" there and so count as
// sharing one.
bool ShareAName(const PairNames& a, const PairNames& b) {
  return a.first == b.first || a.first == b.second || a.second == b.first || a.second == b.second;
}

// Runs pair(i, j) for every i < j of `count` items, the outer items spread
// over the fan-out workers, and returns the entries in (i, j) order.
template <class PairFn>
std::vector<std::string> EntriesOfPairs(size_t count, PairFn pair) {
  // One list per outer index, created up front: each worker call appends only to its own list, so
  // no lock is needed, and joining the lists by index restores the order. The pair function runs
  // concurrently and must not change shared state.
  std::vector<std::vector<std::string>> per_outer(count);
  algoutils::ParallelFor(count, algoutils::DefaultFanoutWorkers(), [&](size_t i) {
    for (size_t j = i + 1; j < count; ++j) {
      std::string entry = pair(i, j);
      // An empty text is how the pair function drops a pair.
      if (!entry.empty()) per_outer[i].push_back(std::move(entry));
    }
  });
  std::vector<std::string> entries;
  for (auto& list : per_outer) {
    for (auto& e : list) entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace

std::string Fixed3(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return buf;
}

std::pair<std::string, std::string> getidentifier(const std::string& identifier,
                                                  const std::string& identifier2,
                                                  const std::vector<int64_t>& positions,
                                                  const std::string& preprocesstype1,
                                                  const std::string& preprocesstype2) {
  log::Verbose("getidentifier IDentifier=" + algoutils::Excerpt(identifier) +
               ", Identifier2=" + algoutils::Excerpt(identifier2));
  // Without positions no piece would be taken and both names would come out
  // empty, losing the pair: the whole identifiers name it.
  if (positions.empty() || identifier.empty() || identifier2.empty() ||
      identifier.find('~') == std::string::npos || identifier2.find('~') == std::string::npos) {
    return {identifier, identifier2};
  }
  // With "a~b~c" and "d~e~f", positions {0, 2} and the types "avg" and "", the names become
  // "a-c_avg" and "d-f".
  auto pieces1 = algoutils::SplitText(identifier, '~');
  auto pieces2 = algoutils::SplitText(identifier2, '~');
  std::string name1, name2;
  for (int64_t p : positions) {
    // A position has to exist in both identifiers, so both names are built from the same
    // positions.
    if (p < 0 || static_cast<size_t>(p) >= pieces1.size() || static_cast<size_t>(p) >= pieces2.size()) {
      continue;
    }
    name1.append(pieces1[static_cast<size_t>(p)]).append("-");
    name2.append(pieces2[static_cast<size_t>(p)]).append("-");
  }
  auto finish = [](std::string& name, const std::string& type) {
    // Must come before pop_back, which is undefined on an empty string; it also keeps a name that
    // took no piece from becoming just "_type".
    if (name.empty()) return;
    name.pop_back();
    if (!type.empty()) name += "_" + type;
  };
  finish(name1, preprocesstype1);
  finish(name2, preprocesstype2);
  return {name1, name2};
}

// The two value lists are rounded independently and may differ in length; nothing here aligns
// them.
OJson formatcorrdata(const std::string& name1, const std::string& name2,
                     const std::vector<double>& values1, const std::vector<double>& values2) {
  OJson item = OJson::object();
  item["Var1"] = Without(name1, ':');
  item["Data1"] = RoundedNumbers(values1);
  item["Var2"] = Without(name2, ':');
  item["Data2"] = RoundedNumbers(values2);
  return item;
}

OJson formatcorrdatanlp(const std::string& name1, const std::string& name2,
                        const std::vector<std::string>& values1,
                        const std::vector<std::string>& values2) {
  OJson item = OJson::object();
  item["Var1"] = Without(name1, ':');
  item["Data1"] = values1;
  item["Var2"] = Without(name2, ':');
  item["Data2"] = values2;
  return item;
}

std::vector<std::string> docrosscorr(std::string_view label, const ProductMap& products,
                                     const Thresholds& thresholds) {
  log::Info("docrosscorr");
  // The match is case-sensitive: these labels are capitalised as in the product keys, while
  // gettopcorrs takes its types in lower case.
  if (label != "Pearson" && label != "Spearman" && label != "Kendall") return {};
  const std::string prefix = std::string(label) + "_";
  std::vector<const ProductMap::value_type*> candidates;
  std::vector<PairNames> names;
  for (const auto& kv : products) {
    if (!kv.first.starts_with(prefix)) continue;
    // Points at the map's own nodes, so `products` must stay unchanged during the run. `names`
    // grows in step with it and shares its index.
    candidates.push_back(&kv);
    names.push_back(NamesOfProductKey(kv.first));
  }
  return EntriesOfPairs(candidates.size(), [&](size_t i, size_t j) -> std::string {
    if (ShareAName(names[i], names[j])) return {};
    const auto& a = candidates[i]->second;
    const auto& b = candidates[j]->second;
    // Lists of unequal length are compared over their common start: with 5 and 3 values, the first
    // 3 of each.
    const size_t n = std::min(a.size(), b.size());
    std::span<const double> x(a.data(), n), y(b.data(), n);
    std::string tail;
    if (label == "Spearman") {
      SpearmanResult s = Spearman(x, y);
      // Only Spearman yields a p-value here, so only it is also held to the p-value threshold.
      if (!PassesCorr(s.rho, thresholds) || !PassesPvalue(s.p, thresholds)) return {};
      tail = ":r=" + Fixed3(s.rho) + ":p=" + Fixed3(s.p);
    } else {
      double r = label == "Pearson" ? PearsonR(x, y) : KendallTau(x, y);
      if (!PassesCorr(r, thresholds)) return {};
      tail = ":r=" + Fixed3(r);
    }
    // The keys "Pearson_A:B:r=0.912" and "Pearson_C:D:r=0.850" give an entry that begins
    // "A_B:C_D:r=", with the new coefficient after it.
    return names[i].first + "_" + names[i].second + ":" + names[j].first + "_" + names[j].second +
           tail;
  });
}

std::vector<std::string> docrosscorrnlp(const TextUnionMap& unions, const Thresholds& thresholds) {
  log::Info("docrosscorrnlp");
  std::vector<const TextUnionMap::value_type*> keys;
  for (const auto& kv : unions) keys.push_back(&kv);
  return EntriesOfPairs(keys.size(), [&](size_t i, size_t j) -> std::string {
    const std::string& k1 = keys[i]->first;
    const std::string& k2 = keys[j]->first;
    auto n1 = algoutils::SplitText(k1, ':');
    auto n2 = algoutils::SplitText(k2, ':');
    // This is a substring test on the whole key, wider than ShareAName: the name "cat" also rules
    // out the key "cats:dog". Keys that do not split into exactly two names skip the test.
    if (n1.size() == 2 && n2.size() == 2) {
      for (std::string_view name : n1) {
        if (k2.find(name) != std::string::npos) return {};
      }
      for (std::string_view name : n2) {
        if (k1.find(name) != std::string::npos) return {};
      }
    }
    auto matched = algoutils::Nlpcorr(keys[i]->second, keys[j]->second);
    if (matched.empty()) return {};
    std::string texts;
    double sum = 0;
    for (const auto& [text, similarity] : matched) {
      // Added before the threshold test, so the average covers all matches: with similarities 0.9
      // and 0.5 and only the first passing, the entry lists one text but has r=0.700.
      sum += similarity;
      if (!PassesCorr(similarity, thresholds)) continue;
      if (!texts.empty()) texts += "-";
      texts += algoutils::ReplaceChar(text, ':', ';');
    }
    if (texts.empty()) return {};
    const double average = sum / static_cast<double>(matched.size());
    // Any ":" inside keys and texts is replaced, so the entry splits into exactly four pieces and
    // "r=" stays the third, where gettopcorrs looks for it.
    return algoutils::ReplaceChar(k1, ':', '_') + ":" + algoutils::ReplaceChar(k2, ':', '_') + "_" + texts +
           ":r=" + Fixed3(average) + ":k=" + texts;
  });
}

TopCorrs gettopcorrs(const std::vector<std::string>& entries, std::string_view type, int64_t n) {
  log::Info("gettopcorrs");
  int order = 0;
  if (type == "ks") {
    order = 0;
  } else if (type == "nlp" || type == "pearson" || type == "spearman" || type == "kendall") {
    order = 1;
  } else {
    return {};
  }
  // Keyed by the whole entry text, which is what merges repeats.
  std::map<std::string, double> scores;
  for (const auto& entry : entries) {
    auto pieces = algoutils::SplitText(entry, ':');
    if (pieces.size() < 3 || pieces[0] == pieces[1]) continue;
    size_t eq = pieces[2].find('=');
    if (eq == std::string_view::npos) continue;
    // "A:B:r=-0.912" scores -0.912. For Spearman this is the coefficient, not the p-value in the
    // fourth piece. A number that cannot be read scores 0 and the entry stays.
    scores[entry] = algoutils::ReadFloat(pieces[2].substr(eq + 1)).value_or(0);
  }
  TopCorrs out;
  out.sorted = algoutils::SortMap(scores, order);
  // The sign is tested before the cast, since a negative n would turn into a huge size. With n of
  // 0 or less `top` is empty, while `sorted` is still complete.
  const size_t top = n <= 0 ? 0 : std::min(out.sorted.size(), static_cast<size_t>(n));
  out.top.assign(out.sorted.begin(), out.sorted.begin() + static_cast<std::ptrdiff_t>(top));
  return out;
}

}  // namespace zento::analytics
