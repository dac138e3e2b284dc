#include "algoutils/json.h"
#include "algoutils/cleandata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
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

std::string Nested(const std::string& open, const std::string& close, int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += "1";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// Outside text nested past the limit is refused before the library builds a
// tree (whose dump, copy and destruction recurse once per level); brackets
// inside strings, escaped quotes included, do not count.
TEST(Json, OutsideTextNestedPastTheLimitIsRefused) {
  struct Probe {
    int events = 0;
    bool null() { return ++events > 0; }
    bool boolean(bool) { return ++events > 0; }
    bool number_integer(int64_t) { return ++events > 0; }
    bool number_unsigned(uint64_t) { return ++events > 0; }
    bool number_float(double, const std::string&) { return ++events > 0; }
    bool string(std::string&) { return ++events > 0; }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(size_t) { return ++events > 0; }
    bool end_object() { return ++events > 0; }
    bool start_array(size_t) { return ++events > 0; }
    bool end_array() { return ++events > 0; }
    bool key(std::string&) { return ++events > 0; }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
  };
  const struct {
    std::string text;
    const char* error;  // "" when it parses
  } cases[] = {
      {Nested("[", "]", kMaxJsonNesting), ""},
      {Nested("{\"k\":", "}", kMaxJsonNesting), ""},
      {Nested("[", "]", kMaxJsonNesting + 1), "JSON nested too deeply"},
      {Nested("{\"k\":", "}", kMaxJsonNesting + 1), "JSON nested too deeply"},
      {Nested("[", "]", 100000), "JSON nested too deeply"},
      {Nested("{\"a\":", "}", 100000), "JSON nested too deeply"},
      // Brackets in strings are text, an escaped quote does not end one.
      {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", ""},
      {"[\"\\\\\"," + Nested("[", "]", kMaxJsonNesting) + "]", "JSON nested too deeply"},
      {"[1,2", "invalid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto ordered = ParseJson(c.text);
    auto plain = ParseJson<nlohmann::json>(c.text);
    Probe probe;
    Status events = ParseJsonEvents(c.text, probe);
    EXPECT_EQ(CheckJsonBounds(c.text).ok(), std::string(c.error) != "JSON nested too deeply");
    if (*c.error == '\0') {
      EXPECT_TRUE(ordered.ok() && plain.ok() && events.ok());
      EXPECT_EQ(DumpJson(*ordered), c.text);
      EXPECT_GT(probe.events, 0);
      continue;
    }
    ASSERT_FALSE(ordered.ok());
    EXPECT_EQ(ordered.error().text, c.error);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().text, c.error);
    ASSERT_FALSE(events.ok());
    EXPECT_EQ(events.error().text, c.error);
  }
  // The depth test builds nothing: the library's own validity check takes
  // any depth.
  EXPECT_TRUE(IsValidJson(Nested("[", "]", 100000)));
}

}  // namespace
