#include "algoutils/json.h"
#include "algoutils/cleandata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
using namespace algoutils;

TEST(Json, ShortestNumbers) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0, "0"},          {1, "1"},         {-2, "-2"},           {0.1, "0.1"},
      {1.5, "1.5"},      {100, "100"},     {1e20, "100000000000000000000"},
      {0.000001, "0.000001"},              {1e-7, "1e-07"},      {2.0 / 3, "0.6666666666666666"},
      {1e21, "1e+21"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatShortest(c.v), c.text) << c.v;
  EXPECT_EQ(FormatShortest(std::nan("")), "");
  EXPECT_EQ(FormatShortest(std::numeric_limits<double>::infinity()), "");
}

TEST(Json, NumbersDumpWithoutTrailingFraction) {
  OJson o;
  o["a"] = JsonNumber(3.0);
  o["b"] = JsonNumber(2.5);
  o["c"] = JsonNumber(std::nan(""));
  EXPECT_EQ(DumpJson(o), "{\"a\":3,\"b\":2.5,\"c\":null}");
}

TEST(Json, KeepsKeyOrderAndReplacesInvalidUtf8) {
  OJson o;
  o["z"] = 1;
  o["a"] = std::string("bad\xff");
  EXPECT_EQ(DumpJson(o), "{\"z\":1,\"a\":\"bad\xEF\xBF\xBD\"}");
  EXPECT_FALSE(ParseJson("{").ok());
  EXPECT_TRUE(IsValidJson("[1,2]"));
}

// A zero byte ends the input for the parser underneath; text after it would
// pass unchecked wherever a valid text is used as it stands.
TEST(Json, ZeroByteMakesTextInvalid) {
  using namespace std::string_literals;
  for (const std::string& text : {"{\"a\":1}\0\xff garbage"s, "21101\0\xc3"s, "\0"s}) {
    EXPECT_FALSE(IsValidJson(text));
    EXPECT_FALSE(ParseJson(text).ok());
  }
  EXPECT_EQ(CleanJsonText("1\0\xc3"s), "1\xEF\xBF\xBD");
}

}  // namespace
