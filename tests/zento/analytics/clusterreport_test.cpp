// The scatter chart (PNG) and the analysis report (PDF, read back with
// poppler's pdftotext and pdfinfo).
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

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

// The chart as pixels: which are drawn in the marks' colour, and which are
// not white.
struct ChartPixels {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;
  explicit ChartPixels(const std::string& file) {
    cairo_surface_t* png = cairo_image_surface_create_from_png(file.c_str());
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
      width = cairo_image_surface_get_width(png);
      height = cairo_image_surface_get_height(png);
      const int stride = cairo_image_surface_get_stride(png);
      const unsigned char* data = cairo_image_surface_get_data(png);
      for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
        argb.insert(argb.end(), row, row + width);
      }
    }
    cairo_surface_destroy(png);
  }
  uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y * width + x)]; }
  bool Mark(int x, int y) const {
    const uint32_t p = At(x, y);
    const uint32_t r = p >> 16 & 0xff, g = p >> 8 & 0xff, b = p & 0xff;
    return r >= 220 && g <= 60 && b >= 90 && b <= 170;
  }
  bool Ink(int x, int y) const { return (At(x, y) & 0xffffff) != 0xffffff; }
  // Separate spots of the marks' colour (4-connected).
  int MarkSpots() const {
    std::vector<bool> seen(argb.size(), false);
    int spots = 0;
    for (int y0 = 0; y0 < height; ++y0) {
      for (int x0 = 0; x0 < width; ++x0) {
        if (!Mark(x0, y0) || seen[static_cast<size_t>(y0 * width + x0)]) continue;
        ++spots;
        std::vector<std::pair<int, int>> todo = {{x0, y0}};
        seen[static_cast<size_t>(y0 * width + x0)] = true;
        while (!todo.empty()) {
          auto [x, y] = todo.back();
          todo.pop_back();
          for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
            const size_t at = static_cast<size_t>(ny * width + nx);
            if (seen[at] || !Mark(nx, ny)) continue;
            seen[at] = true;
            todo.push_back({nx, ny});
          }
        }
      }
    }
    return spots;
  }
};

// Every point shows as a spot of its own, also in the corners of the data
// range (where a legend inside the plot would cover it); the legend's mark
// is one more spot.
TEST_F(ClusterReportTest, ChartShowsEveryPoint) {
  const std::vector<std::vector<ChartPoint>> charts = {
      {{1, 1}, {2, 2}, {3, 2}},
      {{1, 2}, {2, 1}, {3, 1}, {1, 1}, {3, 2}},
      {{-5, 0.1}, {5, 0.3}},
  };
  for (const auto& points : charts) {
    ASSERT_TRUE(Doscatterplot(points, "corners", "Factors", "Values", "corners.png").ok());
    EXPECT_EQ(ChartPixels("corners.png").MarkSpots(), static_cast<int>(points.size()) + 1)
        << "first point (" << points[0].x << ", " << points[0].y << ")";
  }
}

// The report shows the chart with every point too: nothing of the first
// page is written over it. The page is rendered at 72 dots per inch, one
// pixel per point of the page.
TEST_F(ClusterReportTest, ReportShowsEveryPointOfTheChart) {
  ASSERT_TRUE(Doscatterplot({{1, 1}, {2, 2}, {3, 2}, {1, 2}}, "pump trends", "Factors", "Values", "chart.png").ok());
  auto r = Report();
  r.chart_image = "chart.png";
  r.summary["summary"] = {"\"Total Subjects: 6\"", "\"Total Factors: 3\"",
                          "\"Number of Subjects With Low Correlations (< 50%): 2\"",
                          "\"Number of Subjects With Very High Correlations (> 80%): 3\"",
                          "\"Percentage of High Correlation Subjects: 0.50\""};
  ASSERT_TRUE(Genpdf(r).ok());
  ASSERT_EQ(std::system("pdftoppm -r 72 -f 1 -l 1 -singlefile -png report.pdf page 2>/dev/null"), 0);
  EXPECT_EQ(ChartPixels("page.png").MarkSpots(), 5);
  EXPECT_NE(clustertest::PdfText("report.pdf", 1).find("Percentage of High Correlation Subjects: 0.50"),
            std::string::npos);
}

// Values far from 0 with a small spread give long labels: the plot moves
// right so that the labels of the y axis are not cut at the left edge.
TEST_F(ClusterReportTest, ChartKeepsLongAxisLabelsInside) {
  ASSERT_TRUE(Doscatterplot({{1, 1700000000.25}, {2, 1700000000.75}}, "t", "x", "y", "long.png").ok());
  const ChartPixels chart("long.png");
  ASSERT_EQ(chart.width, 470);
  for (int y = 30; y < 230; ++y) {
    for (int x = 0; x < 3; ++x) ASSERT_FALSE(chart.Ink(x, y)) << "ink at (" << x << ", " << y << ")";
  }
}

TEST(ChartTickLabel, RoundedToTheStep) {
  struct Case {
    double value, step;
    const char* label;
  } cases[] = {
      {0.6000000000000001, 0.2, "0.6"},
      {0.30000000000000004, 0.1, "0.3"},
      {0, 0.05, "0.00"},
      {-1.5, 0.5, "-1.5"},
      {1700000000.2000000477, 0.1, "1700000000.2"},
      {40, 10, "40"},
      {2e6, 5e5, "2000000"},
      {1e17, 5, "1.0000000000000000e+17"},
      {3e-14, 1e-14, "3e-14"},
  };
  for (const auto& c : cases) EXPECT_EQ(TickLabel(c.value, c.step), c.label) << c.value;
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
