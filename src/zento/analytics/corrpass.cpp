/*
 * Correlates the pairs of a series map for one type and gathers the kept ones into a Corrinfo.
 * RunCorrelationPass spreads the pairs over workers, where NumericPair or TextPair turns each into
 * a PairOutcome without touching shared state; a single-threaded join then fills the result and
 * the caller's CrossInputs. That join takes no lock, so passes sharing one CrossInputs must run
 * one after the other.
 */
#include "zento/analytics/corrpass.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_set>

#include "algoutils/fanout.h"
#include "algoutils/similarity.h"

namespace zento::analytics {
namespace {

using algoutils::OJson;

// Texts without repeats, the first occurrence kept in place.
std::vector<std::string> Uniquestrslice(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& t : texts) {
    if (seen.insert(t).second) out.push_back(t);
  }
  return out;
}

std::vector<double> Multiplyvecs(std::span<const double> a, std::span<const double> b) {
  std::vector<double> out(std::min(a.size(), b.size()));
  for (size_t i = 0; i < out.size(); ++i) out[i] = a[i] * b[i];
  return out;
}

std::vector<std::string> Multiplyvecsnlp(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  // The texts of a come first, then those b adds: {x, y} and {y, z} give {x, y, z}. Repeats within
  // one list go too.
  std::vector<std::string> both = a;
  both.insert(both.end(), b.begin(), b.end());
  return Uniquestrslice(both);
}

// A series name as an entry piece: apostrophes dropped, and ":" (the entry's
// own separator) written ";" so that the entry keeps its pieces.
std::string PieceOf(std::string name) {
  std::erase(name, '\'');
  std::replace(name.begin(), name.end(), ':', ';');
  return name;
}

// A p-value of 0 is printed and compared as 0.001.
double Floored(double p) { return p == 0 ? 0.001 : p; }

// What one pair leaves behind.
struct PairOutcome {
  std::vector<std::string> entries;
  std::vector<std::string> labels;
  std::optional<OJson> raw;
  std::string cross_key;
  std::vector<double> products;
  std::vector<std::string> union_texts;
};

using SeriesRef = const SeriesMap::value_type*;

PairOutcome NumericPair(SeriesRef outer, SeriesRef inner, std::string_view label,
                        const PassRequest& request) {
  PairOutcome out;
  const Tinfo& a = outer->second;
  const Tinfo& b = inner->second;
  const size_t n = std::min(a.Floatarr.size(), b.Floatarr.size());
  // Only the first n values of both series are compared: lengths 8 and 6 give n = 6, and the last
  // two values of the longer one are ignored. The test for 0 matters when the configured minimum
  // is 0 or less, since no statistic should see empty series.
  if (static_cast<int64_t>(n) < request.mincorrvectorlen || n == 0) return out;
  auto [name1, name2] = getidentifier(PieceOf(a.Identifier2), PieceOf(b.Identifier2), request.positions,
                                      a.Preprocesstype2, b.Preprocesstype2);
  // getidentifier also receives the Preprocesstype2 values, which were not cleaned, so its results
  // are cleaned again before they become entry pieces.
  name1 = PieceOf(std::move(name1));
  name2 = PieceOf(std::move(name2));
  const std::span<const double> x(a.Floatarr.data(), n), y(b.Floatarr.data(), n);
  const Thresholds& t = request.thresholds;
  const std::string names = name1 + ":" + name2;
  std::string entry;
  if (label == kKS) {
    // The test sorts what it is given; the series stay in read order.
    std::vector<double> cx(x.begin(), x.end()), cy(y.begin(), y.end());
    // Floored before the threshold test, so a p-value of 0 is judged as 0.001 and the printed
    // value is the one that was compared.
    const double p = Floored(algoutils::KSTest(cx, cy));
    if (PassesPvalue(p, t)) entry = names + ":p=" + Fixed3(p);
  } else if (label == kSpearman) {
    const SpearmanResult s = Spearman(x, y);
    const double p = Floored(s.p);
    if (PassesCorr(s.rho, t) && PassesPvalue(p, t)) {
      entry = names + ":r=" + Fixed3(s.rho) + ":p=" + Fixed3(p);
    }
  } else {
    const double r = label == kPearson ? PearsonR(x, y) : KendallTau(x, y);
    if (PassesCorr(r, t)) entry = names + ":r=" + Fixed3(r);
  }
  if (entry.empty()) return out;
  out.labels.push_back(outer->first + "=" + name1);
  if (request.rawdataoutput) {
    out.raw = formatcorrdata(name1, name2, {x.begin(), x.end()}, {y.begin(), y.end()});
  }
  if (request.crosscorrelations && label != kKS) {
    // The label keeps the products of different types apart in the one shared map, as in
    // "Pearson_a:b:r=0.912". The key has to be built before the entry is moved out below; an empty
    // key tells the join that there is nothing to keep.
    out.cross_key = std::string(label) + "_" + entry;
    out.products = Multiplyvecs(x, y);
  }
  out.entries.push_back(std::move(entry));
  return out;
}

PairOutcome TextPair(SeriesRef outer, SeriesRef inner, const PassRequest& request) {
  PairOutcome out;
  const Tinfo& a = outer->second;
  const Tinfo& b = inner->second;
  const std::string name1 = PieceOf(a.Identifier2), name2 = PieceOf(b.Identifier2);
  // Unlike a numeric pair, a text pair leaves its union even when it yields no entry.
  if (request.crosscorrelations) {
    out.cross_key = name1 + ":" + name2;
    out.union_texts = Multiplyvecsnlp(a.Floatarrstr, b.Floatarrstr);
  }
  for (const auto& [text, similarity] : algoutils::Nlpcorr(a.Floatarrstr, b.Floatarrstr)) {
    out.labels.push_back(text);
    if (!std::isfinite(similarity)) continue;
    const std::string piece = PieceOf(text);
    // For names "a" and "b" and the text "hot" the entry reads "a:b_hot:r=<similarity>:k=hot".
    // That makes four pieces, which SingleCorrelationMessage accepts, and the last "_" of the
    // second piece sets off the text.
    out.entries.push_back(name1 + ":" + name2 + "_" + piece + ":r=" + Fixed3(similarity) + ":k=" + piece);
  }
  if (!out.entries.empty() && request.rawdataoutput) {
    out.raw = formatcorrdatanlp(name1, name2, a.Floatarrstr, b.Floatarrstr);
  }
  return out;
}

}  // namespace

