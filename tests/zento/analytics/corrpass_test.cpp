/*
 * Checks RunCorrelations on small hand-built series whose coefficients can be worked out on paper.
 * Each case fills a SeriesMap, runs it with a request and looks at the printed entries under a
 * result label, the raw data or the products kept for cross-correlations. Numeric series travel in
 * Floatarr and text series in Floatarrstr, so the helper that builds a series also settles which
 * kind of pass can find anything in it.
 */
#include "zento/analytics/corrpass.h"

#include <gtest/gtest.h>

#include "algoutils/json.h"
#include "zento/analytics/corrsummary.h"

namespace {
using namespace zento::analytics;
using Texts = std::vector<std::string>;
using V = std::vector<double>;

Tinfo Series(V values, std::string identifier, int64_t topicid = 7, std::string window = "") {
  Tinfo t;
  t.Floatarr = std::move(values);
  t.Identifier2 = std::move(identifier);
  // The prefix keeps Identifierarr apart from Identifier2, so a check on a result's Identifier
  // shows which of the two it was taken from.
  t.Identifierarr = "list of " + t.Identifier2;
  t.Topicid = topicid;
  t.WindowStartTime = window;
  return t;
}

Tinfo TextSeries(Texts texts, std::string identifier) {
  Tinfo t;
  t.Floatarrstr = std::move(texts);
  t.Identifier2 = std::move(identifier);
  return t;
}

CorrRequest Request(const char* types) {
  CorrRequest r;
  r.correlationtype = types;
  return r;
}

// A label without a kept entry is absent from by_label, where at() would throw; returning an empty
// list lets a table row write {} for it.
Texts Entries(const CorrResults& results, const char* label) {
  auto it = results.by_label.find(label);
  return it == results.by_label.end() ? Texts{} : it->second.Maincorrvals;
}

TEST(CorrPassTest, EveryPairOnceFirstMemberLabelled) {
  SeriesMap series = {{"A", Series({1, 2, 3, 4, 5}, "a", 7, "wa")},
                      {"B", Series({2, 4, 6, 8, 11}, "b", 7, "wb")},
                      {"C", Series({1, 3, 3, 5, 6}, "c", 9, "wc")}};
  CorrResults r = RunCorrelations(series, Request("pearson"));
  const Corrinfo& p = r.by_label.at(kPearson);
  // For a:b, sxy is 22, sxx 10 and syy 48.8, so r = 22 / sqrt(488) = 0.996. Three series give
  // three pairs, each written once with the earlier series first.
  EXPECT_EQ(p.Maincorrvals, (Texts{"a:b:r=0.996", "a:c:r=0.973", "b:c:r=0.969"}));
  // The inner member of a pair gets no label of its own.
  EXPECT_EQ(p.Topicnames, (Texts{"A=a", "B=b"}));
  // Agrees with the two labels above, not with the three series.
  EXPECT_EQ(p.Matrixsize, "2 by 2");
  // Head values: the last series of the walk.
  EXPECT_EQ(p.Topicid, 9);
  EXPECT_EQ(p.WindowStartTime, "wc");
  EXPECT_EQ(p.Identifier, "list of c");
  EXPECT_EQ(p.Correlationtype, "Pearson");
  EXPECT_TRUE(r.cross.products.empty());  // kept only for cross-correlations
}

// B is a permutation of 1 to 5, so its values are their own ranks and Spearman equals Pearson at
// -0.9. Of the ten pairs one is concordant and nine discordant, hence Kendall -8 / 10. Thresholds
// are percentages: 50 asks for at least 0.5, which -0.9 misses despite its size, and a pvalue of 3
// allows 0.03, below the 0.037 found.
TEST(CorrPassTest, ThresholdsAndTypes) {
  SeriesMap series = {{"A", Series({1, 2, 3, 4, 5}, "a")}, {"B", Series({5, 4, 3, 1, 2}, "b")}};
  struct Case {
    const char* types;
    int64_t threshhold, pvalue;
    Texts pearson, kendall, spearman, ks;
  };
  const Case cases[] = {
      // No threshold keeps a negative coefficient.
      {"pearson", 0, 0, {"a:b:r=-0.900"}, {}, {}, {}},
      {"pearson", 50, 0, {}, {}, {}, {}},
      {"Kendall,SPEARMAN", 0, 0, {}, {"a:b:r=-0.800"}, {"a:b:r=-0.900:p=0.037"}, {}},
      {"spearman", 0, 3, {}, {}, {}, {}},
      {"ks", 0, 0, {}, {}, {}, {"a:b:p=1.000"}},
      {"ks", 0, 50, {}, {}, {}, {}},
      // Items are not trimmed; unknown names produce nothing.
      {"pearson, kendall,median", 0, 0, {"a:b:r=-0.900"}, {}, {}, {}},
      {"pearson,pearson", 0, 0, {"a:b:r=-0.900"}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    CorrRequest request = Request(c.types);
    request.threshhold = c.threshhold;
    request.pvalue = c.pvalue;
    CorrResults r = RunCorrelations(series, request);
    SCOPED_TRACE(c.types);
    // The four labels are compared in each row, so a coefficient nobody asked for fails the row
    // too.
    EXPECT_EQ(Entries(r, kPearson), c.pearson);
    EXPECT_EQ(Entries(r, kKendall), c.kendall);
    EXPECT_EQ(Entries(r, kSpearman), c.spearman);
    EXPECT_EQ(Entries(r, kKS), c.ks);
  }
}

TEST(CorrPassTest, EdgesOfSeries) {
  // Complete rank agreement: p 0 is printed and compared as 0.001.
  SeriesMap agree = {{"A", Series({1, 2, 3, 4, 5}, "a")}, {"B", Series({2, 3, 5, 8, 13}, "b")}};
  CorrRequest spearman = Request("spearman");
  spearman.pvalue = 0;
  EXPECT_EQ(Entries(RunCorrelations(agree, spearman), kSpearman), Texts{"a:b:r=1.000:p=0.001"});

  // A constant series has no coefficient of any kind.
  SeriesMap constant = {{"A", Series({5, 5, 5, 5, 5}, "a")}, {"B", Series({1, 2, 3, 4, 5}, "b")}};
  // Without spread the coefficient is NaN, which passes not even a zero threshold, and no label is
  // created for it.
  CorrResults none = RunCorrelations(constant, Request("pearson,kendall,spearman"));
  EXPECT_TRUE(none.by_label.empty());

  // Series of 10 and 7 values are correlated on their first 7.
  SeriesMap uneven = {{"A", Series({1, 2, 3, 4, 5, 6, 7, 100, -100, 50}, "a")},
                      {"B", Series({1, 2, 3, 4, 5, 6, 7}, "b")}};
  CorrRequest raw = Request("pearson");
  raw.rawdataoutput = 1;
  CorrResults r = RunCorrelations(uneven, raw);
  EXPECT_EQ(Entries(r, kPearson), Texts{"a:b:r=1.000"});
  EXPECT_EQ(algoutils::DumpJson(r.by_label.at(kPearson).Rawdata),
            R"([{"Var1":"a","Data1":[1,2,3,4,5,6,7],"Var2":"b","Data2":[1,2,3,4,5,6,7]}])");

  // Too short for "mincorrvectorlen"; the text pass does not look at lengths.
  SeriesMap short_series = {{"A", Series({1, 2, 3, 4}, "a")}, {"B", Series({1, 2, 3, 4}, "b")}};
  EXPECT_TRUE(RunCorrelations(short_series, Request("")).by_label.empty());
  CorrRequest shorter = Request("");
  // The limit is inclusive: 4 values pass a minimum of 4. The empty type list names no kind and
  // yields four labels.
  shorter.mincorrvectorlen = 4;
  EXPECT_EQ(RunCorrelations(short_series, shorter).by_label.size(), 4u);
}

TEST(CorrPassTest, TestOfDistributionsSeesCopies) {
  // Were the series sorted in place by the distribution test, the Pearson
  // pass after it would pair other values.
  SeriesMap series = {{"A", Series({5, 1, 4, 2, 3}, "a")}, {"B", Series({1, 5, 2, 4, 3}, "b")}};
  // B is 6 - A position by position, so r is -1; sorted, both lists would read 1 to 5 and r would
  // be +1.
  CorrResults r = RunCorrelations(series, Request("ks,pearson"));
  EXPECT_EQ(Entries(r, kPearson), Texts{"a:b:r=-1.000"});
  EXPECT_EQ(series.at("A").Floatarr, (V{5, 1, 4, 2, 3}));
}

TEST(CorrPassTest, NamesFromIdentifierPositionsAndProductsForCrossCorrelations) {
  SeriesMap series = {{"A", Series({1, 2, 3, 4, 5}, "dev'1~temp~room4")},
                      {"B", Series({2, 4, 6, 8, 10}, "dev2~temp~room:9")}};
  series.at("A").Preprocesstype2 = "avg";
  CorrRequest request = Request("pearson");
  // Positions index the "~" parts of Identifier2: 0 and 2 pick dev'1 and room4, joined by "-",
  // while x picks nothing. Preprocesstype2 follows after "_" for A; B has none set and gets no
  // suffix.
  request.identifierextractpos = "0,x,2";
  request.docrosscorr = 1;
  CorrResults r = RunCorrelations(series, request);
  // Apostrophes dropped; ":" would split the entry and is written ";".
  EXPECT_EQ(Entries(r, kPearson), Texts{"dev1-room4_avg:dev2-room;9:r=1.000"});
  EXPECT_EQ(r.by_label.at(kPearson).Identifierposition, "0,x,2");
  // The products are taken element by element, 1*2, 2*4, up to 5*10, and keyed by the type name
  // and the printed entry.
  EXPECT_EQ(r.cross.products, (ProductMap{{"Pearson_dev1-room4_avg:dev2-room;9:r=1.000", {2, 8, 18, 32, 50}}}));
}

TEST(CorrPassTest, TextPass) {
  SeriesMap series = {{"A", TextSeries({"heavy rain", "sun"}, "north")},
                      {"B", TextSeries({"heavy rain", "fog", "sun"}, "south")},
                      {"C", TextSeries({"snow"}, "east")}};
  CorrRequest request = Request("pearson");  // the text pass runs whatever the list holds
  request.nlp = 1;
  // Far above the two, three and one texts held, so a length check in the text pass would leave it
  // without entries.
  request.mincorrvectorlen = 50;
  request.rawdataoutput = 1;
  request.docrosscorr = 1;
  CorrResults r = RunCorrelations(series, request);
  ASSERT_EQ(r.by_label.size(), 1u);
  const Corrinfo& nlp = r.by_label.at(kNLP);
  EXPECT_EQ(nlp.Maincorrvals, (Texts{"north:south_heavy-rain:r=1.000:k=heavy-rain",
                                     "north:south_sun:r=1.000:k=sun"}));
  EXPECT_EQ(nlp.Topicnames, (Texts{"heavy-rain", "sun"}));
  EXPECT_EQ(nlp.NLPCorrelationtype, "Text Correlation and Cross-Correlations");
  EXPECT_EQ(algoutils::DumpJson(nlp.Rawdata),
            R"([{"Var1":"north","Data1":["heavy rain","sun"],"Var2":"south","Data2":["heavy rain","fog","sun"]}])");
  // The union keeps north's texts in order and appends what south adds, here fog. There are three
  // unions, so the pairs with east have one too although they share no text; the raw data lists
  // the matching pair alone.
  EXPECT_EQ(r.cross.unions.at("north:south"), (Texts{"heavy rain", "sun", "fog"}));
  EXPECT_EQ(r.cross.unions.size(), 3u);
}

}  // namespace
