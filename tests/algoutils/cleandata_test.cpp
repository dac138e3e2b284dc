/*
 * Checks the cleaning of text down to printable characters, first for plain text and then for
 * JSON. CleanJsonText cleans the strings inside the JSON after reading their escapes and leaves
 * numbers and spacing as written, apart from line ends and tabs between tokens.
 */
#include "algoutils/cleandata.h"

#include <gtest/gtest.h>

#include "algoutils/json.h"

namespace {

// The UTF-8 bytes of U+FFFD, the replacement character.
const std::string kFFFD = "\xEF\xBF\xBD";

TEST(CleanData, KeepsPrintableCharactersOnly) {
  // Some literals are split, as in "\xA0" "d", because a hex escape would otherwise take in the
  // following letter. The explicit length 6 keeps the text after the embedded NUL.
  struct Case {
    std::string name, in, out;
  } cases[] = {
      {"plain text", "pump failing, 42%", "pump failing, 42%"},
      {"letters, marks and symbols beyond ASCII", "caf\xC3\xA9 e\xCC\x81 \xF0\x9F\x98\x80 \xE2\x82\xAC",
       "caf\xC3\xA9 e\xCC\x81 \xF0\x9F\x98\x80 \xE2\x82\xAC"},
      {"tab, line feed, no-break space", "a\tb\nc\xC2\xA0" "d", "abcd"},
      {"other controls", std::string("a\0b\x1f\x7f\r", 6) + "c\xC2\x85", "abc"},
      {"other spaces and separators", "a\xE3\x80\x80" "b\xE2\x80\x83" "c\xE2\x80\xA8" "d", "abcd"},
      {"format characters", "zero\xE2\x80\x8Bwidth\xEF\xBB\xBF\xE2\x80\x8D", "zerowidth"},
      {"private use and unassigned", "a\xEE\x80\x80" "b\xF3\xB0\x80\x80" "c\xCD\xB8" "d\xEF\xBF\xBE",
       "abcd"},
      {"each invalid byte becomes U+FFFD", "bad\xFF\xC3 \xED\xA0\x80",
       "bad" + kFFFD + kFFFD + " " + kFFFD + kFFFD + kFFFD},
      {"two backslashes", "a\\\\b", "ab"},
      {"\\U and \\x pairs go, other backslashes only lose themselves",
       "\\U1234 C:\\Users\\xyz \\u00e9 \\\"q\\\"", "1234 C:sersyz u00e9 \"q\""},
      {"quotes stay", "say \"hi\"", "say \"hi\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(algoutils::cleanData(c.in), c.out);
  }
}

TEST(CleanJsonText, CleansTheTextsAndKeepsTheJson) {
  struct Case {
    std::string name, in, out;
  } cases[] = {
      {"numbers and layout kept as written", R"({"a":1.50,"b":12345678901234567890, "c" : [ 1e3 ] })",
       R"({"a":1.50,"b":12345678901234567890, "c" : [ 1e3 ] })"},
      {"escaped quote stays a quote in the value", R"({"v":"say \"hi\""})", R"({"v":"say \"hi\""})"},
      {"escaped controls and backslashes go from the value", R"({"v":"a\tb\\c\nd\u0007"})",
       R"({"v":"abcd"})"},
      {"\\U and \\x inside a value", R"({"v":"C:\\Users\\xyz"})", R"({"v":"C:sersyz"})"},
      {"raw bytes in a value", "{\"v\":\"a\xC2\xA0" "b\xE2\x80\x8B" "c\"}", R"({"v":"abc"})"},
      {"escaped letters are read", R"(["caf\u00e9","\ud83d\ude00"])", "[\"caf\xC3\xA9\",\"\xF0\x9F\x98\x80\"]"},
      {"line ends between tokens", "[\n\t1,\r\n 2 ]", "[1, 2 ]"},
      {"text that is no JSON is cleaned whole", "5,\"6\\\"\t", "5,\"6\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = algoutils::CleanJsonText(c.in);
    EXPECT_EQ(got, c.out);
    // Only input that was valid JSON must stay valid; the last case is not JSON to begin with.
    if (algoutils::IsValidJson(c.in)) {
      EXPECT_TRUE(algoutils::IsValidJson(got)) << got;
    }
  }
}

}  // namespace
