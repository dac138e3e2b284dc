// Ordering, similarity and list helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

#include "algoutils/clock.h"
#include "algoutils/listhelpers.h"
#include "algoutils/similarity.h"
#include "algoutils/sorting.h"

namespace {
using namespace algoutils;
using Texts = std::vector<std::string>;
constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Sorting, ScoreAndRowMaps) {
  std::map<std::string, double> scores{{"a", -5}, {"b", 3}, {"c", 4}};
  // Mode 1 puts the largest magnitude first, whatever the sign: 5, 4, 3 for a, c, b.
  EXPECT_EQ(SortMap(scores, 1), (Texts{"a", "c", "b"}));
  EXPECT_EQ(SortMap(scores, 0), (Texts{"a", "b", "c"}));
  // NaN compares false with everything, which would break the strict ordering std::sort requires,
  // so it needs a fixed place. That place is the end in both modes.
  scores["n"] = kQuietNaN;
  EXPECT_EQ(SortMap(scores, 1), (Texts{"a", "c", "b", "n"}));
  EXPECT_EQ(SortMap(scores, 0), (Texts{"a", "b", "c", "n"}));

  RowMap rows{{"x", {"r1", "2"}}, {"y", {"r2", "10"}}, {"z", {"r3", "7"}}, {"w", {"r4", "seven"}},
              {"v", {"r5"}}};
  // The second argument picks the column, whose texts are compared as numbers with the largest
  // first. As text, "7" would come before "10".
  auto ordered = SortMapStringInt(rows, 1);
  ASSERT_EQ(ordered.size(), 5u);
  EXPECT_EQ(ordered[0][0], "r2");
  EXPECT_EQ(ordered[1][0], "r3");
  EXPECT_EQ(ordered[2][0], "r1");
  // "seven" and the row without the column read as 0 and come last.
  EXPECT_EQ((std::set<std::string>{ordered[3][0], ordered[4][0]}), (std::set<std::string>{"r4", "r5"}));

  // Each row comes back with its key appended as the last column, so {"B", {"0"}} becomes {"0",
  // "B"}.
  auto by_key = SortMapString({{"b", {"2"}}, {"a", {"1"}}, {"B", {"0"}}}, 0);
  EXPECT_EQ(by_key, (std::vector<Texts>{{"0", "B"}, {"1", "a"}, {"2", "b"}}));
}

TEST(Sorting, MembershipCodesAndCounts) {
  EXPECT_EQ(BinarySearch({}, "a"), 0);
  // The answer is 1 or 0 for membership, not a position, and the list need not be sorted
  // beforehand.
  EXPECT_EQ(BinarySearch({"c", "a"}, "a"), 1);
  EXPECT_EQ(BinarySearch({"c", "a"}, "b"), 0);

  Texts categories{"b", "a", "b", "c"};
  // Codes count the distinct texts in sorted order from 1, so both b entries share code 2. The
  // caller's list is left sorted, which is why it is passed as a named variable and checked
  // afterwards.
  auto codes = Dohotencode(categories);
  EXPECT_EQ(codes, (std::map<std::string, int64_t>{{"a", 1}, {"b", 2}, {"c", 3}}));
  EXPECT_EQ(categories, (Texts{"a", "b", "b", "c"}));
  Texts with_empty{"x", "", "y"};
  // The empty text takes code 0 and uses up no number, so x still starts at 1.
  EXPECT_EQ(Dohotencode(with_empty), (std::map<std::string, int64_t>{{"", 0}, {"x", 1}, {"y", 2}}));

  EXPECT_EQ(Countdupes({"x", "y", "x"}), (Texts{"x{2}", "y{1}"}));
  EXPECT_EQ(Countdupes({}), Texts{});
}

