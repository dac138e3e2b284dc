// The anomaly scorer: settings validation, each window test on hand-worked
// windows, and Eval's weighting. Permutation tests run on a seeded generator.
#include "skorvel/skorvel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "skorvel/windowtests.h"

namespace {
using namespace skorvel;
using V = std::vector<double>;
// Checks the scorer from its parts up to the weighted total: settings, window helpers, single
// tests on small lists, then Eval. The tests work on settings that validateConf has filled in, so
// Conf validates before returning them. A test that cannot be computed returns NA, which Eval
// leaves out of the weighting. Permutation tests share one generator; SeedRandom makes their
// results repeatable and has to be called again before a run that is to match.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Validation writes derived sizes and counts into conf, so fields a test sets later are used
// unchecked. EXPECT is used because ASSERT cannot return from a function that has a return value.
SkorvelConf Conf(std::vector<std::string> methods, int64_t active = 1) {
  SkorvelConf conf;
  conf.ActiveSize = active;
  conf.Methods = std::move(methods);
  EXPECT_TRUE(validateConf(conf).ok());
  return conf;
}

TEST(SkorvelSettings, ValidationMessages) {
  struct Case {
    std::optional<std::vector<std::string>> methods;
    int64_t active, seasons;
    double upper, lower;
    const char* error;
  } cases[] = {
      {std::vector<std::string>{"magnitude", "bogus"}, 1, 0, 0, 0, "Unsupported detection method 'bogus'"},
      {std::vector<std::string>{"magnitude"}, 0, 0, 0, 0, "Active window size must be at least of size 1"},
      {std::vector<std::string>{"magnitude"}, 1, 3, 0, 0,
       "The combination of active window (1) and nseasons (3) yields a reference window that is too "
       "small for analysis.  Please increase one or both."},
      {std::vector<std::string>{"fence"}, 1, 0, 5, 5, "Fence test included with identical bounds on the fences"},
      {std::vector<std::string>{"fence"}, 1, 0, 1, 2.5, "UpperBound (1) was lower than the LowerBound (2.5)"},
      {std::vector<std::string>{"fence"}, 1, 0, 1e-5, 1e21, "UpperBound (1e-05) was lower than the LowerBound (1e+21)"},
  };
  for (const auto& c : cases) {
    SkorvelConf conf;
    conf.Methods = c.methods;
    conf.ActiveSize = c.active;
    conf.NSeasons = c.seasons;
    conf.UpperBound = c.upper;
    conf.LowerBound = c.lower;
    // The list ends with this statement, and a scorer only refers to its caller's list, so nothing
    // but the error may be read afterwards.
    auto scorer = NewSkorvel(conf, V{1, 2, 3});
    ASSERT_FALSE(scorer.ok()) << c.error;
    EXPECT_EQ(scorer.error().text, c.error);
  }
}

TEST(SkorvelSettings, DefaultsAreFilledInPlace) {
  SkorvelConf conf;
  conf.ActiveSize = 2;
  V data{1, 2, 3};
  auto scorer = NewSkorvel(conf, data);
  ASSERT_TRUE(scorer.ok());
  EXPECT_EQ(*conf.Methods, (std::vector<std::string>{"magnitude", "ks"}));
  EXPECT_EQ(conf.NSeasons, 4);
  // Active size 2 times 4 seasons.
  EXPECT_EQ(conf.referenceSize, 8);
  EXPECT_EQ(conf.PermCount, 500);
  EXPECT_EQ(conf.Sensitivity, 0.1);
  EXPECT_EQ(scorer->Data.data(), data.data());  // bound to the caller's list

  SkorvelConf empty_methods;
  empty_methods.ActiveSize = 1;
  empty_methods.Methods = std::vector<std::string>{};
  ASSERT_TRUE(validateConf(empty_methods).ok());
  EXPECT_TRUE(empty_methods.Methods->empty());  // empty is not absent
  EXPECT_EQ(empty_methods.PermCount, 0);
}

TEST(SkorvelBlocks, RanksWindowsAndDistributions) {
  // Equal values share a rank, here both 3s rank 2, and NaN gets -1 without shifting the others.
  EXPECT_EQ(Ranks(V{3, 1, 3, kNaN, 2}), (V{2, 0, 2, -1, 1}));
  EXPECT_EQ(Ecdf(V{1, 2, 3, 4}, 2.5), 0.5);
  EXPECT_EQ(Ecdf(V{}, 0), 1);
  EXPECT_EQ(AbsoluteDifferences(V{1, 4, 2}), (V{3, 2}));
  // Each step is divided by the later value: 3 / 4 and 2 / 2.
  EXPECT_EQ(AbsoluteRelativeDifferences(V{1, 4, 2}), (V{0.75, 1}));
  EXPECT_EQ(AbsoluteDifferences(V{1}), V{NA});

  V v{1, 2, 3, 4, 5, 6};
  // The active window is the last value and the reference the 4 before it, so the leading 1 is
  // left out.
  auto w = extractWindows(v, 4, 1, 1);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(V(w->reference.begin(), w->reference.end()), (V{2, 3, 4, 5}));
  EXPECT_EQ(V(w->active.begin(), w->active.end()), V{6});
  w = extractWindows(V{1, 2}, 4, 1, 1);  // reference cut to what is there
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->reference.size(), 1u);
  EXPECT_FALSE(extractWindows(V{1}, 4, 1, 1).ok());
  EXPECT_FALSE(extractWindows(V{}, 4, 1, 1).ok());
  EXPECT_EQ(extractWindows(V{1}, 4, 1, 1).error().text, "Reference size must be at least as big as active size");

