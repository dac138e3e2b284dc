/*
 * Produces 64-bit pseudo-random numbers in blocks of 312. The constructor spreads the seed over
 * state_. Refill advances the whole state, then writes tempered copies to out_ and leaves state_
 * untempered, because the next refill builds on it.
 */
#include "skorvel/blockmt.h"

namespace skorvel {

namespace {

constexpr size_t kShift = 156;
constexpr uint64_t kMatrix = 0xB5026F5AA96619E9ULL;
constexpr uint64_t kUpper = ~uint64_t{0} << 31;
constexpr uint64_t kLower = ~kUpper;

uint64_t Twisted(uint64_t current, uint64_t next, uint64_t far) {
  const uint64_t y = (current & kUpper) | (next & kLower);
  return far ^ (y >> 1) ^ (kMatrix & (0 - (y & 1)));
}

}  // namespace

BlockMt64::BlockMt64(uint64_t seed) {
  state_[0] = seed;
  for (size_t i = 1; i < kSize; ++i) {
    const uint64_t x = state_[i - 1];
    state_[i] = 6364136223846793005ULL * (x ^ (x >> 62)) + i;
  }
}

void BlockMt64::Refill() {
  size_t k = 0;
  for (; k < kSize - kShift; ++k) state_[k] = Twisted(state_[k], state_[k + 1], state_[k + kShift]);
  // From k = 156 on, the far word is k - 156, already replaced in this refill, so the loops must
  // run in ascending order.
  for (; k < kSize - 1; ++k) state_[k] = Twisted(state_[k], state_[k + 1], state_[k + kShift - kSize]);
  state_[kSize - 1] = Twisted(state_[kSize - 1], state_[0], state_[kShift - 1]);
  for (size_t i = 0; i < kSize; ++i) {
    uint64_t z = state_[i];
    z ^= (z >> 29) & 0x5555555555555555ULL;
    z ^= (z << 17) & 0x71D67FFFEDA60000ULL;
    z ^= (z << 37) & 0xFFF7EEE000000000ULL;
    z ^= z >> 43;
    out_[i] = z;
  }
  next_ = 0;
}

}  // namespace skorvel
