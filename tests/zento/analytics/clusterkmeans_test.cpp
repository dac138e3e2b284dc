// k-means: refused settings, a fixed seed on a small fixture, fewer points
// than clusters, and the distance name that must not change assignments.
#include <gtest/gtest.h>

#include <cmath>

#include "zento/analytics/clusterkmeans.h"

namespace {
using namespace zento::analytics;

// Two tight groups far apart, interleaved in input order.
const std::vector<ClusterPoint> kTwoGroups = {{0, 0}, {100, 100}, {1, 0}, {101, 99},
                                              {0, 1}, {99, 100},  {1, 1}};

TEST(KMeansTest, RefusesTooFewIterationsOrClusters) {
  EXPECT_FALSE(KMeans::Make(0, 8, ClusterDistance::kEuclidean, 1).ok());
  EXPECT_FALSE(KMeans::Make(10, 1, ClusterDistance::kEuclidean, 1).ok());
  EXPECT_TRUE(KMeans::Make(1, 2, ClusterDistance::kEuclidean, 1).ok());
  auto km = KMeans::Make(10, 2, ClusterDistance::kEuclidean, 1);
  EXPECT_FALSE(km->Learn({}).ok());
  EXPECT_FALSE(km->Learn({{0, 0}, {std::nan(""), 1}}).ok());
}

TEST(KMeansTest, SeparatesTwoGroupsWithAnySeed) {
  for (uint64_t seed : {1u, 2u, 42u, 1234567u}) {
    auto km = KMeans::Make(100, 2, ClusterDistance::kEuclidean, seed);
    ASSERT_TRUE(km->Learn(kTwoGroups).ok());
    // Numbered by first appearance: the group of the first point is 1.
    EXPECT_EQ(km->Guesses(), (std::vector<int>{1, 2, 1, 2, 1, 2, 1})) << seed;
    EXPECT_EQ(km->Sizes(), (std::vector<int64_t>{4, 3})) << seed;
  }
}

TEST(KMeansTest, FixedSeedRepeatsAndDistanceNameChangesNothing) {
  // Three loose groups and four clusters: where the fourth centre lands
  // depends on the seed, so runs are compared with each other.
  std::vector<ClusterPoint> points;
  for (int i = 0; i < 30; ++i) {
    points.push_back({static_cast<double>(i % 3) * 10 + (i * 7 % 5) * 0.7, (i * 11 % 13) * 0.5});
  }
  auto a = KMeans::Make(1000, 4, ClusterDistance::kEuclidean, 99);
  auto b = KMeans::Make(1000, 4, ClusterDistance::kEuclidean, 99);
  auto squared = KMeans::Make(1000, 4, ClusterDistance::kSquaredEuclidean, 99);
  ASSERT_TRUE(a->Learn(points).ok());
  ASSERT_TRUE(b->Learn(points).ok());
  ASSERT_TRUE(squared->Learn(points).ok());
  EXPECT_EQ(a->Guesses(), b->Guesses());
  EXPECT_EQ(a->Guesses(), squared->Guesses());
  EXPECT_EQ(a->Sizes(), squared->Sizes());
  int64_t total = 0;
  for (auto s : a->Sizes()) total += s;
  EXPECT_EQ(total, 30);
}

TEST(KMeansTest, FewerDistinctPointsThanClusters) {
  struct Case {
    std::vector<ClusterPoint> points;
    std::vector<int> guesses;
    std::vector<int64_t> sizes;
  } cases[] = {
      {{{1, 1}, {2, 2}, {3, 3}}, {1, 2, 3}, {1, 1, 1, 0, 0, 0, 0, 0}},
      {{{5, 5}}, {1}, {1, 0, 0, 0, 0, 0, 0, 0}},
      {{{5, 5}, {5, 5}, {5, 5}}, {1, 1, 1}, {3, 0, 0, 0, 0, 0, 0, 0}},
      {{{0, 0}, {9, 9}, {0, 0}}, {1, 2, 1}, {2, 1, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto km = KMeans::Make(1000, 8, ClusterDistance::kEuclidean, 3);
    ASSERT_TRUE(km->Learn(c.points).ok());
    EXPECT_EQ(km->Guesses(), c.guesses);
    EXPECT_EQ(km->Sizes(), c.sizes);
  }
}

TEST(KMeansTest, IterationLimitStopsLloydRounds) {
  auto km = KMeans::Make(1, 2, ClusterDistance::kEuclidean, 5);
  ASSERT_TRUE(km->Learn(kTwoGroups).ok());
  EXPECT_EQ(km->Rounds(), 1);
  int64_t total = km->Sizes()[0] + km->Sizes()[1];
  EXPECT_EQ(total, 7);
}

}  // namespace
