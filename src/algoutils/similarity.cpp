/*
 * Scores how alike two texts, two number samples or two positions are. Both text functions decode
 * UTF-8 into code points and share one scoring routine, so a letter of several bytes counts once.
 * The sample test reorders its caller's vectors, while the other functions leave their arguments
 * alone. Nothing is kept between calls; a sample without numbers gives 1 and an unusable position
 * -999.
 */
#include "algoutils/similarity.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

#include "algoutils/timehelpers.h"

namespace algoutils {

namespace {

// Code points of a UTF-8 text; a byte that starts no valid sequence counts
// as one character of its own.
std::u32string CodePoints(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The leading bits give the sequence length; 0 marks a byte that cannot start one. For C3 A9
    // the length is 2, the lead byte gives 3, and the next byte makes it 3 * 64 + 0x29 = 0xE9.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = len > 0 && i + len <= text.size();
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; valid && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Only one byte is consumed after a failure, so those behind it are read afresh: C3 41 gives
    // 0xDCC3, then the letter A.
    if (!valid) {
      out.push_back(0xDC00 + c);  // a lone byte, kept distinct from real characters
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

// Levenshtein distance in one row instead of a table: after pass i, row[j] is the cost of turning
// the first i characters of a into the first j of b. The old row[j] must be saved before it is
// overwritten, as the next column's diagonal.
size_t EditDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Drops the first and last character of a quoted text; a lone quote becomes empty.
std::string Unquote(const std::string& text) {
  if (text.empty() || text.front() != '"') return text;
  if (text.size() < 2) return {};
  return text.substr(1, text.size() - 2);
}

// The distance never exceeds the longer length, so the result lies in 0 to 1: "cat" and "cut" give
// 1 - 1/3 = 0.67. Two empty texts return early to avoid 0/0.
double Similarity(const std::u32string& a, const std::u32string& b) {
  size_t longer = std::max(a.size(), b.size());
  if (longer == 0) return 1;
  return 1 - static_cast<double>(EditDistance(a, b)) / static_cast<double>(longer);
}

double Radians(double degrees) { return degrees * std::numbers::pi / 180; }

}  // namespace

double TextSimilarity(std::string_view a, std::string_view b) {
  return Similarity(CodePoints(a), CodePoints(b));
}

// Takes the first text above the threshold, not the best one. The comparison is strict: one edit
// in 20 characters scores 0.95 and fails, one in 21 scores 0.952 and passes.
std::map<std::string, double> Nlpcorr(const std::vector<std::string>& first,
                                      const std::vector<std::string>& second) {
  constexpr double kThreshold = 0.95;
  std::map<std::string, double> result;
  std::unordered_set<std::string> used;
  for (const auto& original : first) {
    std::string v = Unquote(original);
    std::u32string cv = CodePoints(v);
    bool matched = false;
    double similarity = 0;
    for (const auto& w_text : second) {
      if (used.count(w_text) != 0) continue;
      std::u32string cw = CodePoints(Unquote(w_text));
      size_t longer = std::max(cv.size(), cw.size());
      size_t shorter = std::min(cv.size(), cw.size());
      // The length difference alone bounds the similarity from above.
      if (longer > 0 && 1 - static_cast<double>(longer - shorter) / static_cast<double>(longer) <= kThreshold) {
        continue;
      }
      double s = Similarity(cv, cw);
      if (s > kThreshold) {
        matched = true;
        similarity = s;
        break;
      }
    }
    if (matched) {
      std::replace(v.begin(), v.end(), ' ', '-');
      result[v] = similarity;
    }
    used.insert(v);
  }
  return result;
}

double KSTest(std::vector<double>& first, std::vector<double>& second) {
  size_t nan_a = SortNaNFirst(first);
  size_t nan_b = SortNaNFirst(second);
  const double* a = first.data() + nan_a;
  const double* b = second.data() + nan_b;
  size_t s = first.size() - nan_a, t = second.size() - nan_b;
  double d = 0;
  size_t i = 0, j = 0;
  while (i < s && j < t) {
    // Both lists step past all copies of the smallest remaining value before their fractions are
    // compared, so ties count on both sides at once. {1, 2} against {2, 3} gives gaps of 1/2 - 0
    // and 1 - 1/2, so d = 0.5. A NaN equals nothing and would stall this loop, hence the offsets.
    double current = std::min(a[i], b[j]);
    while (i < s && a[i] == current) ++i;
    while (j < t && b[j] == current) ++j;
    d = std::max(d, std::fabs(static_cast<double>(i) / static_cast<double>(s) -
                              static_cast<double>(j) / static_cast<double>(t)));
  }
  if (s == 0 || t == 0) return 1;
  double z = d * std::sqrt(static_cast<double>(s) * static_cast<double>(t) / static_cast<double>(s + t));
  if (z == 0) return 1;
  // Two series for the same probability, each converging fast on its side of 1.18. Two values per
  // list and d = 0.5 give z = 0.5 and a result of about 0.96.
  if (z < 1.18) {
    double sum = 0;
    for (int k = 1; k <= 4; ++k) {
      double odd = 2 * k - 1;
      sum += std::exp(-odd * odd * std::numbers::pi * std::numbers::pi / (8 * z * z));
    }
    return 1 - std::sqrt(2 * std::numbers::pi) / z * sum;
  }
  double x = std::exp(-2 * z * z);
  return 2 * (x - std::pow(x, 4) + std::pow(x, 9));
}

std::vector<double> Uniquefloatslice(const std::vector<double>& values) {
  std::vector<double> out;
  for (double v : values) {
    // NaN equals nothing, so each one stays.
    if (std::isnan(v) || std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  return out;
}

double Geodiff(const std::vector<double>& first, const std::vector<double>& second,
               std::string_view /*unit*/) {
  if (first.size() < 2 || second.size() < 2) return -999;
  std::vector<double> p = Uniquefloatslice(first), q = Uniquefloatslice(second);
  if (p.size() < 2 || q.size() < 2) return -999;
  double phi1 = Radians(p[0]), phi2 = Radians(q[0]);
  double delta = Radians(p[1]) - Radians(q[1]);
  double c = std::sin(phi1) * std::sin(phi2) + std::cos(phi1) * std::cos(phi2) * std::cos(delta);
  if (std::isnan(c)) return -999;
  c = std::clamp(c, -1.0, 1.0);  // rounding can step just outside arccos's domain
  double degrees = std::acos(c) * 180 / std::numbers::pi;
  // One degree of arc, as from [0, 1] to [0, 2], gives 111.19 km.
  double km = degrees * 60 * 1.1515 * 1.609344;
  return std::isfinite(km) ? km : -999;
}

}  // namespace algoutils
