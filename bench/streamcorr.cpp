// The stream correlation on a window of 50 preprocessed streams of 2,000
// values each: building the series from the document, the pass of all four
// statistics (1,225 pairs each), the ranking and summary message, and the
// whole run from the document to the summary handed to a sender. Beside
// it, in the same run, the floor of that work: sorting copies of both series
// of every pair once per statistic (O(pairs x n log n)). Cross-correlations
// are timed apart on 20 streams, since their pairs grow with the square of
// the kept pairs. Target: the whole run under 2 s on this machine's cores.
// Every series must be built whole and the run must publish its summary.
// Run by hand:
//   bench_streamcorr [runs]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "algoutils/fanout.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "zento/analytics/corrrun.h"
#include "medianms.h"
#include "verdict.h"

namespace {
using namespace zento::analytics;

constexpr int kValues = 2000;

// Preprocessed messages of `streams` streams of topic id 7, related through a
// shared walk so that the statistics have something to find.
std::string Window(int streams) {
  std::mt19937_64 gen(2024);
  std::normal_distribution<double> noise(0, 1);
  std::vector<double> walk(kValues);
  double w = 0;
  for (auto& v : walk) v = w += noise(gen);
  algoutils::OJson reads = algoutils::OJson::array();
  for (int s = 0; s < streams; ++s) {
    const std::string topic = "topicid7_s" + std::to_string(s) + "_preprocessed_Avg";
    const double weight = (s % 5) / 4.0;
    for (int i = 0; i < kValues; ++i) {
      const double v = weight * walk[static_cast<size_t>(i)] + noise(gen) * 3;
      reads.push_back({{"hyperprediction", std::to_string(v)},
                       {"Topic", topic},
                       {"Unixtime", 1700000000000000000 + int64_t{i} * 1000000000},
                       {"Identifier", "dev" + std::to_string(s) + "~pump~site" + std::to_string(s % 3)},
                       {"Preprocesstype", "Avg"}});
    }
  }
  algoutils::OJson doc = {
      {"Preprocessdata", {{{"StreamTopicDetails", {{"StreamTopic", "main"}, {"TopicReads", reads}}}}}}};
  return algoutils::DumpJson(doc);
}

// Every stream of the window as a series of all its values.
SeriesMap Series(const std::string& document, size_t streams) {
  auto series = getalltopics(document, "", "", "", 7);
  if (!series.ok()) verdict::Wrong("no series: " + series.error().text);
  verdict::ExpectCount(series->size(), streams, "series built");
  for (const auto& [key, t] : *series) verdict::ExpectCount(t.Floatarr.size(), kValues, "values of a series");
  return *series;
}

// Sorting copies of both series of every pair, four times over, on the same
// fan-out as the pass.
double SortFloor(const SeriesMap& series) {
  std::vector<const std::vector<double>*> lists;
  for (const auto& [key, t] : series) lists.push_back(&t.Floatarr);
  std::vector<double> sink(lists.size());
  algoutils::ParallelFor(lists.size(), algoutils::DefaultFanoutWorkers(), [&](size_t i) {
    for (int type = 0; type < 4; ++type) {
      for (size_t j = i + 1; j < lists.size(); ++j) {
        std::vector<double> a = *lists[i], b = *lists[j];
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        sink[i] += a[a.size() / 2] + b[b.size() / 2];
      }
    }
  });
  double total = 0;
  for (double v : sink) total += v;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  algoutils::log::SetDebugLevel("0");
  algoutils::log::SetSink([](std::string_view) {});

  const std::string document = Window(50);
  CorrRequest request;
  request.topicname = "main";
  request.preprocesstopic = "corrs";
  request.identifierextractpos = "0,2";

  SeriesMap series;
  const double build_ms = MedianMs(runs, [&](int) { series = Series(document, 50); });
  CorrResults results;
  const double pass_ms = MedianMs(runs, [&](int) { results = RunCorrelations(series, request); });
  std::string message;
  const double summary_ms = MedianMs(runs, [&](int) {
    auto s = AssembleSummary(results, request);
    verdict::Check(s.has_value(), "no summary");
    message = algoutils::DumpJson(BuildSummaryMessage(*s, request, StampNow()));
  });
  // The whole run from the document to the published summary; the sender
  // only takes the message, so Kafka's time is left out.
  StreamCorrInput input;
  input.request = request;
  input.topicid = 7;
  StreamCorrContext context;
  context.sender = [](const std::string&, const std::string&, const std::string&) {
    return algoutils::SendOutcome{std::nullopt, "0", "0"};
  };
  const double run_ms = MedianMs(runs, [&](int) {
    auto run = Streamcorrrun(document, input, context);
    verdict::Check(run.ok() && run->summary && run->published, "the whole run published no summary");
  });
  double floor_sink = 0;
  const double floor_ms = MedianMs(runs, [&](int) { floor_sink += SortFloor(series); });

  size_t entries = 0;
  for (const auto& [label, info] : results.by_label) entries += info.Maincorrvals.size();
  std::printf("series: %zu of %d values; workers: %zu\n", series.size(), kValues,
              algoutils::DefaultFanoutWorkers());
  std::printf("build series from the document: %8.1f ms\n", build_ms);
  std::printf("pass, four statistics:          %8.1f ms (%zu entries kept)\n", pass_ms, entries);
  std::printf("ranking and summary message:    %8.1f ms (%zu bytes)\n", summary_ms, message.size());
  std::printf("whole run without Kafka:        %8.1f ms\n", run_ms);
  verdict::Check(entries > 0, "the pass kept no entry");
  std::printf("baseline, sorting pair copies:  %8.1f ms (ratio pass / baseline %.2f)\n", floor_ms,
              verdict::Ratio(pass_ms, floor_ms, "the sorting floor"));

  // Cross-correlations: every kept pair's products against every other's.
  const std::string small_document = Window(20);
  const SeriesMap small = Series(small_document, 20);
  CorrRequest cross = request;
  cross.docrosscorr = 1;
  cross.correlationtype = "pearson,kendall,spearman";
  CorrResults small_results;
  size_t cross_entries = 0;
  const double cross_ms = MedianMs(std::min(runs, 3), [&](int) {
    small_results = RunCorrelations(small, cross);
    auto s = AssembleSummary(small_results, cross);
    verdict::Check(s.has_value(), "no summary of the cross-correlations");
    cross_entries = 0;
    for (const auto& [label, lists] : s->cross) cross_entries += lists.sorted.size();
  });
  std::printf("20 series with cross-correlations (%zu products, %zu kept): %8.1f ms\n",
              small_results.cross.products.size(), cross_entries, cross_ms);
  verdict::Check(cross_entries > 0, "no cross-correlation kept");
  verdict::Targets targets;
  targets.AtMost("whole run without Kafka", run_ms, 2000, "ms");
  // The sink keeps the floor from being optimised away.
  return floor_sink == 0.5 ? verdict::kWrongResult : targets.Finish();
}