  EXPECT_EQ(cap(2, 0, 1), 1);
  EXPECT_EQ(cap(-2, 0, 1), 0);
  EXPECT_TRUE(std::isnan(cap(kNaN, 0, 1)));
  EXPECT_DOUBLE_EQ(weightExp(0.5, 10), (std::sqrt(10.0) - 1) / 9);
}

TEST(SkorvelTests, DeterministicTests) {
  SkorvelConf magnitude = Conf({"magnitude"});
  EXPECT_EQ(MagnitudeTest(V{10, 20}, magnitude), 1);
  EXPECT_EQ(MagnitudeTest(V{0, 0, 0}, magnitude), 0);
  // A reference mean of 0 cannot be a divisor; a change away from it counts as 1.
  EXPECT_EQ(MagnitudeTest(V{0, 0, 5}, magnitude), 1);
  EXPECT_EQ(MagnitudeTest(V{-4, -4, -2}, magnitude), -0.5);  // signed reference mean
  EXPECT_EQ(MagnitudeTest(V{7}, magnitude), NA);

  SkorvelConf cdf = Conf({"cdf"});
  // Differences 1 1 1 | 6: active mean - reference mean = 5, every reference difference below.
  EXPECT_EQ(CDFTest(V{1, 2, 3, 4, 10}, cdf), 1);
  // Differences 1 2 3 | 2: mean gap 0; no reference difference at most 0.
  EXPECT_EQ(CDFTest(V{0, 1, 3, 6, 8}, cdf), 1);
  EXPECT_EQ(CDFTest(V{1, 2}, cdf), NA);

  SkorvelConf fence;
  fence.ActiveSize = 1;
  fence.Methods = std::vector<std::string>{"fence"};
  fence.UpperBound = 10;
  fence.LowerBound = NA;
  ASSERT_TRUE(validateConf(fence).ok());
  // 5 is half of the bound 10, and weightExp bends 0.5 down to about 0.24.
  EXPECT_DOUBLE_EQ(FenceTest(V{0, 0, 0, 0, 5}, fence), (std::sqrt(10.0) - 1) / 9);
  fence.LowerBound = 0;
  // With both fences set, 5 is exactly midway and scores 0, while 12 lies outside and reaches the
  // full 1.
  EXPECT_DOUBLE_EQ(FenceTest(V{0, 0, 0, 0, 5}, fence), 0);
  EXPECT_DOUBLE_EQ(FenceTest(V{0, 0, 0, 0, 12}, fence), 1);

  SkorvelConf ks = Conf({"ks"});
  // Active 5 against 1..4 at the points 1..5: 1 - 0 at 4.
  EXPECT_EQ(KsStat(V{1, 2, 3, 4, 5}, ks), 1);
  SkorvelConf ks_uneven = Conf({"ks"}, 2);
  ks_uneven.referenceSize = 3;  // not a multiple of the active size
  EXPECT_EQ(KsStat(V{1, 2, 3, 4, 5}, ks_uneven), NA);
}

