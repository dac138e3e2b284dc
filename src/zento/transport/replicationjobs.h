#pragma once
// The copy jobs this process is running. A job is one source partition of a
// topic copied from one cluster to another, both known by their cluster ids:
// it runs once at a time, whatever addresses the requests name the clusters
// by. Nothing here reaches another process.
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "algoutils/result.h"

namespace zento::transport {

struct CopyJob {
  std::string source;       // source cluster id
  std::string destination;  // destination cluster id
  std::string topic;
  int32_t partition = 0;
  auto operator<=>(const CopyJob&) const = default;
};

// Holds its jobs as running until it goes.
class RunningJobs {
 public:
  RunningJobs() = default;
  RunningJobs(RunningJobs&& other) noexcept : jobs_(std::move(other.jobs_)) { other.jobs_.clear(); }
  RunningJobs& operator=(RunningJobs&& other) noexcept;
  RunningJobs(const RunningJobs&) = delete;
  RunningJobs& operator=(const RunningJobs&) = delete;
  ~RunningJobs() { Release(); }

 private:
  friend algoutils::Result<RunningJobs> TakeJobs(std::vector<CopyJob>, const std::string&);
  void Release();
  std::vector<CopyJob> jobs_;
};

// Takes every job for one run, or none: an error naming a job that another
// run holds, or that the run names twice. `clusters` says how the run names
// the clusters (its addresses), and appears in another request's error.
algoutils::Result<RunningJobs> TakeJobs(std::vector<CopyJob> jobs, const std::string& clusters);

}  // namespace zento::transport
