// The scatter chart (PNG) and the analysis report (PDF, read back with
// poppler's pdftotext and pdfinfo).
#include <gtest/gtest.h>

#include <filesystem>

#include "support/logcapture.h"
#include "zento/analytics/clusterchart.h"
#include "zento/analytics/clusterfixture.h"
#include "zento/analytics/clusterpdf.h"

namespace {
using namespace zento::analytics;
using testsupport::ReadFile;

class ClusterReportTest : public clustertest::ClusterTest {
 protected:
  // Width and height from the PNG header.
  static std::pair<uint32_t, uint32_t> PngSize(const std::string& file) {
    std::string data = ReadFile(file);
    if (data.size() < 24 || data.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
      uint32_t v = 0;
      for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(data[at + i]);
      return v;
    };
    return {be32(16), be32(20)};
  }

  ClusterReport Report() {
    ClusterReport r;
    r.title = "Weekly cluster report";
    r.description = "pump trends";
    r.items =
        R"([{"Cluster":1,"Subject":"s1","Factor":"temp-pressure","Topicid":3,"Datetime":"2024-03-01T12:00:10",)"
        R"("Valuex":3,"Valuey":3,"Correlation":0.9,"Latitude":"43.65","Longitude":"-79.38","Location":"Main St","Extendedinfo":"x1"}])";
    r.details = "Cluster Details: [1,0], EuclideanDistance, Preprocesstype=Kendall, Valuecondition: none";
    r.recipients_line = "This PDF has been emailed to: ops@example.com";
    r.report_file = "report.pdf";
    r.points = {{3, 1}, {1.5, 2}};
    r.window_start = "2024-03-01 12:00:00 +0000 UTC";
    r.window_end = "2024-03-01 12:00:25 +0000 UTC";
    r.cluster_address = "broker:9092";
    r.main_topic = "corr-topic";
    r.output_topic = "cluster-out";
    r.chart_title = "Factors per value";
    r.summary["summary"] = {"\"Total Subjects: 1\"", "\"Total Factors: 1\""};
    r.summary["Subject=s1"] = {"Factor=temp-pressure", "Subject=s1", "Correlation=0.90",
                               "Extendedinfo=x1"};
    r.group_rows = {{"1", "3.00", "3.00", "\"s1\"", "\"temp-pressure\"", "43.65", "-79.38",
                     "2024-03-01T12:00:10", "x1", "0.90", "3.00", "Main St"}};
    r.generated = std::chrono::system_clock::time_point(std::chrono::seconds(1709294700));
    return r;
  }
};

TEST_F(ClusterReportTest, ChartIsA470By270Png) {
  ASSERT_TRUE(Doscatterplot({{1, 3}, {2, 1}, {12, 2}}, "pump trends", "Factors", "Values", "c.png").ok());
  EXPECT_EQ(PngSize("c.png"), (std::pair<uint32_t, uint32_t>{470, 270}));
  // No points still give the chart (grid and labels, no marks); huge and
  // nearly equal values must not stall the tick loop.
  ASSERT_TRUE(Doscatterplot({}, "", "Factors", "Values", "empty.png").ok());
  EXPECT_EQ(PngSize("empty.png"), (std::pair<uint32_t, uint32_t>{470, 270}));
  ASSERT_TRUE(Doscatterplot({{1e17, 1}, {1e17 + 16, 2}}, "t", "x", "y", "wide.png").ok());
}

TEST_F(ClusterReportTest, ChartRefusesNonFiniteAndUnwritableFiles) {
  EXPECT_FALSE(Doscatterplot({{1, std::nan("")}}, "t", "x", "y", "nan.png").ok());
  EXPECT_FALSE(Doscatterplot({{INFINITY, 1}}, "t", "x", "y", "inf.png").ok());
  EXPECT_FALSE(std::filesystem::exists("nan.png"));
  EXPECT_FALSE(std::filesystem::exists("inf.png"));
  EXPECT_FALSE(Doscatterplot({{1, 1}}, "t", "x", "y", "missing-folder/c.png").ok());
}

TEST_F(ClusterReportTest, ReportPagesAndText) {
  ASSERT_TRUE(Doscatterplot({{3, 1}}, "pump trends", "Factors", "Values", "chart.png").ok());
  auto r = Report();
  r.chart_image = "chart.png";
  ASSERT_TRUE(Genpdf(r).ok());
  EXPECT_EQ(clustertest::PdfPages("report.pdf"), 5);
  EXPECT_FALSE(std::filesystem::exists("report.pdf.tmp"));
  const std::string first = clustertest::PdfText("report.pdf", 1);
  for (const char* text :
       {"Weekly cluster report", "Description: pump trends", "Generated: 2024-03-01 12:05:00",
        "Kafka Cluster: broker:9092", "Consuming From Topic: corr-topic",
        "Producing To Topic: cluster-out", kDefaultReportCredit,
        "This PDF has been emailed to: ops@example.com", "Factors per value",
        "Kafka Stream Sliding Time Window: 2024-03-01 12:00:00 +0000 UTC TO 2024-03-01 12:00:25 +0000 UTC",
        "Total Subjects: 1"}) {
    EXPECT_NE(first.find(text), std::string::npos) << text << "\n" << first;
  }
  EXPECT_EQ(first.find("\"Total Subjects"), std::string::npos);  // quotes dropped
  const std::string second = clustertest::PdfText("report.pdf", 2);
  EXPECT_NE(second.find("CLUSTER SUMMARY OF HIGH CORRELATED FACTORS"), std::string::npos);
  EXPECT_NE(second.find("s1 | temp-pressure | x1 | 0.90\n"), std::string::npos) << second;
  const std::string third = clustertest::PdfText("report.pdf", 3);
  EXPECT_NE(third.find("COUNT OF SUBJECTS PER FACTOR"), std::string::npos);
  // A row of more than 130 bytes goes on in a second line.
  EXPECT_NE(third.find("1 | s1 | temp-pressure | 0.90 | 3.00 | 2024-03-01T12:00:10 | 43.65 | -79.38 | "
                       "Main St |\nx1\n"),
            std::string::npos)
      << third;
  const std::string fourth = clustertest::PdfText("report.pdf", 4);
  EXPECT_NE(fourth.find("1 | s1 | temp-pressure | 3.00 | 3.00 | 0.90 | 3 | 2024-03-01T12:00:10 | 43.65 | "
                        "-79.38 | Main St | x1\n"),
            std::string::npos)
      << fourth;
  const std::string fifth = clustertest::PdfText("report.pdf", 5);
  EXPECT_NE(fifth.find("[3 1]"), std::string::npos);
  EXPECT_NE(fifth.find("[1.5 2]"), std::string::npos);
  EXPECT_NE(fifth.find("END OF REPORT"), std::string::npos);
}

TEST_F(ClusterReportTest, LongRowsWrapAndPagesBreak) {
  auto r = Report();
  // Narrow letters, so 180 of them fit on the page.
  r.analysis_description = std::string(179, 'i') + "B" + std::string(180, 'l') + "D" + "tail";
  FactorGroupRow row = r.group_rows[0];
  row[kGroupSubjects] = "\"" + std::string(150, 's') + "\"";
  // Rows of three lines, 38 points apart: 19 rows, then 20, then the last.
  r.group_rows.assign(40, row);
  ASSERT_TRUE(Genpdf(r).ok());
  EXPECT_EQ(clustertest::PdfPages("report.pdf"), 7);
  const std::string first = clustertest::PdfText("report.pdf", 1);
  // Pieces of 180 characters, each on a line of its own.
  EXPECT_NE(first.find("\n" + std::string(179, 'i') + "B\n" + std::string(180, 'l') + "\nDtail\n"),
            std::string::npos)
      << first;
  const std::string third = clustertest::PdfText("report.pdf", 3);
  // The row's first 130 characters end inside the subjects; the rest follows.
  EXPECT_NE(third.find("1 | " + std::string(121, 's') + "\n" + std::string(29, 's') + " | temp-pressure"),
            std::string::npos)
      << third;
}

TEST_F(ClusterReportTest, FailuresLeaveNoReport) {
  struct Case {
    const char* name;
    void (*change)(ClusterReport&);
  } cases[] = {
      {"missing font", [](ClusterReport& r) { r.font_file = "no-such-font.ttf"; }},
      {"fractional Topicid", [](ClusterReport& r) {
         r.items = R"([{"Cluster":1,"Topicid":1.5}])";
       }},
      {"items not JSON", [](ClusterReport& r) { r.items = "[{"; }},
      {"unwritable folder", [](ClusterReport& r) { r.report_file = "no-folder/report.pdf"; }},
  };
  for (const auto& c : cases) {
    auto r = Report();
    c.change(r);
    testsupport::LogCapture cap;
    EXPECT_FALSE(Genpdf(r).ok()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(r.report_file)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(r.report_file + ".tmp")) << c.name;
  }
  // A chart that cannot be read is left out without an error; keys match in
  // any letter case; invalid UTF-8 is drawn as a replacement character.
  auto r = Report();
  r.chart_image = "no-chart.png";
  r.items = "[{\"CLUSTER\":2,\"subject\":\"s\\u00e9\",\"topicid\":4.0}]";
  r.description = std::string("bad \xff byte");
  ASSERT_TRUE(Genpdf(r).ok());
  EXPECT_NE(clustertest::PdfText("report.pdf", 4).find("2 | s\xc3\xa9 |"), std::string::npos);
}

}  // namespace
