// The similarity check over a small table computed by hand.
#include <gtest/gtest.h>

#include "algoutils/json.h"
#include "textsearch_fixture.h"
#include "zento/textsearch/searchsimilarity.h"

namespace {

using namespace zento::textsearch;

// sim(abcd, abce) = 1 - 1/4 = 0.75; "wxyz" shares nothing with either.
// A: (0.75 from B + 0 from C) / 2 = 0.375, B likewise, C: 0.
// D has two searches: against A "abcd"->1, "zz"->0; against B 0.75, 0;
// against C 0, 0.25 ("zz" vs "wxyz": 3 edits of 4) -> 2 / 6.
std::vector<SimilarityRow> Table() {
  return {
      {"A", {"\"abcd\""}, {2e18, 1e18}, "idA~latitude=na~longitude=na~location=na"},
      {"B", {"abce"}, {3e18}, "idB"},
      {"C", {"wxyz"}, {}, "idC"},
  };
}

class SearchSimilarity : public textsearchtest::TextsearchTest {};

TEST_F(SearchSimilarity, ScoresCompareEveryEntityWithEveryOther) {
  auto rows = Table();
  rows[0].searches = {"abcd"};
  EXPECT_EQ(SimilarityScores(rows), (std::vector<double>{0.375, 0.375, 0}));
  rows.push_back({"D", {"abcd", "zz"}, {}, ""});
  EXPECT_DOUBLE_EQ(SimilarityScores(rows)[3], 2.0 / 6);
  // No order dependence: reversed rows, reversed scores.
  std::vector<SimilarityRow> reversed(rows.rbegin(), rows.rend());
  auto forward = SimilarityScores(rows), backward = SimilarityScores(reversed);
  EXPECT_EQ(std::vector<double>(backward.rbegin(), backward.rend()), forward);
  // One entity has no partner and no score.
  EXPECT_EQ(SimilarityScores({rows[0]}), std::vector<double>{-1});
}

TEST_F(SearchSimilarity, ItemsBelowTheThresholdLowestFirst) {
  auto rows = Table();
  rows[0].searches = {"abcd"};
  auto items = checkanomalyvalues(rows, 40);
  ASSERT_EQ(items.size(), 3u);
  // C first; A and B tie and keep their order.
  EXPECT_EQ(items[0]["UID"], "C");
  EXPECT_EQ(items[1]["UID"], "A");
  EXPECT_EQ(items[2]["UID"], "B");
  EXPECT_EQ(algoutils::DumpJson(items[1]),
            R"({"UID":"A","Datetime":"2023-11-14 22:13:20","WindowStartTime":"2001-09-09 01:46:40 +0000 UTC",)"
            R"("WindowEndTime":"2033-05-18 03:33:20 +0000 UTC","WindowStartUnixtime":"1000000000000000000",)"
            R"("WindowEndUnixtime":"2000000000000000000","Identifier":"idA~latitude=na~longitude=na~location=na",)"
            R"("Search":["abcd"],"Simvalue":0.38,"Simthreshold":0.4})");
  // Without times the window is empty.
  EXPECT_EQ(items[0]["WindowStartUnixtime"], "");
}

TEST_F(SearchSimilarity, ThresholdAndEmptySearchesLimitTheItems) {
  auto rows = Table();
  // Quotes count as characters, as the searches are stored: A and B score
  // (1 - 3/6) / 2 = 0.25 here, C 0.
  EXPECT_EQ(checkanomalyvalues(rows, 20).size(), 1u);
  EXPECT_EQ(checkanomalyvalues(rows, 30).size(), 3u);
  EXPECT_TRUE(checkanomalyvalues(rows, 0).empty());    // nothing is below 0
  EXPECT_TRUE(checkanomalyvalues({rows[0]}, 100).empty());
  // A search stored in quotes is listed by its content.
  auto items = checkanomalyvalues(rows, 100);
  ASSERT_EQ(items.size(), 3u);
  for (const auto& item : items) {
    if (item["UID"] == "A") {
      EXPECT_EQ(item["Search"], algoutils::OJson::array({"abcd"}));
    }
  }
  // An entity whose searches join to nothing gives no item.
  rows[2].searches = {""};
  for (const auto& item : checkanomalyvalues(rows, 100)) EXPECT_NE(item["UID"], "C");
}

}  // namespace
