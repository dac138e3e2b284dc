// Window statistics: hand-worked values from the formulas, Boost as oracle
// where it computes the same thing, and the edge cases that kernels rely on.
#include <gtest/gtest.h>

#include <boost/math/statistics/univariate_statistics.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "algoutils/aggregates.h"
#include "algoutils/quartiles.h"
#include "algoutils/repeats.h"
#include "algoutils/stats.h"
#include "algoutils/valuerange.h"

namespace {
using namespace algoutils;
using V = std::vector<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Stat = std::function<double(const V&)>;
// Median and Variance also take bounds and a stream name. These wrappers fix an empty map, which
// applies no filter, so both fit the Stat signature used in the tables.
double NoMapMedian(const V& v) { return Median(v, {}, "s"); }
double NoMapVariance(const V& v) { return Variance(v, {}, "s"); }

struct StatCase {
  const char* name;
  Stat stat;
  V values;
  double expected;  // NaN means "expect NaN"
};

// NaN is unequal even to itself, so an expected NaN is tested with isnan instead of a difference.
void CheckCases(const std::vector<StatCase>& cases) {
  for (const auto& c : cases) {
    double got = c.stat(c.values);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.name << " gave " << got;
    } else {
      // The tolerance grows with the expected magnitude but never falls below 1e-9: an expected 10
      // allows 1e-8, while anything up to 1 is compared with 1e-9 absolutely.
      EXPECT_NEAR(got, c.expected, 1e-9 * std::max(1.0, std::fabs(c.expected))) << c.name;
    }
  }
}

// The squared deviations are 9, 1, 1, 1, 0, 0, 4 and 16. Their sum of 32 over 8 values gives the
// variance of 4 expected below.
const V kEight = {2, 4, 4, 4, 5, 5, 7, 9};  // mean 5, population sd 2
// The mean is 2, with nine deviations of -1 and one of 9. The squares sum to 90, so the sample
// variance is 90 / 9 = 10, which gives a skewness of sqrt(10) and an excess kurtosis of 10.
const V kTenSkewed = {1, 1, 1, 1, 1, 1, 1, 1, 1, 11};

TEST(Statistics, HandWorkedValues) {
  // Quartiles are the medians of the lower and upper halves. For the geometric mean, a running
  // product of 0 is replaced by the next value while the count goes on: {2, 0, 8} takes the cube
  // root of 8. The coefficient of variation keeps the sign of the mean, 1 / -5 = -0.2. Entropy
  // uses shares of the sum, here 1/4, 1/4 and 1/2. Autocorrelation is at lag 1, 8.75 / 17.5 for
  // the ramp, and the regression slope is per position in the window.
  CheckCases({
      {"variance", NoMapVariance, kEight, 4},
      {"median even", NoMapMedian, kEight, 4.5},
      {"median odd", NoMapMedian, {3, 1, 2}, 2},
      {"iqr even", IQR, kEight, 2},                       // Q1 4, Q3 6
      {"midhinge even", Midhinge, kEight, 5},
      {"trimean even", Trimean, kEight, 4.75},            // (4 + 2*4.5 + 6) / 4
      {"iqr odd", IQR, {7, 1, 2, 3, 4, 5, 6}, 4},         // middle 4 in neither half
      {"trimean odd", Trimean, {7, 1, 2, 3, 4, 5, 6}, 4},
      {"mad", Mad, kEight, 0.5},
      {"mad odd", Mad, {1, 1, 2, 2, 4, 6, 9}, 1},          // median 2; deviations 1 1 0 0 2 4 7
      {"hm", HM, {1, 2, 4}, 3 / 1.75},
      {"gm", GM, {2, 8}, 4},
      {"gm restarts after 0", GM, {2, 0, 8}, 2},
      {"gm ends on 0", GM, {2, 8, 0}, 0},
      {"gm single negative", GM, {-3}, -3},
      {"cv", CV, kEight, 0.4},
      {"cv negative mean", CV, {-4, -6}, -0.2},
      {"skewness", Skewness, kTenSkewed, std::sqrt(10.0)},
      {"kurtosis", Kurtosis, kTenSkewed, 10},
      {"entropy", Entropy, {1, 1, 2}, 1.5 * std::log(2.0)},
      {"entropy single", Entropy, {5}, 0},
      {"autocorrelation", Autocorrelation, {1, 2, 3, 4, 5, 6}, 0.5},
      {"linreg", Linreg, {5, 7, 9, 11, 13, 15}, 2},
      {"linreg flat", Linreg, {3, 3, 3, 3, 3, 3}, 0},
  });
}

