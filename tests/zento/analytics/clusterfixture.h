#pragma once
// Shared pieces of the clustering tests: windows made from message lists, the
// report font in the working folder, the text of a PDF.
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "support/workdir.h"
#include "zento/analytics/clusterrun.h"

namespace clustertest {

// {"Preprocessdata":[one stream envelope object per list]}.
std::string Window(const std::vector<std::vector<algoutils::OJson>>& streams);
std::string FixtureText(const std::string& relative);  // under tests/fixtures

// A context with every member fixed: the time 2024-03-01 12:05:00 UTC, seed
// 7, key "KJW-fixedkey", run id "run1", port 9000, the working folder.
zento::analytics::ClusterContext FixedContext();
// The request of the window fixture: 2 clusters, main and output topics.
zento::analytics::ClusterRequest FixtureRequest();

// Copies a packaged TrueType font to "Ubuntu-L.ttf" in the working folder.
void InstallReportFont();

// pdftotext of the whole file (or one page, from 1) in content order; runs
// of blanks come out as one blank.
std::string PdfText(const std::string& file, int page = 0);
int PdfPages(const std::string& file);

// Fresh working folder in UTC with the report font.
class ClusterTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  std::string saved_tz_;
  bool had_tz_ = false;
};

}  // namespace clustertest