std::string_view LabelOfType(std::string_view type_name) {
  if (type_name == "kendall") return kKendall;
  if (type_name == "pearson") return kPearson;
  if (type_name == "spearman") return kSpearman;
  if (type_name == "ks") return kKS;
  return {};
}

std::optional<Corrinfo> RunCorrelationPass(const SeriesMap& series, std::string_view type_name,
                                           const PassRequest& request, CrossInputs& cross) {
  const std::string_view label = request.nlp ? std::string_view(kNLP) : LabelOfType(type_name);
  if (label.empty() || series.empty()) return std::nullopt;
  std::vector<SeriesRef> refs;
  // The pointers refer to the map's own elements, so the map must stay unchanged until the join is
  // done.
  for (const auto& kv : series) refs.push_back(&kv);

  // Pairs of one outer series per item; the outcomes are joined in walk
  // order afterwards, so the result does not depend on the workers.
  std::vector<std::vector<PairOutcome>> outcomes(refs.size());
  // Item i writes only to outcomes[i], so the workers need no lock. Starting j at i + 1 visits a
  // pair once: four series give items of 3, 2, 1 and 0 pairs, six in all.
  algoutils::ParallelFor(refs.size(), algoutils::DefaultFanoutWorkers(), [&](size_t i) {
    for (size_t j = i + 1; j < refs.size(); ++j) {
      outcomes[i].push_back(request.nlp ? TextPair(refs[i], refs[j], request)
                                        : NumericPair(refs[i], refs[j], label, request));
    }
  });

  Corrinfo info;
  std::vector<std::string> labels;
  for (auto& list : outcomes) {
    for (auto& o : list) {
      for (auto& e : o.entries) info.Maincorrvals.push_back(std::move(e));
      for (auto& l : o.labels) labels.push_back(std::move(l));
      if (o.raw) info.Rawdata.push_back(std::move(*o.raw));
      if (o.cross_key.empty()) continue;
      if (request.nlp) {
        cross.unions[o.cross_key] = std::move(o.union_texts);
      } else {
        cross.products[o.cross_key] = std::move(o.products);
      }
    }
  }
  // Tested after the join, so text unions reach the caller even when the pass itself returns
  // nothing.
  if (info.Maincorrvals.empty()) return std::nullopt;

  // The window, identifier and topic id of the result are those of the last series in key order.
  // The early return on an empty map makes rbegin() valid here.
  const Tinfo& last = series.rbegin()->second;
  info.Topicnames = Uniquestrslice(labels);
  info.Identifier = last.Identifierarr;
  info.WindowStartTime = last.WindowStartTime;
  info.WindowEndTime = last.WindowEndTime;
  info.WindowStartUnixtime = last.WindowStartUnixtime;
  info.WindowEndUnixtime = last.WindowEndUnixtime;
  info.thresholds = request.thresholds;
  info.Identifierposition = request.identifierextractpos;
  info.Correlationtype = std::string(label);
  info.Topicid = last.Topicid;
  info.Matrixsize = std::to_string(info.Topicnames.size()) + " by " + std::to_string(info.Topicnames.size());
  if (request.nlp) info.NLPCorrelationtype = "Text Correlation and Cross-Correlations";
  return info;
}

}  // namespace zento::analytics
