#pragma once
// The numbers of std::mt19937_64 for a given seed, made a whole state at a
// time: the permutation tests draw millions per score, and the standard
// engine's draw-by-draw tempering and state updates cost more than the
// shuffles they feed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace skorvel {

class BlockMt64 {
 public:
  using result_type = uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }

  explicit BlockMt64(uint64_t seed);
  result_type operator()() {
    if (next_ == kSize) Refill();
    return out_[next_++];
  }

 private:
  static constexpr size_t kSize = 312;
  void Refill();

  std::array<uint64_t, kSize> state_{};
  std::array<uint64_t, kSize> out_{};
  size_t next_ = kSize;
};

}  // namespace skorvel