TEST(Similarity, TextPairs) {
  // The score is 1 minus the edit distance over the longer length: one replacement in 10
  // characters gives 0.9, and three edits over 7 give the kitten result. Two empty texts would
  // divide 0 by 0 and are defined as 1.
  EXPECT_DOUBLE_EQ(TextSimilarity("abcdefghij", "abcdefghiX"), 0.9);
  EXPECT_DOUBLE_EQ(TextSimilarity("", ""), 1);
  EXPECT_DOUBLE_EQ(TextSimilarity("kitten", "sitting"), 1 - 3.0 / 7);
  EXPECT_DOUBLE_EQ(TextSimilarity("\xC3\xA9t\xC3\xA9", "ete"), 1 - 2.0 / 3);  // characters, not bytes

  // Quotes are stripped and spaces become dashes in the key.
  auto m = Nlpcorr({"\"new york\""}, {"new york"});
  EXPECT_EQ(m, (std::map<std::string, double>{{"new-york", 1}}));
  EXPECT_TRUE(Nlpcorr({"abcdefghij"}, {"abcdefghiX"}).empty());  // 0.9 is not above 0.95
  // "pump" is used once handled: the later first-list texts skip it.
  m = Nlpcorr({"pump", "pumps", "pump"}, {"pump"});
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.count("pump"), 1u);
  m = Nlpcorr({"\"", "x"}, {"", "x"});  // a lone quote strips to the empty text
  EXPECT_EQ(m.at(""), 1);
  EXPECT_EQ(m.at("x"), 1);
  // The text has 21 characters, so one differing digit scores 20/21, about 0.952, and passes
  // before the exact match further on is considered. The key comes from the first list, hence 01
  // and not 02.
  m = Nlpcorr({"a long sensor name 01"}, {"a long sensor name 02", "a long sensor name 01"});
  EXPECT_EQ(m.begin()->first, "a-long-sensor-name-01");
  EXPECT_NEAR(m.begin()->second, 20.0 / 21, 1e-12);  // first above 0.95 wins
}

TEST(Similarity, KolmogorovSmirnov) {
  std::vector<double> a{3, 1, 2, 4, 5}, b{5, 4, 3, 2, 1};
  // Identical samples have a distance of 0 and so a probability of 1.
  EXPECT_DOUBLE_EQ(KSTest(a, b), 1);
  EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 4, 5}));  // the caller's lists are left sorted

  // D = 1 over 5 + 5 values: z = sqrt(2.5), large form 2(x - x^4 + x^9), x = e^-5.
  std::vector<double> lo{1, 2, 3, 4, 5}, hi{6, 7, 8, 9, 10};
  // The exponent is -2 * z * z = -5. Terms are x to the power k * k with alternating signs; the
  // next one, e^-80, is far below the tolerance.
  double x = std::exp(-5.0);
  EXPECT_NEAR(KSTest(lo, hi), 2 * (x - std::pow(x, 4) + std::pow(x, 9)), 1e-15);
  // D = 0.5 over 4 + 4: z = 0.5 * sqrt(2), small form.
  std::vector<double> p{1, 2, 3, 4}, q{3, 4, 5, 6};
  // After the value 2, half of p and none of q has been passed, which gives D = 0.5. The factor
  // sqrt(2) is sqrt(4 * 4 / (4 + 4)).
  double z = 0.5 * std::sqrt(2.0), sum = 0;
  for (int j = 1; j <= 4; ++j) sum += std::exp(-std::pow(2 * j - 1, 2) * M_PI * M_PI / (8 * z * z));
  EXPECT_NEAR(KSTest(p, q), 1 - std::sqrt(2 * M_PI) / z * sum, 1e-12);

  // NaN values move to the front when sorting and are left out of the comparison, so {1, 2}
  // remains and matches plain.
  std::vector<double> with_nan{kQuietNaN, 2, 1, kQuietNaN}, plain{1, 2};
  EXPECT_DOUBLE_EQ(KSTest(with_nan, plain), 1);
  EXPECT_TRUE(std::isnan(with_nan[0]) && std::isnan(with_nan[1]));
  std::vector<double> none{kQuietNaN}, some{1};
  // With no usable values on one side there is no evidence of a difference, and the result is 1.
  EXPECT_DOUBLE_EQ(KSTest(none, some), 1);
  std::vector<double> empty;
  EXPECT_DOUBLE_EQ(KSTest(empty, some), 1);
}

