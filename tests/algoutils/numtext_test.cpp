// The one integer parser of the service.
#include "algoutils/numtext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <system_error>

namespace {
using namespace algoutils;

// The failing and passing ends are not symmetrical: 9223372036854775808 is one above the largest
// int64_t, yet the same digits after a minus sign are exactly INT64_MIN and must parse.
TEST(NumText, WholeNumberSyntax) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {{"0", true, 0},     {"+5", true, 5},   {"-0", true, 0},  {"007", true, 7},
               {"1.5", false, 0},  {" 1", false, 0},  {"1 ", false, 0}, {"-", false, 0},
               {"0x10", false, 0}, {"1e3", false, 0}, {"9223372036854775808", false, 0},
               {"-9223372036854775808", true, INT64_MIN}};
  for (const auto& c : cases) {
    auto n = ParseWholeNumber(c.text);
    EXPECT_EQ(n.ok(), c.ok) << c.text;
    // Both flags are checked so that a wrong success or failure is reported above without then
    // reading a value that a failed result does not hold.
    if (c.ok && n.ok()) {
      EXPECT_EQ(*n, c.value) << c.text;
    }
  }
}

// Syntax and range failures share one message layout but differ in code, so callers can tell a
// malformed number from one that is merely too large.
TEST(NumText, ErrorsNameTheTextAndTheReason) {
  auto bad = ParseWholeNumber("12a");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, std::errc::invalid_argument);
  EXPECT_EQ(bad.error().text, "parsing \"12a\": invalid syntax");
  auto big = ParseWholeNumber("9223372036854775808");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().code, std::errc::result_out_of_range);
  EXPECT_EQ(big.error().text, "parsing \"9223372036854775808\": value out of range");
}

}  // namespace
