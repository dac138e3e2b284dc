/*
 * Keeps one process-wide table of running copy jobs, guarded by one mutex. TakeJobs enters a
 * request's jobs together with who asked and since when, and hands back a RunningJobs that owns
 * those entries. Destroying that object, or assigning another to it, erases them, so an entry
 * lasts as long as its owner.
 */
#include "zento/transport/replicationjobs.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "algoutils/clock.h"
#include "algoutils/errors.h"
#include "zento/transport/replicationplan.h"

namespace zento::transport {

namespace {

struct Holder {
  std::string clusters;
  std::string since;
};

std::mutex& JobsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<CopyJob, Holder>& Running() {
  static std::map<CopyJob, Holder> running;
  return running;
}

std::string Named(const CopyJob& job) {
  return "topic=" + job.topic + " partition=" + std::to_string(job.partition) + " from cluster " +
         job.source + " to cluster " + job.destination;
}

algoutils::Error Busy(std::string text) {
  return algoutils::Error{algoutils::BadRequestErrc::kInvalidValue, std::move(text)};
}

}  // namespace

RunningJobs& RunningJobs::operator=(RunningJobs&& other) noexcept {
  if (this != &other) {
    // Frees the jobs held so far before the list is overwritten. Release locks the mutex itself,
    // so the caller must not hold it.
    Release();
    jobs_ = std::move(other.jobs_);
    other.jobs_.clear();
  }
  return *this;
}

void RunningJobs::Release() {
  if (jobs_.empty()) return;
  std::lock_guard<std::mutex> lock(JobsMutex());
  for (const CopyJob& job : jobs_) Running().erase(job);
  jobs_.clear();
}

algoutils::Result<RunningJobs> TakeJobs(std::vector<CopyJob> jobs, const std::string& clusters) {
  // Sorting puts equal jobs side by side, where adjacent_find sees them.
  std::sort(jobs.begin(), jobs.end());
  if (auto twice = std::adjacent_find(jobs.begin(), jobs.end()); twice != jobs.end()) {
    return Busy("The copy of " + Named(*twice) +
                " is asked for twice (two broker addresses of one cluster): nothing was copied");
  }
  std::lock_guard<std::mutex> lock(JobsMutex());
  // Checks all jobs before entering one, under the same lock, so a refusal leaves nothing to undo.
  for (const CopyJob& job : jobs) {
    auto held = Running().find(job);
    if (held != Running().end()) {
      return Busy("The copy of " + Named(job) + " is running for another request (" +
                  held->second.clusters + ", since " + held->second.since +
                  "): nothing was copied");
    }
  }
  const Holder holder{clusters, ReplicationTimestamp(algoutils::SystemClock().now())};
  for (const CopyJob& job : jobs) Running().emplace(job, holder);
  RunningJobs taken;
  taken.jobs_ = std::move(jobs);
  // The local is destroyed while the lock is still held; its move emptied it, so Release returns
  // before locking again.
  return taken;
}

}  // namespace zento::transport
