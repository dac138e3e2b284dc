/*
 * Moves the byte and day totals of the usage files into the registry, with one pass for writes and
 * one for reads. Each pass collects its files by suffix, takes the file's lock, splits the first
 * line at commas, skips files unused since their last reset, and sends the rest to the registry.
 * Only after the registry has accepted the totals may the file be reset, or usage would be lost.
 * startpollingdb starts both passes again at a fixed interval.
 */
#include "usage/rollup.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "algoutils/clock.h"
#include "algoutils/logline.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "usage/usagefiles.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"

namespace usage {
namespace {

namespace fs = std::filesystem;
namespace log = algoutils::log;

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The usage files below the folder in lexical order; none when it cannot be walked.
std::optional<std::vector<std::string>> Collect(const std::string& suffix) {
  std::error_code ec;
  fs::recursive_directory_iterator it(kUsageFolder, ec), end;
  if (ec) return std::nullopt;
  std::vector<std::string> out;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    if (it->is_regular_file(ec) && EndsWith(it->path().filename().string(), suffix)) {
      out.push_back(it->path().string());
    }
  }
  // Directory iteration has no defined order, so sorting makes each pass visit the files in the
  // same sequence.
  std::sort(out.begin(), out.end());
  return out;
}

// Positions count from 1, as the fields of the line do, and must not be 0. A position past the end
// gives an empty string, so lines lacking the later fields can still be read.
std::string At(const std::vector<std::string>& f, size_t pos) {
  return pos <= f.size() ? f[pos - 1] : std::string();
}

// Whether anything was accounted since the last reset, which leaves no
// bytes, no day flag and the client "tbd".
bool Used(const std::vector<std::string>& f, size_t bytes_pos, size_t flag_pos, size_t client_pos) {
  // A line too short to hold the client field cannot show that it was reset, so it counts as used
  // and is not skipped.
  if (f.size() < client_pos) return true;
  return At(f, client_pos) != kNoClient || NumberField(At(f, bytes_pos)) != 0 ||
         NumberField(At(f, flag_pos)) != 0;
}

// The registry call; false when the store could not be used, in which case
// the file keeps its totals for the next pass.
bool Registry(const std::string& op_name, const std::string& bucket, zentodb::Op operation,
              const std::string& request) {
  auto answer = zentodb::Opendb(zentodb::kStoreFile, bucket, operation, request);
  if (answer.ok()) return true;
  log::Error(op_name + " registry not updated, kept for the next roll-up: " + answer.error().text);
  return false;
}

}  // namespace

void updatelastwritetodb() {
  log::Info("updatelastwritetodb");
  auto files = Collect("-write.txt");
  if (!files) {
    log::Warn("updatelastwritetodb no files write information available yet");
    return;
  }
  for (const std::string& path : *files) {
    // Held from the read through the registry call to the reset, so that code taking the same lock
    // cannot add bytes in between that the reset would wipe out.
    std::lock_guard<std::mutex> lock(detail::UsageFileLock(path));
    auto line = detail::FirstLine(path);
    if (!line) continue;
    log::Info("updatelastwritetodb reading files to gather byte written metric - " + path);
    std::vector<std::string> f = algoutils::SplitToStrings(*line, ',');
    // Fields 7 and 8 may be absent: six are enough to fill the record, and the day count is then
    // parsed from an empty string.
    if (f.size() < 6 || !Used(f, 5, 7, 8)) continue;
    zentodb::WriteUsage u;
    u.Quildserver = At(f, 2);
    u.Quildport = NumberField(At(f, 3));
    u.Quildmicroservice = At(f, 4);
    u.Byteswritten = NumberField(At(f, 5));
    u.Activewritedays = NumberField(At(f, 7));
    u.Created = At(f, 6);
    // On failure the file is left as it is, so its totals go into the next pass instead of being
    // lost.
    if (!Registry("updatelastwritetodb", "TopicId-" + At(f, 1), zentodb::Op::kAddWriteUsage,
                  u.ToJson())) {
      continue;
    }
    // With registry writes off the file keeps its totals.
    if (RegistryWritesOn()) {
      (void)detail::ResetWriteFileLocked(At(f, 1), At(f, 2), u.Quildport, At(f, 4), path);
    }
  }
}

void updatelastreadtodb() {
  log::Info("updatelastreadtodb");
  auto files = Collect("-read.txt");
  if (!files) {
    log::Warn("updatelastreadtodb no files read information available yet");
    return;
  }
  for (const std::string& path : *files) {
    std::lock_guard<std::mutex> lock(detail::UsageFileLock(path));
    auto line = detail::FirstLine(path);
    if (!line) continue;
    log::Info("updatelastreadtodb reading files to gather byte read metric - " + path);
    // Two characters or fewer cannot hold the five fields needed below, so the file is removed and
    // does not come up again in later passes.
    if (line->size() <= 2) {
      log::Warn("updatelastreadtodb issue reading file: " + path);
      std::error_code ec;
      fs::remove(path, ec);
      continue;
    }
    std::vector<std::string> f = algoutils::SplitToStrings(*line, ',');
    if (f.size() < 5 || !Used(f, 4, 6, 7)) continue;
    zentodb::ReadUsage u;
    u.Consumerid = At(f, 1);
    u.Offset = NumberField(At(f, 2));
    u.Created = At(f, 5);
    u.Bytesread = NumberField(At(f, 4));
    u.Activereaddays = NumberField(At(f, 6));
    // The bucket is the consumer id itself, without a prefix like the "TopicId-" of the write
    // pass.
    if (!Registry("updatelastreadtodb", u.Consumerid, zentodb::Op::kAddReadUsage, u.ToJson())) {
      continue;
    }
    if (RegistryWritesOn()) {
      (void)detail::ResetReadFileLocked(u.Consumerid, u.Offset, At(f, 3), path);
    }
  }
}

// A negative `cycles` never ends the loop, and 0 starts nothing. The wait also follows the last
// cycle.
void startpollingdb(int seconds, int cycles) {
  for (int n = 0; cycles < 0 || n < cycles; ++n) {
    log::Info("startpollingdb Checking for DB updates");
    // The interval runs from the start of the passes, not their end, so a slow pass can overlap
    // the next one; the per-file lock then makes them take turns on a file.
    algoutils::RunInBackground(updatelastwritetodb);
    algoutils::RunInBackground(updatelastreadtodb);
    algoutils::SleepFor(std::chrono::seconds(seconds));
  }
}

}  // namespace usage
