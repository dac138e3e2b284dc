/*
 * Checks a window of values for spikes, repeats, changes between neighbours and mixed kinds of
 * text. The four public functions are independent and keep no state between calls. Those that list
 * numbers build the text with AppendFixed, which ends each number with a comma, and must strip the
 * last one with DropLastChar.
 */
#include "algoutils/repeats.h"

#include <cmath>
#include <charconv>
#include <cstdio>
#include <unordered_set>

#include "algoutils/numtext.h"

namespace algoutils {

namespace {

// Appends the value with a fixed number of decimals, as "%.*f" prints it
// (correctly rounded; "nan" and "inf" for those), and a comma.
void AppendFixed(std::string& out, double v, int decimals) {
  char buf[400];  // %f of the largest double has 309 integer digits
  if (!std::isfinite(v)) {
    out += std::isnan(v) ? "nan" : (v < 0 ? "-inf" : "inf");
  } else {
    // The buffer leaves room for sign, point and the 2 or 3 decimals asked for here, so the error
    // code is not looked at; many more decimals would need a larger buffer.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    out.append(buf, r.ptr);
  }
  out += ',';
}

void DropLastChar(std::string& text) {
  if (!text.empty()) text.pop_back();
}

}  // namespace

SpikeResult ZScore(const std::vector<double>& y) {
  constexpr size_t kLag = 5;
  constexpr double kThreshold = 3.5;
  constexpr double kInfluence = 0.5;
  if (y.size() <= 10) return {"", -999};
  auto mean_sd = [](const double* w, double& mean, double& sd) {
    mean = 0;
    for (size_t k = 0; k < kLag; ++k) mean += w[k];
    mean /= kLag;
    double ss = 0;
    for (size_t k = 0; k < kLag; ++k) ss += (w[k] - mean) * (w[k] - mean);
    // The sum is divided by kLag, not kLag - 1: the population deviation.
    sd = std::sqrt(ss / kLag);
  };
  // The first six values are copied untested, and the first five of them give the starting mean
  // and deviation.
  std::vector<double> filtered(y.begin(), y.begin() + kLag + 1);
  filtered.resize(y.size());
  double mean = 0, sd = 0;
  mean_sd(y.data(), mean, sd);
  std::string tested;
  int spikes = 0;
  for (size_t i = kLag + 1; i < y.size(); ++i) {
    AppendFixed(tested, y[i], 3);
    // A flat window has sd 0, so any different value is a spike: after six values of 10, a 20
    // counts, and 0.5 * 20 + 0.5 * 10 = 15 is stored to dampen its effect on later windows.
    if (std::fabs(y[i] - mean) > kThreshold * sd) {
      ++spikes;
      filtered[i] = kInfluence * y[i] + (1 - kInfluence) * filtered[i - 1];
    } else {
      filtered[i] = y[i];
    }
    // The window ends before i, so filtered[i] first counts in the test of value i + 2.
    mean_sd(filtered.data() + (i - kLag), mean, sd);  // F[i-5] .. F[i-1]
  }
  if (spikes == 0) return {"", 0};
  DropLastChar(tested);
  return {tested, static_cast<double>(spikes)};
}

UniqueResult Unique(const std::vector<double>& values) {
  std::unordered_set<double> seen;
  seen.reserve(values.size());
  std::string repeated;
  for (double v : values) {
    if (std::isnan(v)) continue;
    // Each occurrence after the first is listed, so 1.5 three times gives "1.50,1.50". Equality is
    // that of the full doubles, not of the rounded texts.
    if (!seen.insert(v).second) {
      AppendFixed(repeated, v, 2);
    }
  }
  if (repeated.empty()) return {};
  DropLastChar(repeated);
  return {repeated, "found"};
}

ChangeCount CountDistinctvalsInt(const std::vector<int64_t>& values) {
  ChangeCount out;
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    if (values[i] != values[i + 1]) ++out.changes;
  }
  if (out.changes == 0) return out;
  double ones = 0, zeros = 0;
  for (int64_t v : values) {
    if (v == 1) ++ones;
    if (v == 0) ++zeros;
  }
  double n = static_cast<double>(values.size());
  char buf[96];
  // The shares are fractions from 0 to 1: the values 1, 0, 0, 1 give 2 changes and 0.50 for both.
  std::snprintf(buf, sizeof buf, "Percentage of 1's: %.2f, Percentage of 0's: %.2f, ", ones / n,
                zeros / n);
  out.shares = buf;
  return out;
}

ConsistencyResult Consistency(const std::vector<std::string>& texts) {
  ConsistencyResult out;
  auto append_pair = [&out](const std::string& a, const std::string& b) {
    out.pairs.push_back(a);
    out.pairs.push_back(b);
  };
  std::vector<bool> numeric(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) numeric[i] = ReadFloat(texts[i]).has_value();
  for (size_t i = 0; i + 1 < texts.size(); ++i) {
    if (numeric[i] != numeric[i + 1]) {
      out.consistent = 0;
      append_pair(texts[i], texts[i + 1]);
    }
  }
  // Decimal-point agreement between neighbours in the sequence of numeric texts.
  const std::string* previous = nullptr;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!numeric[i]) continue;
    if (previous != nullptr &&
        (previous->find('.') != std::string::npos) != (texts[i].find('.') != std::string::npos)) {
      // This pass leaves `consistent` as it is. Texts that are not numeric are skipped, so "1",
      // "x", "2.5" also yields the pair "1", "2.5".
      append_pair(*previous, texts[i]);
    }
    previous = &texts[i];
  }
  return out;
}

}  // namespace algoutils
