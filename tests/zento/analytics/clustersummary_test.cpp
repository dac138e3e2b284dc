// Factor groups and the summary of the cluster data items.
#include <gtest/gtest.h>

#include "algoutils/json.h"
#include "support/logcapture.h"
#include "zento/analytics/clustersummary.h"

namespace {
using algoutils::OJson;
using namespace zento::analytics;

// Only the subject, factor, correlation, Valuey and time vary. The rest is fixed, so an expected
// row can spell it out: Topicid and Valuex are both 4, and the coordinates are texts, not numbers.
std::string Item(const char* subject, const char* factor, double correlation, double valuey = 1,
                 const char* datetime = "2024-03-01T00:00:00") {
  OJson item = {{"Cluster", 1},          {"Subject", subject},     {"Factor", factor},
                {"Topicid", 4},          {"Datetime", datetime},   {"Valuex", 4},
                {"Valuey", valuey},      {"Correlation", correlation}, {"Latitude", "1.5"},
                {"Longitude", "2.5"},    {"Location", "here"},     {"Extendedinfo", "x"}};
  return algoutils::DumpJson(item);
}

std::string Items(const std::vector<std::string>& items) {
  std::string out = "[";
  // The comma goes before each item but the first, so an empty list gives "[]", which is still
  // valid JSON.
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

TEST(ClusterSummaryTest, CountgroupingCountsDistinctSubjectsPerFactor) {
  // Factor f1 gets s1, s2 and s1 again. The repeat of s1 neither raises the count past 2 nor
  // replaces the row's fields: time and correlation stay at t2 and 0.20, not t3 and 0.30.
  auto groups = Countgrouping(Items({Item("s1", "f1", 0.1, 1, "t1"), Item("s2", "f1", 0.2, 1, "t2"),
                                     Item("s1", "f1", 0.3, 1, "t3"), Item("s3", "f2", 0.9, 2)}));
  ASSERT_EQ(groups.size(), 2u);
  // Rows are compared by position, so a change in the field order breaks this test. Computed
  // numbers are texts with two decimals, while the coordinates keep the text they came with.
  const FactorGroupRow f1 = {"2",    "4.00",      "1.00", "\"s1,s2\"", "\"f1\"", "1.5",
                             "2.5",  "t2",        "x",    "0.20",      "4.00",   "here"};
  EXPECT_EQ(groups["f1"], f1);  // fields of s2, the last distinct-subject item
  EXPECT_EQ(groups["f2"][kGroupCount], "1");
  EXPECT_EQ(groups["f2"][kGroupValuey], "2.00");
  // Input that does not parse gives an empty map, the same result a caller would see for no
  // groups.
  EXPECT_TRUE(Countgrouping("not json").empty());
}

TEST(ClusterSummaryTest, DodataquerySummaryTexts) {
  // 0.9 and 0.85 lie above 0.80, so the high share is 2 / 4 = 0.5. Only 0.3 is low: 0.5 sits on
  // the bound and counts as neither.
  auto s = Dodataquery(Items({Item("a", "f1", 0.9), Item("b", "f1", 0.85), Item("c", "f2", 0.3),
                              Item("d", "f2", 0.5)}),
                       2);
  EXPECT_EQ(s.total_subjects, 4);
  EXPECT_DOUBLE_EQ(s.high_share, 0.5);
  EXPECT_EQ(s.summary["summary"],
            (std::vector<std::string>{
                "\"Total Subjects: 4\"", "\"Total Factors: 2\"",
                "\"Number of Subjects With Low Correlations (< 50%): 1\"",
                "\"Number of Subjects With Very High Correlations (> 80%): 2\"",
                "\"Percentage of High Correlation Subjects: 0.50\""}));
  EXPECT_EQ(s.summary["Subject=a"], (std::vector<std::string>{"Factor=f1", "Subject=a",
                                                               "Correlation=0.90", "Extendedinfo=x"}));
  // A lookup with count adds no entry, as [] would. Subject b (0.85) has its own entry, c (0.3)
  // has none.
  EXPECT_EQ(s.summary.count("Subject=b"), 1u);
  EXPECT_EQ(s.summary.count("Subject=c"), 0u);
  EXPECT_EQ(s.groups.size(), 2u);
}

TEST(ClusterSummaryTest, TooFewSubjectsGiveEmptySummary) {
  testsupport::LogCapture cap;
  // One subject is below the minimum of 2, so the result keeps its zero total. The real count of 1
  // shows only in the log.
  auto s = Dodataquery(Items({Item("a", "f1", 0.9)}), 2);
  EXPECT_TRUE(s.summary.empty());
  EXPECT_TRUE(s.groups.empty());
  EXPECT_EQ(s.total_subjects, 0);
  EXPECT_EQ(s.high_share, 0);
  EXPECT_TRUE(cap.Contains("Dodataquery Total subjects less than minimum subjects: Total subjects: 1, "
                           "Minimum subjects: 2"));
  // No subjects and no minimum: the share cannot be computed.
  auto none = Dodataquery("[]", 0);
  // Zero subjects are not fewer than a minimum of zero, so the summary is still built and its
  // fifth line carries the share of 0 / 0.
  EXPECT_EQ(none.summary["summary"][4], "\"Percentage of High Correlation Subjects: NaN\"");
}

}  // namespace
