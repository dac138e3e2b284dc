#include "skorvel/blockmt.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Scores drawn with a fixed seed stay what they were with the standard engine.
TEST(BlockMt64, TheStandardEnginesNumbers) {
  for (uint64_t seed : {uint64_t{0}, uint64_t{5489}, uint64_t{0x9E3779B97F4A7C15}, ~uint64_t{0}}) {
    SCOPED_TRACE(seed);
    std::mt19937_64 standard(seed);
    skorvel::BlockMt64 block(seed);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(block(), standard()) << "draw " << i;
  }
}

}  // namespace