TEST(SkorvelTests, PermutationTestsAreSeededAndPlausible) {
  SkorvelConf rank = Conf({"highrank", "lowrank"});
  V rising{1, 2, 3, 4, 5};
  SeedRandom(7);
  double high = RankTest(rising, rank);
  SeedRandom(7);
  EXPECT_EQ(RankTest(rising, rank), high);
  EXPECT_NEAR(high, 0.8, 0.07);  // a shuffled last rank is below 4 in 4 of 5 draws
  // The 5 already holds the top rank, so no shuffle can put a higher one last.
  EXPECT_EQ(ReverseRankTest(rising, rank), 0);

  SkorvelConf diff = Conf({"diff"});
  V jump{10, 11, 10, 11, 10, 11, 10, 11, 10, 50};
  SeedRandom(9);
  double d = DiffTest(jump, diff);
  SeedRandom(9);
  EXPECT_EQ(DiffTest(jump, diff), d);
  EXPECT_GE(d, 0);
  EXPECT_LE(d, 1);
  EXPECT_EQ(DiffTest(V{1, 2}, diff), NA);

  SkorvelConf ks = Conf({"ks"});
  SeedRandom(3);
  double k = BootstrapKsTest(V{1, 2, 3, 4, 5, 6, 7, 8, 100}, ks);
  EXPECT_GE(k, 0.5);  // the largest value at the end is rarely beaten
  EXPECT_LE(k, 1);
}

TEST(SkorvelEval, Weighting) {
  SkorvelConf conf = Conf({"diff", "highrank", "cdf", "lowrank", "magnitude"});
  V one{5};
  EXPECT_EQ(Eval(Skorvel{conf, one}), 0);  // every test is NA

  // 10, 20: magnitude 1 (weight 5) and rank about 0.5 (weight 0.5).
  V two{10, 20};
  SeedRandom(1);
  // Two values give one difference, too few for diff and cdf; their NA takes their weights out of
  // the divisor, leaving 5.25 / 5.5, about 0.955.
  EXPECT_NEAR(Eval(Skorvel{conf, two}), (5 * 1 + 0.5 * 0.5) / 5.5, 0.01);

  V slight{100, 100, 100, 100, 101};  // magnitude 0.01 is below the sensitivity
  // The rank test alone would score here, but a magnitude under 0.1 sets the whole result to 0.
  EXPECT_EQ(Eval(Skorvel{conf, slight}), 0);

  SkorvelConf delayed = conf;
  delayed.Delay = true;
  V four{1, 2, 3, 40};
  // With 4 reference values and 1 active one a full window needs 5; Delay holds the score at 0 for
  // these four.
  EXPECT_EQ(Eval(Skorvel{delayed, four}), 0);
  EXPECT_GT(Eval(Skorvel{conf, four}), 0);

  V zeros{0, 0, 0, 0, 0};
  double z = Eval(Skorvel{conf, zeros});
  EXPECT_EQ(z, 0);  // magnitude 0 is below the sensitivity

  V with_nan{1, 2, kNaN, 4, 5};
  double n = Eval(Skorvel{conf, with_nan});
  // A NaN score would fail both comparisons, so this also shows that the NaN in the reference does
  // not spread.
  EXPECT_TRUE(n >= 0 && n <= 1);
}

}  // namespace
