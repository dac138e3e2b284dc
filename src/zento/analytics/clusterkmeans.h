#pragma once
// k-means over two-dimensional points: k-means++ seeding from a seedable
// generator, then Lloyd iterations until no point changes cluster.
//
// Nearest centres are found by squared distance whichever distance is named,
// so the choice of Euclidean or squared Euclidean distance never changes an
// assignment. Clusters are numbered from 1 in the order in which the points
// first reach them; with fewer distinct points than clusters, the extra
// clusters stay empty (size 0).
#include <cstdint>
#include <vector>

#include "algoutils/result.h"

namespace zento::analytics {

struct ClusterPoint {
  double x = 0;
  double y = 0;
};

enum class ClusterDistance { kEuclidean, kSquaredEuclidean };

class KMeans {
 public:
  // Refuses fewer than 1 iteration and fewer than 2 clusters.
  static algoutils::Result<KMeans> Make(int iterations, int clusters, ClusterDistance distance,
                                        uint64_t seed);

  // Fails on an empty list or on a point that is not a finite number.
  algoutils::Status Learn(const std::vector<ClusterPoint>& points);

  // For each point in input order, its cluster number (1 to the number of
  // clusters).
  const std::vector<int>& Guesses() const { return guesses_; }
  // Points per cluster, cluster 1 first, one entry per cluster.
  const std::vector<int64_t>& Sizes() const { return sizes_; }
  // Lloyd rounds run by the last Learn.
  int Rounds() const { return rounds_; }
  ClusterDistance distance() const { return distance_; }

 private:
  KMeans(int iterations, int clusters, ClusterDistance distance, uint64_t seed)
      : iterations_(iterations), clusters_(clusters), distance_(distance), seed_(seed) {}

  int iterations_;
  int clusters_;
  ClusterDistance distance_;
  uint64_t seed_;
  std::vector<int> guesses_;
  std::vector<int64_t> sizes_;
  int rounds_ = 0;
};

}  // namespace zento::analytics
