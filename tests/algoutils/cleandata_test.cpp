#include "algoutils/cleandata.h"

#include <gtest/gtest.h>

namespace {

TEST(CleanData, KeepsShownCharactersOnly) {
  struct Case {
    std::string name, in, out;
  } cases[] = {
      {"plain text", "pump failing, 42%", "pump failing, 42%"},
      {"letters beyond ASCII", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"control characters", std::string("a\tb\nc\0d\x1f\x7f", 10), "abcd"},
      {"C1 controls and line separators", "a\xC2\x85" "b\xE2\x80\xA8" "c", "abc"},
      {"format characters", "zero\xE2\x80\x8Bwidth\xEF\xBB\xBF", "zerowidth"},
      {"invalid UTF-8", "bad\xFF\xC3 \xC0\xAF\xED\xA0\x80", "bad "},
      {"\\U and \\x pairs, then backslashes", "C:\\Users\\xyz\\n\\\\x", "C:sersyzn"},
      {"quotes stay", "say \"hi\"", "say \"hi\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(algoutils::cleanData(c.in), c.out);
  }
}

}  // namespace
