// The one list splitter keeps every piece, empty ones and blanks included.
#include "algoutils/textsplit.h"

#include <gtest/gtest.h>

namespace {
using algoutils::SplitToStrings;
using Pieces = std::vector<std::string>;

TEST(TextSplit, KeepsEveryPiece) {
  EXPECT_EQ(SplitToStrings("", ','), Pieces{""});
  EXPECT_EQ(SplitToStrings("a, b,", ','), (Pieces{"a", " b", ""}));
  EXPECT_EQ(SplitToStrings(",,", ','), (Pieces{"", "", ""}));
  EXPECT_EQ(SplitToStrings("a:b", ','), Pieces{"a:b"});
}

}  // namespace
