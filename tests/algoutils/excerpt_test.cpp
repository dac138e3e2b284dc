/*
 * Checks that Excerpt shortens a text to a byte bound without splitting a character, and that
 * PassedOn leaves a text whole until it passes its own bound. Both replace invalid bytes with
 * U+FFFD, and a shortened text ends in an ellipsis and the input's full length in bytes.
 */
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
  // The bound applies to the text after replacement: eight stray bytes would become 24, so five
  // replacements (15 bytes) stay and a sixth would make 18, past 16. The length reported is still
  // the input's 8.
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
  // The 32 spare bytes cover the ending: 3 for the ellipsis and 16 for the length make 19 here.
  EXPECT_LE(out.size(), algoutils::kExcerptBytes + 32);
  EXPECT_TRUE(algoutils::IsValidUtf8(out));
  EXPECT_TRUE(out.ends_with(kExcerptEllipsis + " (1048576 bytes)")) << out;
}

// A peer's answer passed on: whole (made valid) up to the bound, an excerpt
// with its full length past it.
TEST(Excerpt, PassedOnKeepsAnAnswerWholeUpToItsBound) {
  const struct {
    std::string name, in;
    std::string out;
  } cases[] = {
      {"valid and within", "peer groups: [a b]", "peer groups: [a b]"},
      {"invalid bytes within the bound replaced, nothing cut", std::string(32, '\xFF'),
       [] {
         std::string all;
         for (int i = 0; i < 32; ++i) all += kExcerptFFFD;
         return all;
       }()},
      {"past the bound: its excerpt", std::string(300, 'a'),
       std::string(algoutils::kExcerptBytes, 'a') + kExcerptEllipsis + " (300 bytes)"},
  };
  // PassedOn measures the input instead: 32 stray bytes are within 32 and come out whole as 96.
  // Past the bound, the cut falls at kExcerptBytes, not at 32.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(algoutils::PassedOn(c.in, 32), c.out);
  }
  std::string large(2000004, 'x');
  large[7] = '\xC3';
  const std::string out = algoutils::PassedOn(large, 1 << 20);
  EXPECT_LE(out.size(), algoutils::kExcerptBytes + 32);
  EXPECT_TRUE(algoutils::IsValidUtf8(out));
  EXPECT_TRUE(out.ends_with(kExcerptEllipsis + " (2000004 bytes)")) << out;
}

}  // namespace