TEST(Statistics, TooFewValuesAndNonFiniteGiveMarker) {
  // Dropping the last value leaves nine, one short of the ten with which skewness gives a result
  // at the end of this test.
  V nine(kTenSkewed.begin(), kTenSkewed.end() - 1);
  // The marker is -999 throughout, except that the median of nothing is NaN, so callers have to
  // tell the two apart. A NaN or infinity in a geometric mean must persist: the zero after it may
  // not restart the product and hide it. In the variance overflow case the inputs are finite but
  // the squared deviations of 1e308 are not, and that ends in the marker as well.
  CheckCases({
      {"variance empty", NoMapVariance, {}, -999},
      {"median empty", NoMapMedian, {}, kNaN},
      {"iqr empty", IQR, {}, -999},
      {"iqr one value", IQR, {4}, -999},  // both halves empty
      {"midhinge one", Midhinge, {4}, -999},
      {"trimean empty", Trimean, {}, -999},
      {"mad empty", Mad, {}, -999},
      {"hm zero", HM, {1, 0, 2}, -999},
      {"hm negative", HM, {1, -2}, -999},
      {"hm empty", HM, {}, -999},
      {"gm empty", GM, {}, -999},
      {"gm negative product", GM, {-2, 8}, -999},
      {"gm nan", GM, {2, kNaN, 0, 8}, -999},
      {"gm inf then 0", GM, {kInf, 0, 8}, -999},
      {"cv zero mean", CV, {-1, 1}, -999},
      {"cv empty", CV, {}, -999},
      {"skewness 9", Skewness, nine, -999},
      {"kurtosis 9", Kurtosis, nine, -999},
      {"skewness all equal", Skewness, V(10, 3.0), -999},
      {"entropy empty", Entropy, {}, -999},
      {"entropy zero sum", Entropy, {1, -1}, -999},
      {"autocorrelation 5", Autocorrelation, {1, 2, 3, 4, 5}, -999},
      {"autocorrelation constant", Autocorrelation, V(6, 2.0), -999},
      {"linreg 5", Linreg, {1, 2, 3, 4, 5}, -999},
      {"variance nan", NoMapVariance, {1, kNaN}, -999},
      {"variance overflow", NoMapVariance, {1e308, -1e308}, -999},
      {"mad inf", Mad, {1, kInf}, -999},
      {"hm inf", HM, {kInf}, -999},
  });
  EXPECT_NE(Skewness(kTenSkewed), -999);
}

// Windows far from 0 or far from 1 in magnitude: a large common offset
// (one-pass sums cancel), values whose squares overflow (1e154 and up) and
// values whose squares underflow (1e-300). Expected values are exact for the
// doubles given, or the scale-free results of the hand-worked windows.
TEST(Statistics, ExtremeMagnitudes) {
  // The decimal offsets have a variance of about 0.448889. Doubles near 1e12 are roughly 0.0001
  // apart, so adding the base rounds each value, which is why the two expected results below
  // differ in their fifth digit.
  auto offset = [](double base) {
    return V{base + 0.1, base + 0.9, base + 0.3, base + 1.7, base - 0.4, base + 0.2};
  };
  // The window is taken by value, so scaling leaves the shared constants untouched.
  auto times = [](V v, double factor) {
    for (double& x : v) x *= factor;
    return v;
  };
  const V ramp = {1, 2, 3, 4, 5, 6};
  // Scaling a window multiplies the mean and the deviation alike, so the ratios keep their
  // hand-worked results, whereas the variance grows with the square of the factor: 4 becomes 4e300
  // for 1e150. Code that squares values before scaling them gets infinity at 1e154 and 0 at
  // 1e-300.
  CheckCases({
      {"variance offset 1e9", NoMapVariance, offset(1e9), 0.44888889365726176},
      {"variance offset 1e12", NoMapVariance, offset(1e12), 0.4488840074174934},
      {"variance 1e-150", NoMapVariance, times(kEight, 1e-150), 4e-300},
      {"variance 1e150", NoMapVariance, times(kEight, 1e150), 4e300},
      {"cv 1e154", CV, times(kEight, 1e154), 0.4},
      {"cv 1e300", CV, times(kEight, 1e300), 0.4},
      {"cv 1e-300", CV, times(kEight, 1e-300), 0.4},
      {"skewness 1e154", Skewness, times(kTenSkewed, 1e154), std::sqrt(10.0)},
      {"skewness 1e-300", Skewness, times(kTenSkewed, 1e-300), std::sqrt(10.0)},
      {"kurtosis 1e154", Kurtosis, times(kTenSkewed, 1e154), 10},
      {"kurtosis 1e-300", Kurtosis, times(kTenSkewed, 1e-300), 10},
      {"autocorrelation 1e154", Autocorrelation, times(ramp, 1e154), 0.5},
      {"autocorrelation 1e-300", Autocorrelation, times(ramp, 1e-300), 0.5},
  });
  MeanInterval tiny = MeanCI(times(ramp, 1e-300), 0.95);
  MeanInterval plain = MeanCI(ramp, 0.95);
  // The bounds are scaled back before comparing, since at 1e-300 an absolute tolerance of 1e-9
  // would accept any tiny number.
  EXPECT_NEAR(tiny.lower / 1e-300, plain.lower, 1e-9);
  EXPECT_NEAR(tiny.upper / 1e-300, plain.upper, 1e-9);
}

