#pragma once
// Seedable random generator shared under a lock, and the draws built on it.
// The draws are written out here (not left to the standard distributions) so
// a fixed seed gives the same numbers with every standard library.
// Header-only: the anomaly scorer keeps a generator of its own with it.
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>
#include <span>
#include <utility>

namespace algoutils {

// Unbiased integer in [0, bound), bound > 0: draws below 2^64 mod bound are
// rejected so every remainder is equally likely.
template <class Gen>
uint64_t UniformBelow(Gen& gen, uint64_t bound) {
  while (true) {
    uint64_t r = gen();
    // The threshold is below the bound: only a draw below the bound needs
    // it, which spares shuffles a second division per swap.
    if (r >= bound || r >= (0 - bound) % bound) return r % bound;
  }
}

// Uniform double in [0, 1) with 53 random bits.
template <class Gen>
double Uniform01(Gen& gen) {
  return static_cast<double>(gen() >> 11) * 0x1.0p-53;
}

// Standard normal deviate (polar method).
template <class Gen>
double StandardNormal(Gen& gen) {
  while (true) {
    double u = 2 * Uniform01(gen) - 1;
    double v = 2 * Uniform01(gen) - 1;
    double s = u * u + v * v;
    if (s > 0 && s < 1) return u * std::sqrt(-2 * std::log(s) / s);
  }
}

// Fisher-Yates from the last position down, `steps` swaps: each position is
// swapped with a uniformly chosen position at or below it. After k steps the
// last k positions hold a uniform random draw without replacement; with
// size - 1 steps the whole list is a uniform permutation.
template <class T, class Gen>
void ShuffleTail(std::span<T> items, size_t steps, Gen& gen) {
  size_t n = items.size();
  for (size_t done = 0; done < steps && done + 1 < n; ++done) {
    size_t i = n - 1 - done;
    size_t j = static_cast<size_t>(UniformBelow(gen, i + 1));
    std::swap(items[i], items[j]);
  }
}

// One generator for many threads: every draw happens under its lock.
class SharedRandom {
 public:
  explicit SharedRandom(uint64_t seed) : gen_(seed) {}
  void Seed(uint64_t seed) {
    std::lock_guard lock(mutex_);
    gen_.seed(seed);
  }
  // Runs fn(generator) under the lock.
  template <class Fn>
  auto With(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(gen_);
  }
  // A seed for a per-call generator, so long draws need not hold the lock.
  uint64_t NextSeed() {
    return With([](std::mt19937_64& g) { return g(); });
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 gen_;
};

}  // namespace algoutils
