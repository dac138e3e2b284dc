#pragma once
// Google Benchmark runs under verdict.h: the console report as usual, each
// run's real time per iteration kept by name for the targets, and a run that
// reported an error (SkipWithError: the benchmark found its result wrong)
// ends the program with exit status 1 once the report is out.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "verdict.h"

namespace verdict {

class KeptTimes : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own reporter does.
  KeptTimes() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) {
        errors_.push_back(r.benchmark_name() + ": " + r.error_message);
      } else {
        const double unit = benchmark::GetTimeUnitMultiplier(r.time_unit);
        seconds_[r.benchmark_name()] = r.GetAdjustedRealTime() / unit;
        cpu_seconds_[r.benchmark_name()] = r.GetAdjustedCPUTime() / unit;
      }
    }
  }
  // Seconds per iteration of the run of that name; 0 when it did not run
  // (left out by --benchmark_filter).
  double Seconds(const std::string& name) const { return Find(seconds_, name); }
  // The same in CPU time, which a loaded machine disturbs less.
  double CpuSeconds(const std::string& name) const { return Find(cpu_seconds_, name); }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  static double Find(const std::map<std::string, double>& times, const std::string& name) {
    auto it = times.find(name);
    return it == times.end() ? 0 : it->second;
  }
  std::map<std::string, double> seconds_;
  std::map<std::string, double> cpu_seconds_;
  std::vector<std::string> errors_;
};

// Runs the benchmarks the command line selects into `kept`; exits 1 when
// one of them reported a wrong result.
inline void RunBenchmarks(int* argc, char** argv, KeptTimes& kept) {
  benchmark::Initialize(argc, argv);
  benchmark::RunSpecifiedBenchmarks(&kept);
  benchmark::Shutdown();
  if (!kept.errors().empty()) {
    std::string list;
    for (const auto& e : kept.errors()) list += (list.empty() ? "" : "; ") + e;
    Wrong(list);
  }
}

}  // namespace verdict