// Windows of Unix seconds and of a counter far from 0, whose spread is a few
// units: the moments are taken about a mean that must itself be exact to the
// units' last digits. Expected values worked out in exact rational arithmetic
// (square roots to 20 digits) for the doubles given.
TEST(Statistics, HigherMomentsOfOffsetWindowsAreExact) {
  auto offset = [](double base, V v) {
    for (double& x : v) x += base;
    return v;
  };
  // The fractions are multiples of 1/4 and the counter steps are whole numbers, so adding the base
  // is exact in a double. The shifted windows therefore have precisely the moments of the small
  // numbers written here.
  const V seconds = offset(1.7e9, {0.25, 3.5, 1.0, 7.75, 2.0, 0.5, 4.25, 9.0, 1.5, 3.0, 6.5, 0.75});
  const V counter = offset(1e12, {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3});
  const std::vector<StatCase> cases = {
      {"skewness seconds", Skewness, seconds, 8.69570773261248229442e-1},
      {"kurtosis seconds", Kurtosis, seconds, -5.04528520863686289891e-1},
      {"autocorrelation seconds", Autocorrelation, seconds, -3.05246649558026803536e-1},
      {"skewness counter", Skewness, counter, 1.70055949295308661434e-1},
      {"kurtosis counter", Kurtosis, counter, -1.19647593785524820008},
      {"autocorrelation counter", Autocorrelation, counter, 1.81034482758620689655e-1},
  };
  // This loop replaces CheckCases because it needs a purely relative tolerance of 1e-13. That
  // works only while no expected value is 0.
  for (const auto& c : cases) {
    EXPECT_NEAR(c.stat(c.values), c.expected, 1e-13 * std::fabs(c.expected)) << c.name;
  }
}

TEST(Statistics, NaNIsLeftOutOfOrderStatistics) {
  // NaN is removed before the middle is sought, leaving 3, 1, 2. The variance differs: there a
  // single NaN gives the marker.
  EXPECT_DOUBLE_EQ(Median({3, kNaN, 1, kNaN, 2}, {}, "s"), 2);
  EXPECT_DOUBLE_EQ(IQR({kNaN, 7, 1, 2, 3, 4, 5, 6}), 4);
  EXPECT_TRUE(std::isnan(Median({kNaN}, {}, "s")));
}

TEST(Statistics, GeometricMeanDoesNotOverflowOnLongWindows) {
  // A plain product of 1e10 leaves the range of a double at the 31st factor, so the root cannot be
  // taken from the full product.
  EXPECT_NEAR(GM(V(200000, 1e10)), 1e10, 1e-3);
  // The tolerances here and on the next check are both 1e-12 relative to the expected value.
  EXPECT_NEAR(GM(V(1000, 1e300)), 1e300, 1e288);
  EXPECT_NEAR(GM(V(1000, 1e-300)), 1e-300, 1e-312);
  // These inputs are subnormal and their product underflows to 0, yet the mean must stay positive.
  EXPECT_GT(GM({1e-320, 2e-320}), 0);
}

