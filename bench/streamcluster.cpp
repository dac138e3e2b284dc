// The clustering kernel on a window of 20,000 distinct points and k = 8:
// k-means alone, and the whole run (selection, k-means, summary, chart and
// PDF report, message). Baseline: parsing the same window once with the JSON
// library, which every run must do at least. Target: the whole run under
// 1 s. Every run must cluster all points into 8 clusters and write its chart
// and report. Run by hand:
//   bench_streamcluster [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "zento/analytics/clusterkmeans.h"
#include "zento/analytics/clusterrun.h"
#include "medianms.h"
#include "verdict.h"

namespace {
using namespace zento::analytics;

constexpr int kPoints = 20000;
constexpr int kFactors = 10;

// Single correlation messages: 2,000 groups times 10 factors, one subject each.
std::string Window() {
  // The fixed seed makes every run of the benchmark build the same window, so timings from
  // different runs compare like with like.
  std::mt19937_64 gen(2024);
  std::uniform_real_distribution<double> corr(-1, 1);
  algoutils::OJson reads = algoutils::OJson::array();
  for (int i = 0; i < kPoints; ++i) {
    // Group and factor together identify a message, since i = 10 * group + factor: message 25 gets
    // Topicid 2 and "var5, other", and no other message shares both.
    reads.push_back({{"hyperprediction", std::to_string(corr(gen))},
                     {"Preprocesstype", "Kendall"},
                     {"Topicid", i / kFactors},
                     {"VariablesCorrelated", "var" + std::to_string(i % kFactors) + ", other"},
                     {"Identifier", "dev" + std::to_string(i) + "~lat=43.6~long=-79.3"},
                     {"TimeStamp", "2024-03-01T12:00:00"},
                     {"kafkakey", "KJW-" + std::to_string(i)}});
  }
  algoutils::OJson doc = {
      {"Preprocessdata", {{{"StreamTopicDetails", {{"StreamTopic", "corr"}, {"TopicReads", reads}}}}}}};
  return algoutils::DumpJson(doc);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which max raises to 1, as it does a negative
  // count; with no argument there are 5 runs.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  algoutils::log::SetDebugLevel("0");
  // Dropping the log lines keeps them out of the printed figures.
  algoutils::log::SetSink([](std::string_view) {});
  // The process id keeps two benchmarks running at once apart, which matters because the whole
  // directory is deleted at the end.
  const auto scratch = std::filesystem::temp_directory_path() /
                       ("zento-bench-cluster-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  // Without overwrite_existing the copy would throw if a leftover directory of the same name
  // already held the font.
  std::filesystem::copy_file(ZENTO_BENCH_FONT, scratch / "Ubuntu-L.ttf",
                             std::filesystem::copy_options::overwrite_existing);

  const std::string window = Window();
  // An untimed check that selection keeps all the points, made before anything is measured.
  auto input = parsejsonforclusters(window, {});
  verdict::Check(input.ok(), "the fixture's points were not selected");
  verdict::ExpectCount(input->size(), kPoints, "points selected");
  std::vector<ClusterPoint> points;
  // Built directly, so the k-means timing contains no parsing or selection. The integer division
  // comes before the cast: point 25 becomes (2, 6), not (2.5, 6).
  for (int i = 0; i < kPoints; ++i) points.push_back({double(i / kFactors), double(i % kFactors + 1)});

  const double parse_ms = MedianMs(runs, [&](int) {
    if (!algoutils::ParseJson(window).ok()) verdict::AnchorFailed("the JSON library does not parse the window");
  });
  int rounds = 0;
  const double kmeans_ms = MedianMs(runs, [&](int r) {
    // The seed changes with r, so the median covers different seeds; the whole run below uses the
    // same 100 + r.
    auto km = KMeans::Make(1000, 8, ClusterDistance::kEuclidean, static_cast<uint64_t>(100 + r));
    verdict::Check(km.ok() && km->Learn(points).ok() && km->Rounds() > 0, "k-means did not learn");
    // Overwritten by each run, so the printed round count belongs to the last run, not to the
    // median one.
    rounds = km->Rounds();
  });
  ClusterRequest request;
  // The same name as the StreamTopic that Window() writes.
  request.topic = "corr";
  request.preprocesstopic = "clusters";
  request.numclusters = 8;
  request.sendalertemailsto = "ops@example.com";
  size_t pdf_bytes = 0;
  const double run_ms = MedianMs(runs, [&](int r) {
    ClusterContext ctx;
    ctx.folder = scratch;
    ctx.font_file = (scratch / "Ubuntu-L.ttf").string();
    ctx.now = std::chrono::system_clock::now();
    ctx.seed = static_cast<uint64_t>(100 + r);
    ctx.message_key = "KJW-bench";
    ctx.run_id = "bench" + std::to_string(r);
    auto out = Streamclusterrun(window, request, ctx);
    if (!out.ok()) verdict::Wrong("run failed: " + out.error().text);
    verdict::Check(!out->report_file.empty(), "no report: " + out->report_error);
    verdict::Check(!out->chart_file.empty(), "no chart: " + out->chart_error);
    verdict::ExpectCount(out->numclusters, 8, "clusters");
    // Eight clusters alone would not show a lost point; the sizes must also add up to 20,000.
    int64_t clustered = 0;
    for (int64_t size : out->sizes) clustered += size;
    verdict::ExpectCount(clustered, kPoints, "points in the clusters");
    // Read here because the report is gone once the scratch directory is removed, before the
    // printing.
    pdf_bytes = std::filesystem::file_size(out->report_file);
  });
  std::filesystem::remove_all(scratch);

  std::printf("points %d, clusters 8, median of %d runs\n", kPoints, runs);
  std::printf("baseline: JSON parse of the window (%.1f MB)   %8.1f ms\n", static_cast<double>(window.size()) / 1e6, parse_ms);
  // A ratio below 1 means k-means took less time than parsing: 50 ms against 200 ms prints 0.25.
  std::printf("k-means per call (%d Lloyd rounds)            %8.1f ms   ratio to baseline %.2f\n",
              rounds, kmeans_ms, kmeans_ms / parse_ms);
  std::printf("whole run with chart and PDF (%.1f MB PDF)     %8.1f ms   ratio to baseline %.2f\n",
              static_cast<double>(pdf_bytes) / 1e6, run_ms, run_ms / parse_ms);
  verdict::Targets targets;
  // Only the whole run is held to a limit; the k-means time and the ratios are just printed.
  targets.AtMost("whole run with chart and PDF", run_ms, 1000, "ms");
  return targets.Finish();
}
