#include "zento/analytics/clusterkmeans.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "algoutils/randomgen.h"

namespace zento::analytics {
namespace {

using algoutils::Error;

double SquaredDistance(const ClusterPoint& a, const ClusterPoint& b) {
  double dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

size_t Nearest(const ClusterPoint& p, const std::vector<ClusterPoint>& centres) {
  size_t best = 0;
  double best_d = std::numeric_limits<double>::infinity();
  for (size_t c = 0; c < centres.size(); ++c) {
    double d = SquaredDistance(p, centres[c]);
    if (d < best_d) {
      best_d = d;
      best = c;
    }
  }
  return best;
}

// k-means++: the first centre uniformly, each further one with probability
// proportional to its squared distance from the nearest centre so far. Stops
// early when every point already sits on a centre (fewer distinct points than
// clusters).
std::vector<ClusterPoint> SeedCentres(const std::vector<ClusterPoint>& points, size_t k,
                                      std::mt19937_64& gen) {
  std::vector<ClusterPoint> centres;
  centres.push_back(points[algoutils::UniformBelow(gen, points.size())]);
  std::vector<double> nearest(points.size());
  for (size_t i = 0; i < points.size(); ++i) nearest[i] = SquaredDistance(points[i], centres[0]);
  while (centres.size() < k) {
    double total = 0;
    for (double d : nearest) total += d;
    if (!(total > 0)) break;
    double target = algoutils::Uniform01(gen) * total;
    size_t pick = points.size() - 1;
    for (size_t i = 0; i < points.size(); ++i) {
      if (nearest[i] <= 0) continue;
      if (target < nearest[i]) {
        pick = i;
        break;
      }
      target -= nearest[i];
    }
    // Rounding can leave the walk at a point that already is a centre.
    while (nearest[pick] <= 0) --pick;
    centres.push_back(points[pick]);
    for (size_t i = 0; i < points.size(); ++i) {
      nearest[i] = std::min(nearest[i], SquaredDistance(points[i], centres.back()));
    }
  }
  return centres;
}

}  // namespace

algoutils::Result<KMeans> KMeans::Make(int iterations, int clusters, ClusterDistance distance,
                                       uint64_t seed) {
  if (iterations < 1) {
    return Error{std::make_error_code(std::errc::invalid_argument), "iterations must be at least 1, got " + std::to_string(iterations)};
  }
  if (clusters < 2) return Error{std::make_error_code(std::errc::invalid_argument), "clusters must be at least 2, got " + std::to_string(clusters)};
  return KMeans(iterations, clusters, distance, seed);
}

algoutils::Status KMeans::Learn(const std::vector<ClusterPoint>& points) {
  if (points.empty()) return Error{std::make_error_code(std::errc::invalid_argument), "no points to learn"};
  for (const auto& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return Error{std::make_error_code(std::errc::invalid_argument), "a point is not a finite number"};
  }
  std::mt19937_64 gen(seed_);
  std::vector<ClusterPoint> centres = SeedCentres(points, static_cast<size_t>(clusters_), gen);

  std::vector<size_t> assign(points.size(), centres.size());
  rounds_ = 0;
  for (int round = 0; round < iterations_; ++round) {
    bool changed = false;
    for (size_t i = 0; i < points.size(); ++i) {
      size_t c = Nearest(points[i], centres);
      if (c != assign[i]) {
        assign[i] = c;
        changed = true;
      }
    }
    ++rounds_;
    if (!changed) break;
    std::vector<ClusterPoint> sums(centres.size());
    std::vector<size_t> counts(centres.size());
    for (size_t i = 0; i < points.size(); ++i) {
      sums[assign[i]].x += points[i].x;
      sums[assign[i]].y += points[i].y;
      ++counts[assign[i]];
    }
    // A centre that lost all its points keeps its place.
    for (size_t c = 0; c < centres.size(); ++c) {
      if (counts[c] > 0) {
        centres[c] = {sums[c].x / static_cast<double>(counts[c]),
                      sums[c].y / static_cast<double>(counts[c])};
      }
    }
  }

  // Number the clusters by first appearance so the numbering does not depend
  // on the order in which the centres were seeded.
  std::vector<int> number(centres.size(), 0);
  int next = 1;
  guesses_.assign(points.size(), 0);
  sizes_.assign(static_cast<size_t>(clusters_), 0);
  for (size_t i = 0; i < points.size(); ++i) {
    int& n = number[assign[i]];
    if (n == 0) n = next++;
    guesses_[i] = n;
    ++sizes_[static_cast<size_t>(n - 1)];
  }
  return {};
}

}  // namespace zento::analytics