TEST(Statistics, AgreeWithBoost) {
  const V fixture = {3.1, 0.4, 7.7, 2.2, 9.9, 1.0, 5.5, 4.2, 8.8, 6.0, 2.9, 0.1, 7.3};
  double n = static_cast<double>(fixture.size());
  // Boost's median reorders the range it is given, so it works on a copy and the fixture keeps its
  // order.
  V copy = fixture;
  EXPECT_NEAR(Median(fixture, {}, "s"), boost::math::statistics::median(copy), 1e-12);
  EXPECT_NEAR(Variance(fixture, {}, "s"), boost::math::statistics::variance(fixture), 1e-12);
  // Boost gives the population forms; the sample forms follow from them.
  double g1 = boost::math::statistics::skewness(fixture);
  // For n = 13 the factor is sqrt(156) / 11, about 1.135, so the population and sample forms are
  // far enough apart for this check to tell them from each other.
  EXPECT_NEAR(Skewness(fixture), g1 * std::sqrt(n * (n - 1)) / (n - 2), 1e-12);
  double g2 = boost::math::statistics::excess_kurtosis(fixture);
  EXPECT_NEAR(Kurtosis(fixture), ((n + 1) * g2 + 6) * (n - 1) / ((n - 2) * (n - 3)), 1e-12);
  // The centred median of absolute deviations.
  V dev;
  // The deviations are taken about the median, not the mean, and then rebuilt independently of Mad
  // for comparison.
  double m = Median(fixture, {}, "s");
  for (double x : fixture) dev.push_back(std::fabs(x - m));
  EXPECT_NEAR(Mad(fixture), boost::math::statistics::median(dev), 1e-12);
}

TEST(Statistics, MeanConfidenceInterval) {
  // n = 6, mean 3.5, sample sd sqrt(3.5), t(0.975; 5) = 2.5705818366147395.
  MeanInterval ci = MeanCI({1, 2, 3, 4, 5, 6}, 0.95);
  // The half width is t times the standard error with n - 1 = 5 degrees of freedom, about 1.963,
  // so the interval runs from roughly 1.537 to 5.463.
  double w = 2.5705818366147395 * std::sqrt(3.5) / std::sqrt(6.0);
  EXPECT_DOUBLE_EQ(ci.mean, 3.5);
  EXPECT_NEAR(ci.lower, 3.5 - w, 1e-9);
  EXPECT_NEAR(ci.upper, 3.5 + w, 1e-9);
  // A higher confidence level must widen the interval.
  MeanInterval wide = MeanCI({1, 2, 3, 4, 5, 6}, 0.99);
  EXPECT_LT(wide.lower, ci.lower);
  // Five values are one too few, 1.5 is no probability, and NaN spoils the mean. Each sets all
  // three fields to the marker, so checking one field is enough for a caller.
  for (const auto& bad : {MeanCI({1, 2, 3, 4, 5}, 0.95), MeanCI({1, 2, 3, 4, 5, 6}, 1.5),
                          MeanCI({1, 2, 3, 4, 5, kNaN}, 0.95)}) {
    EXPECT_EQ(bad.mean, -999);
    EXPECT_EQ(bad.lower, -999);
    EXPECT_EQ(bad.upper, -999);
  }
}

