#include "zento/analytics/corrstats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "zento/analytics/corrsummary.h"

namespace {
using namespace zento::analytics;
using V = std::vector<double>;

// Worked by hand (or from sums of squares on paper) for each row.
struct PairCase {
  const char* name;
  V x, y;
  double pearson, kendall;
};

TEST(CorrStatsTest, PearsonAndKendallOnWorkedPairs) {
  const double nan = std::nan("");
  const PairCase cases[] = {
      // sxy 6, sxx 10, syy 6: r = 6 / sqrt(60)
      {"classic", {1, 2, 3, 4, 5}, {2, 4, 5, 4, 5}, 0.7745966692, 0.6708203932},
      // 7 concordant, 3 discordant, no ties: tau = 4 / 10
      {"no ties", {1, 2, 3, 4, 5}, {3, 1, 2, 5, 4}, 0.6, 0.4},
      // one tie in x, one in y, 4 concordant of 6: tau-b = 4 / sqrt(5 * 5)
      {"ties in both", {1, 2, 2, 3}, {1, 3, 2, 3}, 0.8528028654, 0.8},
      {"reversed", {1, 2, 3, 4}, {8, 6, 4, 2}, -1, -1},
      // No spread in one list: neither coefficient exists.
      {"constant against rising", {5, 5, 5, 5}, {1, 2, 3, 4}, nan, nan},
      {"one value", {1}, {2}, nan, nan},
      {"empty", {}, {}, nan, nan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double r = PearsonR(c.x, c.y);
    const double tau = KendallTau(c.x, c.y);
    if (std::isnan(c.pearson)) {
      EXPECT_TRUE(std::isnan(r));
    } else {
      EXPECT_NEAR(r, c.pearson, 1e-9);
    }
    if (std::isnan(c.kendall)) {
      EXPECT_TRUE(std::isnan(tau));
    } else {
      EXPECT_NEAR(tau, c.kendall, 1e-9);
    }
  }
}

// tau-b by counting every pair, the definition itself.
double KendallByPairs(const V& x, const V& y) {
  double concordant = 0, discordant = 0, ties_x = 0, ties_y = 0;
  const size_t n = x.size();
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      const double dx = x[j] - x[i], dy = y[j] - y[i];
      if (dx == 0) ties_x += 1;
      if (dy == 0) ties_y += 1;
      if (dx * dy > 0) concordant += 1;
      if (dx * dy < 0) discordant += 1;
    }
  }
  const double all = static_cast<double>(n) * static_cast<double>(n - 1) / 2;
  return (concordant - discordant) / std::sqrt((all - ties_x) * (all - ties_y));
}

TEST(CorrStatsTest, KendallMatchesPairCountingOnTiedSamples) {
  std::mt19937 gen(7);
  for (int sample = 0; sample < 40; ++sample) {
    // Few distinct values, so runs of ties in one list, the other and both.
    std::uniform_int_distribution<int> value(0, 2 + sample % 6);
    const size_t n = 2 + static_cast<size_t>(sample) * 3;
    V x(n), y(n);
    for (size_t i = 0; i < n; ++i) {
      x[i] = value(gen);
      y[i] = value(gen);
    }
    const double expected = KendallByPairs(x, y);
    const double tau = KendallTau(x, y);
    SCOPED_TRACE(sample);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(tau));
    } else {
      EXPECT_NEAR(tau, expected, 1e-12);
    }
  }
}

TEST(CorrStatsTest, SpearmanCoefficientAndPValue) {
  struct Case {
    const char* name;
    V x, y;
    double rho, p;
  };
  // p: two-sided Student's t with n - 2 degrees of freedom, worked from the
  // regularised incomplete beta function.
  const Case cases[] = {
      {"neighbours swapped", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {2, 1, 4, 3, 6, 5, 8, 7, 10, 9},
       0.9393939394, 5.48405299851e-05},
      {"ties get average ranks", {1, 2, 2, 3, 4, 5}, {2, 1, 3, 3, 5, 4}, 0.8088235294, 0.0513290632},
      {"weak", {10, 20, 30, 40, 50, 60, 70}, {3, 1, 4, 1, 5, 9, 2}, 0.3243374866, 0.4778854797},
      {"complete agreement", {1, 2, 3, 4}, {10, 20, 30, 40}, 1, 0},
      {"complete disagreement", {1, 2, 3, 4}, {4, 3, 2, 1}, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SpearmanResult s = Spearman(c.x, c.y);
    EXPECT_NEAR(s.rho, c.rho, 1e-9);
    EXPECT_NEAR(s.p, c.p, 1e-9);
  }
  // Ranks are taken without reordering the caller's lists.
  V x = {3, 1, 2}, y = {1, 2, 3};
  (void)Spearman(x, y);
  EXPECT_EQ(x, (V{3, 1, 2}));
  for (const V& too_few : {V{}, V{1, 2}}) {
    const SpearmanResult s = Spearman(too_few, too_few);
    EXPECT_TRUE(std::isnan(s.rho));
    EXPECT_TRUE(std::isnan(s.p));
  }
  EXPECT_TRUE(std::isnan(Spearman(V{1, 1, 1}, V{1, 2, 3}).rho));
}

TEST(CorrStatsTest, RequestThresholdsAndTheirTests) {
  struct Case {
    int64_t threshhold, pvalue;
    double corr, p;
  };
  const Case cases[] = {
      {50, 5, 0.5, 0.05},  {100, 100, 1.0, 1.0}, {150, 250, 0, 2.5},
      {-5, -1, 0, 0},      {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const Thresholds t = ThresholdsOf(c.threshhold, c.pvalue);
    EXPECT_DOUBLE_EQ(t.corr, c.corr) << c.threshhold;
    EXPECT_DOUBLE_EQ(t.pvalue, c.p) << c.pvalue;
  }

  const double nan = std::nan("");
  struct Pass {
    double value;
    Thresholds t;
    bool corr, pvalue;
  };
  // 0 is no threshold: negative coefficients and any p-value pass.
  const Pass passes[] = {
      {-0.9, {0, 0}, true, true},     {-0.9, {0.5, 0}, false, true}, {0.5, {0.5, 0.5}, true, true},
      {0.49, {0.5, 0.5}, false, true}, {0.51, {0.5, 0.5}, true, false}, {nan, {0, 0}, false, false},
      {2.0, {0, 2.5}, true, true},
  };
  for (const auto& p : passes) {
    EXPECT_EQ(PassesCorr(p.value, p.t), p.corr) << p.value << " " << p.t.corr;
    EXPECT_EQ(PassesPvalue(p.value, p.t), p.pvalue) << p.value << " " << p.t.pvalue;
  }
}

}  // namespace