TEST(Similarity, Distances) {
  // The pairs are latitude, then longitude. Equal coordinates collapse into one, so {0, 0} is
  // treated like the single-element {45} below.
  EXPECT_EQ(Geodiff({0, 0}, {1, 1}, "K"), -999);  // each collapses to one value
  EXPECT_NEAR(Geodiff({45, 7}, {45, 8}, "K"), 78.6, 0.05);
  EXPECT_EQ(Geodiff({45}, {45, 8}, "K"), -999);
  EXPECT_EQ(Geodiff({kQuietNaN, 7}, {45, 8}, "K"), -999);
  // Equal points must give exactly 0. In a formula based on acos, rounding can lift the cosine
  // just above 1, where acos gives NaN.
  EXPECT_DOUBLE_EQ(Geodiff({45.123456789, 7.987654321}, {45.123456789, 7.987654321}, "K"), 0);
  EXPECT_NEAR(Geodiff({90, 0}, {-90, 1}, "K"), 180 * 60 * 1.1515 * 1.609344, 1e-6);
  EXPECT_EQ(Uniquefloatslice({1, 2, 1, 3, 2}), (std::vector<double>{1, 2, 3}));
}

TEST(Lists, LogarithmsAndSyntheticValues) {
  // Values without a finite logarithm are dropped, so the result can be shorter than the input and
  // positions no longer correspond.
  EXPECT_EQ(Dolog({1, 0, -2}), std::vector<double>{0});
  EXPECT_EQ(Dolog({kQuietNaN, std::exp(2.0)}), std::vector<double>{2});

  std::vector<double> empty;
  EXPECT_TRUE(Randomnormals(empty, 5).empty());
  std::vector<double> inf{std::numeric_limits<double>::infinity()};
  // A list whose mean is not finite gets nothing appended and keeps its size.
  EXPECT_EQ(Randomnormals(inf, 5).size(), 1u);
  std::vector<double> huge{1e308, 1e308};  // mean overflows
  EXPECT_EQ(Randomnormals(huge, 5).size(), 2u);

  std::vector<double> values{10, 10, 10, 10};
  Randomnormals(values, 1000);
  ASSERT_EQ(values.size(), 1004u);
  // The four given values stay in front, so the mean is taken over the 1000 appended ones only.
  double mean = std::accumulate(values.begin() + 4, values.end(), 0.0) / 1000;
  EXPECT_NEAR(mean, 10, 0.2);  // m * z * u has mean 0
  EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }));
}

TEST(Lists, DrawsAreFixedByTheClock) {
  // The clock is shared by the whole process and must be put back, or later tests would see a
  // frozen time. The checks in between are EXPECT ones, which carry on after a failure, so the
  // restoring line is reached.
  auto saved = SystemClock().now;
  SystemClock().now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1234)); };
  std::vector<int64_t> a(50), b(50);
  std::iota(a.begin(), a.end(), 0);
  std::iota(b.begin(), b.end(), 0);
  ShuffleSlice(a);
  ShuffleSlice(b);
  EXPECT_EQ(a, b);
  std::vector<int64_t> sorted = a;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int64_t> original(50);
  std::iota(original.begin(), original.end(), 0);
  EXPECT_EQ(sorted, original);  // a permutation
  // With the time fixed, the order is the same on each run, so this cannot fail by a chance
  // identity shuffle.
  EXPECT_NE(a, original);
  std::vector<double> r1{5, 6}, r2{5, 6};
  EXPECT_EQ(Randomnormals(r1, 3), Randomnormals(r2, 3));
  SystemClock().now = saved;

  std::vector<int64_t> one{7}, none;
  EXPECT_EQ(ShuffleSlice(one), std::vector<int64_t>{7});
  EXPECT_TRUE(ShuffleSlice(none).empty());
}

TEST(Lists, ShuffleIsUniform) {
  // Every one of the 6 orders of 3 items turns up about equally often.
  std::mt19937_64 gen(42);
  std::map<std::vector<int>, int> seen;
  for (int k = 0; k < 60000; ++k) {
    std::vector<int> v{0, 1, 2};
    ShuffleTail(std::span<int>(v), 2, gen);
    ++seen[v];
  }
  ASSERT_EQ(seen.size(), 6u);
  // Each order is expected 60000 / 6 = 10000 times with a standard deviation of about 91, so 500
  // is more than five deviations.
  for (const auto& [order, count] : seen) EXPECT_NEAR(count, 10000, 500);
}

}  // namespace
