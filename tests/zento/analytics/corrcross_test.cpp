/*
 * Checks the steps that turn series into correlation entries: naming two series from their
 * identifiers, packing raw data as JSON, correlating pairs with other pairs, and ranking the
 * entries. An entry is one text with ":" between its pieces, two names first and then values such
 * as "r=0.900" or "p=0.010". The tests compare these texts exactly, so separators, rounding and
 * order are part of what is checked. The functions are called directly with literal input, and no
 * test depends on another.
 */
#include "zento/analytics/corrcross.h"

#include <gtest/gtest.h>

#include "algoutils/json.h"

namespace {
using namespace zento::analytics;
using Texts = std::vector<std::string>;

TEST(CorrCrossTest, SeriesNamesFromIdentifierPositions) {
  struct Case {
    const char* id1;
    const char* id2;
    std::vector<int64_t> positions;
    const char* type1;
    const char* type2;
    const char* name1;
    const char* name2;
  };
  // Positions count from 0 over the pieces between "~". {0, 2} takes dev1 and room4, joins them
  // with "-" and adds the type after "_", giving dev1-room4_avg. An empty type adds no "_": in the
  // third case only position 1 counts, so the names are b and e_max.
  const Case cases[] = {
      {"dev1~temp~room4", "dev2~temp~room9", {0, 2}, "avg", "max", "dev1-room4_avg", "dev2-room9_max"},
      {"dev1~temp~room4", "dev2~temp~room9", {1}, "", "", "temp", "temp"},
      // Out of range and negative positions are skipped.
      {"a~b~c", "d~e~f", {5, -1, 1}, "", "max", "b", "e_max"},
      // No positions: the whole identifiers, no type.
      {"a~b~c", "d~e~f", {}, "avg", "max", "a~b~c", "d~e~f"},
      // No position taken: empty names and no type.
      {"a~b~c", "d~e~f", {7}, "avg", "max", "", ""},
      // One identifier without pieces: both unchanged, no type.
      {"plain", "d~e~f", {0}, "avg", "max", "plain", "d~e~f"},
      {"", "d~e~f", {0}, "avg", "max", "", "d~e~f"},
  };
  for (const auto& c : cases) {
    auto [n1, n2] = getidentifier(c.id1, c.id2, c.positions, c.type1, c.type2);
    EXPECT_EQ(n1, c.name1) << c.id1 << " / " << c.id2;
    EXPECT_EQ(n2, c.name2) << c.id1 << " / " << c.id2;
  }
}

TEST(CorrCrossTest, RawDataItemsAreJsonObjects) {
  // The ":" is taken out of the names, since it separates the pieces of a correlation entry.
  // Numbers are rounded to three decimals (2.34567 becomes 2.346), and an empty list stays as [].
  EXPECT_EQ(algoutils::DumpJson(formatcorrdata("a:b", "c", {1, 2.34567, -0.5}, {})),
            R"({"Var1":"ab","Data1":[1,2.346,-0.5],"Var2":"c","Data2":[]})");
  // Texts stay texts, quotes and all.
  EXPECT_EQ(algoutils::DumpJson(formatcorrdatanlp("x", "y:z", {"say \"hi\"", "1"}, {"b"})),
            R"({"Var1":"x","Data1":["say \"hi\"","1"],"Var2":"yz","Data2":["b"]})");
}