// Entries are separated by colons, names are trimmed and lower-cased, and the bounds stay texts.
// An n in either case opens one end: "Pump=10,n" gives pump_low 10 and pump_high 99999. An entry
// open at both ends adds no bounds, and one with a missing bound, a third bound or a doubled equal
// sign is left out.
TEST(ValueRange, ConditionToMap) {
  struct Case {
    const char* condition;
    ValueRangeMap expected;
  } cases[] = {
      {"Pump=10,n", {{"pump_low", "10"}, {"pump_high", "99999"}}},
      {"pump=-N,N", {}},
      {"pump=5", {}},
      {"pump=-n,12.5", {{"pump_low", "-99999"}, {"pump_high", "12.5"}}},
      {" a=1,2:B=3,N ", {{"a_low", "1"}, {"a_high", "2"}, {"b_low", "3"}, {"b_high", "99999"}}},
      {"a=1,2,3:b==1,2", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(formatforpreprocessing(c.condition), c.expected) << c.condition;
}

// Both bounds are inclusive, and the result is the value itself or kOutOfRange. The texts 99999
// and -99999 mean no limit and are not compared as numbers, which is why 1e9 passes an upper bound
// of 99999. NaN fails even with both ends open, and so does a stream the map does not mention.
TEST(ValueRange, Parsemap) {
  ValueRangeMap both{{"pump_low", "5"}, {"pump_high", "10"}};
  ValueRangeMap open_low{{"pump_low", "-99999"}, {"pump_high", "12.5"}};
  ValueRangeMap open_high{{"pump_low", "3"}, {"pump_high", "99999"}};
  ValueRangeMap open_both{{"pump_low", "-99999"}, {"pump_high", "99999"}};
  ValueRangeMap junk{{"pump_low", "x"}, {"pump_high", "2"}};  // "x" reads as 0
  ValueRangeMap empty_text{{"pump_low", ""}, {"pump_high", "2"}};
  struct Case {
    const ValueRangeMap* map;
    const char* stream;
    double value;
    bool passes;
  } cases[] = {
      {&both, "Pump", 5, true},     {&both, "pump", 10, true},   {&both, "pump", 10.5, false},
      {&both, "pump", 4.9, false},  {&both, "other", 7, false},  {&both, "pump", kNaN, false},
      {&open_low, "pump", -1e9, true}, {&open_low, "pump", 13, false},
      {&open_high, "pump", 1e9, true}, {&open_high, "pump", 2, false},
      {&open_both, "pump", -1e300, true}, {&open_both, "pump", kNaN, false},
      {&junk, "pump", 0, true},     {&junk, "pump", -1, false},  {&empty_text, "pump", 1, false},
  };
  for (const auto& c : cases) {
    double expected = c.passes ? c.value : kOutOfRange;
    EXPECT_EQ(Parsemap(c.value, c.stream, *c.map), expected) << c.stream << " " << c.value;
  }
  // An empty map rejects the value here, whereas the median and the Find functions treat an empty
  // map as no filter. They therefore cannot simply hand every value to this function.
  EXPECT_EQ(Parsemap(1, "pump", {}), kOutOfRange);  // no bounds to pass
}

TEST(Aggregates, RangeFilteredWindow) {
  ValueRangeMap open_low{{"temp_low", "-99999"}, {"temp_high", "12.5"}};
  V window = {3, 20, 11};
  // The upper bound of 12.5 removes 20 and leaves 3 and 11, whose sum is 14 and average 7. The
  // stream is given as "Temp" and still finds the lower-case keys.
  EXPECT_EQ(FindMax(window, open_low, "Temp"), 11);
  EXPECT_EQ(FindCount(window, open_low, "Temp"), 2);
  EXPECT_EQ(FindAvg(window, open_low, "Temp"), 7);
  EXPECT_EQ(FindSum(window, open_low, "Temp"), 14);

  ValueRangeMap other{{"x_low", "1"}, {"x_high", "2"}};
  // A map with bounds for another stream lets nothing through. Sum, count and average then are 0,
  // but the maximum is -999, so that an empty window is not taken for one whose largest value is
  // 0.
  EXPECT_EQ(FindSum(window, other, "temp"), 0);
  EXPECT_EQ(FindCount(window, other, "temp"), 0);
  EXPECT_EQ(FindMax(window, other, "temp"), -999);
  EXPECT_EQ(FindAvg(window, other, "temp"), 0);

  ValueRangeMap bounds{{"p_low", "5"}, {"p_high", "10"}};
  EXPECT_EQ(FindCount({5, 10, 11}, bounds, "p"), 2);
  EXPECT_EQ(FindMin({1, 7, 8}, bounds, "p"), 7);

  EXPECT_EQ(FindMax({}, {}, "p"), -999);
  EXPECT_EQ(FindMin({}, {}, "p"), -999);
  EXPECT_EQ(FindSum({}, {}, "p"), 0);
  EXPECT_EQ(FindAvg({}, {}, "p"), 0);
  EXPECT_EQ(FindCount({}, {}, "p"), 0);
  // A leading NaN must not become the starting maximum, because no later comparison with it would
  // be true. The count below still includes NaN values when there is no filter.
  EXPECT_EQ(FindMax({kNaN, 1, 3, kNaN}, {}, "p"), 3);
  EXPECT_EQ(FindMin({kNaN, 4, 2}, {}, "p"), 2);
  EXPECT_EQ(FindCount({kNaN, 4, 2}, {}, "p"), 3);
}

TEST(Aggregates, NewestMinusOldest) {
  V values = {10, 20, 30, 40};
  V times = {3, 1, 2, 3};  // the last value of a shared time stands for it
  // In time order the values are 20 at 1, 30 at 2, then 10 and 40 at 3. The last of these stands
  // for time 3, so the difference is 40 - 20.
  WindowDiff d = FindDiff(values, times, {}, "s");
  EXPECT_EQ(d.value, 20);
  EXPECT_EQ(d.newest, 40);
  EXPECT_EQ(d.oldest, 20);
  // The caller's times are left sorted and no longer line up with the values. This is why each
  // later call gets a times list of its own.
  EXPECT_EQ(times, (V{1, 2, 3, 3}));

  V t2 = {1, 2};
  // The margin is the difference relative to the newest value, (10 - 8) / 10. A newest value of 0
  // would make that a division by 0, and the result is defined as 0.
  WindowDiff m = FindDiffmargin({8, 10}, t2, {}, "s");
  EXPECT_DOUBLE_EQ(m.value, 0.2);
  V t3 = {1, 2};
  EXPECT_EQ(FindDiffmargin({8, 0}, t3, {}, "s").value, 0);  // newest 0
  V t4 = {1, 2};
  EXPECT_EQ(FindDiffmargin({5, 5}, t4, {}, "s").value, 0);

  V short_times = {1};
  // Two values with one time cannot be paired, so the whole result stays 0.
  WindowDiff none = FindDiff({1, 2}, short_times, {}, "s");
  EXPECT_EQ(none.value, 0);
  EXPECT_EQ(none.newest, 0);
  V nan_times = {kNaN, 5, kNaN, 2};
  // Values whose time is NaN are left out. Of the remaining two, 4 belongs to time 2 and 2 to time
  // 5.
  WindowDiff with_nan = FindDiff({1, 2, 3, 4}, nan_times, {}, "s");
  EXPECT_EQ(with_nan.oldest, 4);
  EXPECT_EQ(with_nan.newest, 2);
  V all_nan = {kNaN};
  EXPECT_EQ(FindDiff({1}, all_nan, {}, "s").value, 0);
}

TEST(Outliers, QuartileFences) {
  V ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 1000};
  // The fences lie 1.5 and 3 interquartile ranges beyond the quartiles: 8 + 3 * 5 = 23.
  Outliers o = Getoutliers(ten, {}, "s");  // Q1 3, Q3 8, upper outer fence 23
  EXPECT_TRUE(o.mild.empty());
  EXPECT_EQ(o.extreme, V{1000});
  // The halves are {1, 2} and {4, 100}, so Q3 is 52 and the range 50.5. In so short a window the
  // large value widens its own fence and stays inside it.
  o = Getoutliers({1, 2, 3, 4, 100}, {}, "s");  // upper inner fence 127.75
  EXPECT_TRUE(o.mild.empty() && o.extreme.empty());
  // With a range of 0 the fences coincide with the value, and a value on a fence is not an
  // outlier.
  o = Getoutliers({4, 4}, {}, "s");
  EXPECT_TRUE(o.mild.empty() && o.extreme.empty());
  o = Getoutliers({}, {}, "s");
  EXPECT_TRUE(o.mild.empty() && o.extreme.empty());
  // Q1 2, Q3 4 (IQR 2): 8.5 is beyond 7 (inner) but not 10 (outer); -10 is extreme.
  o = Getoutliers({8.5, 2, 3, 4, 2, 3, 4, -10, 3}, {}, "s");
  // A value beyond the outer fence is listed only as extreme, so the two lists do not overlap.
  EXPECT_EQ(o.mild, V{8.5});
  EXPECT_EQ(o.extreme, V{-10});
  ValueRangeMap range{{"s_low", "0"}, {"s_high", "100"}};
  o = Getoutliers(ten, range, "s");  // 1000 filtered out before the fences
  EXPECT_TRUE(o.mild.empty() && o.extreme.empty());
}

TEST(Outliers, RepeatedSmallWindowsAreSkipped) {
  V six = {1, 2, 1, 2, 1, 2};
  Outliers o = Getoutliersx(six, {}, "s", 6, -1);
  EXPECT_TRUE(o.mild.empty() && o.extreme.empty());
  V seven = {1, 1, 1, 2, 2, 2, 50};  // n = 7 is outside 6..6: searched
  o = Getoutliersx(seven, {}, "s", 6, -1);
  EXPECT_EQ(o.extreme, V{50});
  // The size now lies within 6..999, but skipping also needs every value to occur more than once.
  // The single 50 causes the search to go ahead.
  o = Getoutliersx({1, 1, 1, 2, 2, 2, 50}, {}, "s", 6, 999);  // 50 occurs once
  EXPECT_EQ(o.extreme, V{50});
  o = Getoutliersx({7}, {}, "s", 0, 999);
  EXPECT_TRUE(o.mild.empty() && o.extreme.empty());
}

TEST(Spikes, SmoothedZScore) {
  // The first six values only form the baseline, which leaves five to test in a window of eleven.
  SpikeResult r = ZScore({1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 100});
  EXPECT_EQ(r.spikes, 1);
  EXPECT_EQ(r.tested, "1.000,2.000,1.000,2.000,100.000");  // every value from the seventh
  r = ZScore({1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1});
  EXPECT_EQ(r.spikes, 0);
  // Without a spike the list of tested values stays empty, although values were tested.
  EXPECT_EQ(r.tested, "");
  // Ten values give the marker while eleven give a count, even after a constant start.
  r = ZScore(V(10, 1.0));
  EXPECT_EQ(r.spikes, -999);
  // A constant start has a deviation of 0: any change is a spike.
  r = ZScore({5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5.001});
  EXPECT_EQ(r.spikes, 1);
  r = ZScore({1, 2, 1, 2, 1, 2, kNaN, kInf, 1, 2, 1});
  EXPECT_GE(r.spikes, 0);  // defined, whatever the count
}

TEST(Repeats, UniqueChangesAndConsistency) {
  // Each occurrence after the first is listed, so three 2s give two entries.
  UniqueResult u = Unique({1, 2, 2, 2});
  EXPECT_EQ(u.repeated, "2.00,2.00");
  EXPECT_EQ(u.found, "found");
  // NaN is not equal to itself and so does not count as a repeat.
  u = Unique({1, kNaN, kNaN, 3});
  EXPECT_EQ(u.repeated, "");
  EXPECT_EQ(u.found, "");

  ChangeCount c = CountDistinctvalsInt({1, 1, 1});
  EXPECT_EQ(c.changes, 0);
  EXPECT_EQ(c.shares, "");
  c = CountDistinctvalsInt({1, 0, 1, 1});
  // Changes are counted between neighbours: 1 to 0 and 0 to 1, while the last pair is equal. The
  // shares are written only when there was a change; here three of four values are 1.
  EXPECT_EQ(c.changes, 2);
  EXPECT_EQ(c.shares, "Percentage of 1's: 0.75, Percentage of 0's: 0.25, ");
  EXPECT_EQ(CountDistinctvalsInt({}).changes, 0);

  ConsistencyResult k = Consistency({"1", "2.5", "x"});
  EXPECT_EQ(k.consistent, 0);
  // The pairs are flattened two by two. Neighbours that mix a number with other text come first,
  // here 2.5 and x, followed by numbers of which only one has a decimal point, here 1 and 2.5.
  EXPECT_EQ(k.pairs, (std::vector<std::string>{"2.5", "x", "1", "2.5"}));
  k = Consistency({"1", "2", "3"});
  EXPECT_EQ(k.consistent, 1);
  EXPECT_TRUE(k.pairs.empty());
  k = Consistency({"1.5", "a", "2"});  // numeric neighbours 1.5 and 2 disagree on the point
  EXPECT_EQ(k.consistent, 0);
  // The second check looks at numbers only, so 1.5 and 2 become neighbours once "a" is passed
  // over, and their pair follows the two mixed ones.
  EXPECT_EQ(k.pairs, (std::vector<std::string>{"1.5", "a", "a", "2", "1.5", "2"}));
  EXPECT_EQ(Consistency({}).consistent, 1);
}

}  // namespace
