// Anomaly probability of a window's extremes, on the seeded scorer.
#include "skorvel/anomprob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "skorvel/skorvel.h"

namespace {
using namespace skorvel;
using V = std::vector<double>;

// Scores how unusual the ends of a list are: Anomprob tries it sorted both ways, and the higher
// pass decides. It reorders the caller's vector and leaves it descending, NaN last, so a test that
// needs the input again copies it first. The scorer draws from a shared generator, so SeedRandom
// comes right before a call whose score must be repeatable.
TEST(Anomprob, ScoresBothEnds) {
  V one{5};
  EXPECT_EQ(Anomprob(one, {}, "s"), 0);

  V two{20, 10};
  skorvel::SeedRandom(5);
  double score = Anomprob(two, {}, "s");
  // 5.25 / 5.5 is about 0.955: ascending, 20 is double the 10 before it, while the rank part is
  // drawn at random and needs the tolerance.
  EXPECT_NEAR(score, (5 * 1 + 0.5 * 0.5) / 5.5, 0.01);  // the ascending pass wins
  EXPECT_EQ(two, (V{20, 10}));                           // left sorted descending

  V low_outlier{50, 51, 49, 50, 52, 51, -400, 50, 49, 51};
  skorvel::SeedRandom(5);
  EXPECT_GT(Anomprob(low_outlier, {}, "s"), 0.5);  // found by the descending pass
  EXPECT_TRUE(std::is_sorted(low_outlier.begin(), low_outlier.end(), std::greater<>()));

  V steady{100, 100.5, 100.2, 100.1, 100.4, 100.3};
  EXPECT_EQ(Anomprob(steady, {}, "s"), 0);  // no end differs by 10 %
}

TEST(Anomprob, SameSeedSameScore) {
  V a{3, 9, 4, 1, 80, 2, 7, 5, 6, 8}, b = a;
  skorvel::SeedRandom(42);
  double first = Anomprob(a, {}, "s");
  skorvel::SeedRandom(42);
  EXPECT_EQ(Anomprob(b, {}, "s"), first);
  EXPECT_GE(first, 0);
  EXPECT_LE(first, 1);
}

TEST(Anomprob, NaNIsLeftOutAndMovedToTheEnd) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  V values{kNaN, 1, 2, kNaN, 3, 100};
  double score = Anomprob(values, {}, "s");
  EXPECT_TRUE(score >= 0 && score <= 1);
  EXPECT_EQ(V(values.begin(), values.begin() + 4), (V{100, 3, 2, 1}));
  EXPECT_TRUE(std::isnan(values[4]) && std::isnan(values[5]));
  V only_nan{kNaN, kNaN};
  EXPECT_EQ(Anomprob(only_nan, {}, "s"), 0);
  V inf{1, 2, 3, std::numeric_limits<double>::infinity()};
  double s = Anomprob(inf, {}, "s");
  // Infinity can make the arithmetic undefined; -999 is accepted as a result then, but NaN fails
  // this check.
  EXPECT_TRUE(s == -999 || (s >= 0 && s <= 1));
}

TEST(Anomprob, SuffixBounds) {
  V five{1, 2, 3, 4, 5};
  EXPECT_EQ(Anomprobx(five, 0, 999), -999);
  V six{1, 2, 1, 2, 1, 2};
  EXPECT_EQ(Anomprobx(six, 6, -1), -999);
  V seven{1, 2, 1, 2, 1, 2, 1};
  EXPECT_NE(Anomprobx(seven, 6, -1), -999);
  V repeated{1, 2, 1, 2, 1, 2, 1};
  // The values and the 6 match the scored call above; only the third argument differs.
  EXPECT_EQ(Anomprobx(repeated, 6, 999), -999);
  EXPECT_EQ(repeated, (V{1, 2, 1, 2, 1, 2, 1}));  // not reached the scorer: unchanged
}

}  // namespace