TEST(CorrCrossTest, CrossCorrelationsOfPairsThatShareNoSeries) {
  // With the means taken off, rising is -2,-1,0,1,2 and the first five of bumpy are -2,0,1,0,1.
  // The products add up to 6 and the squares to 10 and 6, so r = 6 / sqrt(60) = 0.775.
  const std::vector<double> rising = {1, 2, 3, 4, 5};
  const std::vector<double> bumpy = {2, 4, 5, 4, 5, 99};  // cut to the shorter list
  // This is bumpy's first five values in reverse, which turns the result against rising into
  // -0.775. Against bumpy it is -3 / 6 = -0.500.
  const std::vector<double> falling = {5, 4, 5, 4, 2};
  // The key carries the type before "_", then the two series and their own r. Four Pearson pairs
  // make six combinations. B:C shares a series with both A:B and C:D, so four remain.
  ProductMap products = {
      {"Pearson_A:B:r=0.900", rising},
      {"Pearson_B:C:r=0.800", bumpy},    // shares B with A:B
      {"Pearson_C:D:r=0.700", bumpy},
      {"Pearson_E:F:r=0.600", falling},
      {"Kendall_G:H:r=0.500", rising},   // another type
  };
  struct Case {
    Thresholds t;
    Texts expected;
  };
  // The threshold is compared with the signed value: 0.7 keeps 0.775 but drops -0.775.
  const Case cases[] = {
      // No threshold keeps negative cross-correlations too.
      {{0, 0},
       {"A_B:C_D:r=0.775", "A_B:E_F:r=-0.775", "B_C:E_F:r=-0.500", "C_D:E_F:r=-0.500"}},
      {{0.7, 0}, {"A_B:C_D:r=0.775"}},
      {{0.8, 0}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(docrosscorr("Pearson", products, c.t), c.expected) << c.t.corr;
  }
  EXPECT_EQ(docrosscorr("Kendall", products, {}), Texts{});  // one Kendall pair only
  EXPECT_EQ(docrosscorr("NLP", products, {}), Texts{});

  // Spearman works on ranks. The tied values of bumpy give 1, 2.5, 4.5, 2.5, 4.5, so r = 7 /
  // sqrt(90) = 0.738. Its p of 0.155 passes when the second threshold is 0, which sets no limit,
  // and fails at 0.1.
  ProductMap spearman = {{"Spearman_A:B:r=0.9:p=0.001", rising}, {"Spearman_C:D:r=0.9:p=0.001", bumpy}};
  EXPECT_EQ(docrosscorr("Spearman", spearman, {}), Texts{"A_B:C_D:r=0.738:p=0.155"});
  EXPECT_EQ(docrosscorr("Spearman", spearman, {0, 0.1}), Texts{});
}

TEST(CorrCrossTest, TextCrossCorrelations) {
  TextUnionMap unions = {
      {"a:b", {"heavy rain", "x"}},
      {"x:y", {"heavy rain", "y"}},
      {"temp:hum", {"heavy rain"}},
      {"temp2:wind", {"heavy rain"}},  // holds "temp": not compared with temp:hum
      {"p:q", {"dry"}},                // nothing alike
  };
  // Four pairs share "heavy rain", which makes six combinations, less the one between temp:hum and
  // temp2:wind. The space becomes "-", and the shared text stands both after the second name and
  // behind "k=". The "2" of temp2 sorts before the "_" of temp_hum.
  EXPECT_EQ(docrosscorrnlp(unions, {}),
            (Texts{"a_b:temp2_wind_heavy-rain:r=1.000:k=heavy-rain",
                   "a_b:temp_hum_heavy-rain:r=1.000:k=heavy-rain",
                   "a_b:x_y_heavy-rain:r=1.000:k=heavy-rain",
                   "temp2_wind:x_y_heavy-rain:r=1.000:k=heavy-rain",
                   "temp_hum:x_y_heavy-rain:r=1.000:k=heavy-rain"}));
}

TEST(CorrCrossTest, TopCorrelationsOrderedByType) {
  struct Case {
    const char* type;
    Texts entries;
    int64_t n;
    Texts top, sorted;
  };
  // For ks the smallest p comes first; the other types rank by size without the sign, so -0.950
  // beats 0.900. A count of 0 or less empties only the top list, and one beyond the length returns
  // every entry. Types are matched by case: "Pearson" gives two empty lists. The adjacent literals
  // ":" and ":r=0.990..." join into one entry whose two names are both empty, hence equal.
  const Case cases[] = {
      {"ks", {"a:b:p=0.200", "c:d:p=0.001", "e:f:p=0.050"}, 2,
       {"c:d:p=0.001", "e:f:p=0.050"}, {"c:d:p=0.001", "e:f:p=0.050", "a:b:p=0.200"}},
      {"pearson", {"a:b:r=0.900", "c:d:r=-0.950", "e:f:r=0.100"}, 5,
       {"c:d:r=-0.950", "a:b:r=0.900", "e:f:r=0.100"}, {"c:d:r=-0.950", "a:b:r=0.900", "e:f:r=0.100"}},
      // Equal names, too few pieces and a piece without "=" are dropped; a
      // repeat counts once; a value that is no number ranks as 0.
      {"spearman", {":" ":r=0.990:p=0.001", "a:a:r=0.5:p=0.1", "a:b", "a:b:r0.4", "a:b:r=0.300:p=0.2",
                    "a:b:r=0.300:p=0.2", "c:d:r=x"}, 1,
       {"a:b:r=0.300:p=0.2"}, {"a:b:r=0.300:p=0.2", "c:d:r=x"}},
      {"kendall", {"a:b:r=0.300"}, 0, {}, {"a:b:r=0.300"}},
      {"kendall", {"a:b:r=0.300"}, -3, {}, {"a:b:r=0.300"}},
      {"nlp", {"a:b_rain:r=0.970:k=rain"}, 5, {"a:b_rain:r=0.970:k=rain"}, {"a:b_rain:r=0.970:k=rain"}},
      {"Pearson", {"a:b:r=0.300"}, 5, {}, {}},
  };
  for (const auto& c : cases) {
    TopCorrs t = gettopcorrs(c.entries, c.type, c.n);
    EXPECT_EQ(t.top, c.top) << c.type;
    EXPECT_EQ(t.sorted, c.sorted) << c.type;
  }
}

}  // namespace
