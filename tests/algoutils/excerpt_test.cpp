#include "algoutils/excerpt.h"

#include <gtest/gtest.h>

#include <string>

#include "algoutils/utf8.h"

namespace {

const std::string kExcerptFFFD = "\xEF\xBF\xBD";
const std::string kExcerptEllipsis = "\xE2\x80\xA6";

TEST(Excerpt, CutsOnACharacterAndSaysTheFullLength) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string name, in;
    size_t max;
    std::string out;
  } cases[] = {
      {"short text as it is", "pump 42", 16, "pump 42"},
      {"empty", "", 16, ""},
      {"exactly the bound", std::string(16, 'a'), 16, std::string(16, 'a')},
      {"one byte over", std::string(17, 'a'), 16, std::string(16, 'a') + kExcerptEllipsis + " (17 bytes)"},
      {"a character that would cross the bound stays out", "abcdefghijklmno" + euro + "x", 16,
       "abcdefghijklmno" + kExcerptEllipsis + " (19 bytes)"},
      {"invalid bytes replaced in a short text", "a\xFF" "b\xC3", 16, "a" + kExcerptFFFD + "b" + kExcerptFFFD},
      {"replacements count against the bound", std::string(8, '\xFF'), 16,
       kExcerptFFFD + kExcerptFFFD + kExcerptFFFD + kExcerptFFFD + kExcerptFFFD + kExcerptEllipsis + " (8 bytes)"},
      {"a sequence cut by the end of the text", "ab\xE2\x82", 16, "ab" + kExcerptFFFD + kExcerptFFFD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(algoutils::Excerpt(c.in, c.max), c.out);
  }
}

TEST(Excerpt, ALargeValueStaysBoundedAndValid) {
  std::string large(1 << 20, '9');
  large[100] = '\xFF';  // a stray byte inside the part kept
  large[300] = '\xC3';  // and one past it
  const std::string out = algoutils::Excerpt(large);
  EXPECT_LE(out.size(), algoutils::kExcerptBytes + 32);
  EXPECT_TRUE(algoutils::IsValidUtf8(out));
  EXPECT_TRUE(out.ends_with(kExcerptEllipsis + " (1048576 bytes)")) << out;
}

}  // namespace
