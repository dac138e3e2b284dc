/*
 * Supplies the clustering tests with fixed inputs and a way to read the finished report. Window
 * and FixtureText give the message document, FixedContext and FixtureRequest the settings of a
 * run, and the PDF helpers call pdftotext and pdfinfo to read the result. ClusterTest surrounds
 * each test: it switches the process to UTC and puts the font in the working folder, then restores
 * the time zone. FixedContext takes the current folder at the moment of the call, so it belongs
 * after SetUp.
 */
#include "zento/analytics/clusterfixture.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace clustertest {

using algoutils::OJson;

// Streams are named by position: two lists give "stream0" and "stream1". Without any list,
// Preprocessdata is still there as an empty array.
std::string Window(const std::vector<std::vector<OJson>>& streams) {
  OJson doc = OJson::object();
  doc["Preprocessdata"] = OJson::array();
  int n = 0;
  for (const auto& reads : streams) {
    OJson details = OJson::object();
    details["StreamTopic"] = "stream" + std::to_string(n++);
    details["LastOffset"] = 0;
    details["TopicReads"] = reads;
    doc["Preprocessdata"].push_back(OJson{{"StreamTopicDetails", details}});
  }
  return algoutils::DumpJson(doc);
}

std::string FixtureText(const std::string& relative) {
  return testsupport::ReadFile(std::filesystem::path(ZENTO_FIXTURES) / relative);
}

zento::analytics::ClusterContext FixedContext() {
  zento::analytics::ClusterContext c;
  c.cluster_address = "broker-1.internal:9092";
  c.listen_port = 9000;
  c.folder = std::filesystem::current_path();
  c.font_file = "Ubuntu-L.ttf";
  c.now = std::chrono::system_clock::time_point(std::chrono::seconds(1709294700));
  c.seed = 7;
  c.message_key = "KJW-fixedkey";
  c.run_id = "run1";
  c.product_version = "5.6.19";
  c.zento_host = "zento-host";
  c.os = "linux";
  return c;
}

zento::analytics::ClusterRequest FixtureRequest() {
  zento::analytics::ClusterRequest r;
  r.topic = "corr-topic";
  r.preprocesstopic = "cluster-out";
  r.numclusters = 2;
  r.description = "pump trends";
  r.companyname = "ACME";
  r.sendalertemailsto = "ops@example.com";
  return r;
}

void InstallReportFont() {
  std::filesystem::copy_file(ZENTO_TEST_FONT, "Ubuntu-L.ttf",
                             std::filesystem::copy_options::overwrite_existing);
}

namespace {
// Returns what the command prints. The exit status is dropped, so a command that fails or is not
// installed looks like one that printed nothing.
std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}
}  // namespace

std::string PdfText(const std::string& file, int page) {
  // Page 2 gives " -f 2 -l 2", first and last page alike; 0 leaves the range out and reads the
  // whole file.
  std::string range = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
  return Run("pdftotext -raw" + range + " '" + file + "' - 2>/dev/null");
}

int PdfPages(const std::string& file) {
  std::string info = Run("pdfinfo '" + file + "' 2>/dev/null");
  size_t p = info.find("Pages:");
  // A missing file or tool also ends here, so 0 means that no page count could be read.
  if (p == std::string::npos) return 0;
  // 6 is the length of "Pages:"; atoi skips the blanks before the number.
  return std::atoi(info.c_str() + p + 6);
}

void ClusterTest::SetUp() {
  testsupport::WorkdirTest::SetUp();
  const char* tz = std::getenv("TZ");
  // An unset TZ and an empty one are different states, so the flag is kept beside the text. The
  // text is copied because setenv may invalidate the pointer from getenv.
  had_tz_ = tz != nullptr;
  if (had_tz_) saved_tz_ = tz;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  InstallReportFont();
}

void ClusterTest::TearDown() {
  if (had_tz_) {
    ::setenv("TZ", saved_tz_.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  testsupport::WorkdirTest::TearDown();
}

}  // namespace clustertest
