/*
 * Scores how closely each entity's searches resemble those of the other entities, and turns the
 * low scorers into JSON items. checkanomalyvalues takes its scores from SimilarityScores, drops
 * the negative ones, sorts the rest upwards and stops at the threshold. Scores are matched to rows
 * by index, so the row order must not change in between.
 */
#include "zento/textsearch/searchsimilarity.h"

#include <algorithm>
#include <cmath>

#include "algoutils/clock.h"
#include "algoutils/logline.h"
#include "algoutils/similarity.h"
#include "algoutils/timehelpers.h"

namespace zento::textsearch {

std::string SearchContent(const std::string& search) {
  // The size check keeps a lone quote character as it is; without it the substr length would wrap
  // around.
  if (search.size() >= 2 && search.front() == '"' && search.back() == '"') {
    return search.substr(1, search.size() - 2);
  }
  return search;
}

std::vector<double> SimilarityScores(const std::vector<SimilarityRow>& rows) {
  std::vector<double> totals(rows.size(), 0);
  std::vector<size_t> counts(rows.size(), 0);
  // The similarity is symmetric: each pair of entities is compared once and
  // gives both their best matches.
  std::vector<double> best_a, best_b;
  for (size_t a = 0; a < rows.size(); ++a) {
    const auto& sa = rows[a].searches;
    for (size_t b = a + 1; b < rows.size(); ++b) {
      const auto& sb = rows[b].searches;
      // A pair with an empty side adds to neither total nor count, so it does not pull an average
      // down.
      if (sa.empty() || sb.empty()) continue;
      best_a.assign(sa.size(), 0);
      best_b.assign(sb.size(), 0);
      for (size_t i = 0; i < sa.size(); ++i) {
        for (size_t j = 0; j < sb.size(); ++j) {
          double sim = algoutils::TextSimilarity(sa[i], sb[j]);
          best_a[i] = std::max(best_a[i], sim);
          best_b[j] = std::max(best_b[j], sim);
        }
      }
      for (double v : best_a) totals[a] += v;
      for (double v : best_b) totals[b] += v;
      counts[a] += sa.size();
      counts[b] += sb.size();
    }
  }
  std::vector<double> scores(rows.size(), -1);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Two searches compared with three other entities give a count of 6, so the score is the mean
    // of six best matches. A count of 0 leaves -1.
    if (counts[i] > 0) scores[i] = totals[i] / static_cast<double>(counts[i]);
  }
  return scores;
}

std::vector<algoutils::OJson> checkanomalyvalues(const std::vector<SimilarityRow>& rows,
                                                 int anomalythreshold) {
  algoutils::log::Info("checkanomalyvalues Checking search similarity of " +
                       std::to_string(rows.size()) + " entities");
  const std::vector<double> scores = SimilarityScores(rows);
  std::vector<size_t> order;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (scores[i] >= 0) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return scores[x] < scores[y]; });

  const double threshold = anomalythreshold / 100.0;
  const std::string now = algoutils::LocalDateTime(algoutils::SystemClock().now());
  // Two decimals, as the scores are reported.
  auto two_decimals = [](double v) { return algoutils::JsonNumber(std::round(v * 100) / 100); };
  std::vector<algoutils::OJson> items;
  for (size_t i : order) {
    // The order is ascending, so no later row can be below the threshold. The unrounded score is
    // compared: 0.599 against 0.6 is reported, with both values shown as 0.6.
    if (scores[i] >= threshold) break;
    const SimilarityRow& row = rows[i];
    algoutils::OJson search = algoutils::OJson::array();
    // Length of the searches joined by a one-character separator. It is 0 for no search or a
    // single empty one, and such a row gives no item; two empty searches give 1 and are kept.
    size_t joined = row.searches.empty() ? 0 : row.searches.size() - 1;
    for (const auto& s : row.searches) {
      joined += s.size();
      search.push_back(SearchContent(s));
    }
    if (joined == 0) continue;
    std::vector<double> times = row.unixtimes;
    const auto window = algoutils::Gettimewindow(times);
    algoutils::OJson item = algoutils::OJson::object();
    item["UID"] = row.uid;
    item["Datetime"] = now;
    item["WindowStartTime"] = window.earliest_local;
    item["WindowEndTime"] = window.latest_local;
    item["WindowStartUnixtime"] = window.earliest_unix;
    item["WindowEndUnixtime"] = window.latest_unix;
    item["Identifier"] = row.identifier;
    item["Search"] = std::move(search);
    item["Simvalue"] = two_decimals(scores[i]);
    item["Simthreshold"] = two_decimals(threshold);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace zento::textsearch
