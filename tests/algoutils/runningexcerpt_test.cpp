#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algoutils/excerpt.h"

namespace {

// The excerpt of a text handed over in pieces is the excerpt of the text,
// wherever the pieces cut it (inside a character too), and of texts joined
// as running excerpts of their own.
TEST(RunningExcerpt, SameAsTheExcerptOfTheWholeText) {
  const std::string euro = "\xE2\x82\xAC";
  const struct {
    const char* what;
    std::string text;
    size_t max;
  } cases[] = {
      {"empty", "", 16},
      {"short", "pump 42", 16},
      {"exactly the bound", std::string(16, 'a'), 16},
      {"one byte over", std::string(17, 'a'), 16},
      {"a character across the bound", "abcdefghijklmno" + euro + "x", 16},
      {"characters throughout", euro + euro + euro + euro + euro + euro + euro, 16},
      {"invalid bytes, short", "a\xFF" "b\xC3", 16},
      {"invalid bytes past the bound", std::string(40, '\xFF'), 16},
      {"a sequence cut by the end", "ab\xE2\x82", 16},
      {"a long answer", std::string(300, 'x') + euro + std::string(5000, 'y'), 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string whole = algoutils::Excerpt(c.text, c.max);
    for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, c.text.size() + 1}) {
      SCOPED_TRACE(step);
      algoutils::RunningExcerpt pieces(c.max);
      for (size_t at = 0; at < c.text.size(); at += step) pieces.Add(std::string_view(c.text).substr(at, step));
      EXPECT_EQ(pieces.Text(), whole);
      // The same text as two running excerpts joined, cut anywhere.
      for (size_t cut : {size_t{0}, c.text.size() / 2, c.text.size()}) {
        algoutils::RunningExcerpt first(c.max), second(c.max);
        first.Add(std::string_view(c.text).substr(0, cut));
        second.Add(std::string_view(c.text).substr(cut));
        first.Add(second);
        EXPECT_EQ(first.Text(), whole) << cut;
      }
    }
  }
}

}  // namespace
