// What a replication's destination holds: the newest log records of a
// partition, the copies it holds beyond them, the records that really went
// missing, and the exception records that are resolved.
#include <algorithm>
#include <limits>
#include <set>

#include "algoutils/envfile.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "kafkaconsumer/consumer.h"
#include "kafkaconsumer/rangereader.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/handle.h"
#include "zento/transport/replicationparts.h"

namespace zento::transport {

namespace {

namespace log = algoutils::log;

// Messages read at most beyond a partition's newest record: the copies
// without records come first there, unless others write to the topic too.
constexpr int64_t kMostBeyondRecords = 200000;

}  // namespace

std::string CopyContent(const std::optional<std::string_view>& key, std::string_view sha1) {
  std::string out(sha1);
  if (key) {
    out += '\1';
    out += *key;
  }
  return out;
}

std::chrono::milliseconds ReplicationWait() {
  constexpr int64_t kDefault = 30;
  constexpr int64_t kMost = 600;
  auto n = algoutils::ReadInt(algoutils::EnvFileVariableQuiet("REPLICATIONTIMEOUTSECONDS"));
  const int64_t seconds = n && *n > 0 ? std::min(*n, kMost) : kDefault;
  return std::chrono::seconds(seconds);
}

algoutils::Status Consumebrokerlog(const std::string& logtopic, Cluster& to, PartitionJob& job,
                                   int64_t tail) {
  log::Info("Consumebrokerlog: " + to.spec.address);
  job.earlier_runs = true;
  auto marks = to.handle().Watermarks(logtopic, 0, kOffsetWait);
  if (!marks.ok()) {
    log::Error("startmainstreamwrite Cannot get offset from topic: " + logtopic +
               " on broker:" + to.spec.address);
    return marks.error();
  }
  const auto [oldest, newest] = *marks;
  if (newest <= oldest) {
    // Made by an earlier run that recorded nothing.
    job.resume = -1;
    job.earlier_run_stopped = true;
    return {};
  }
  std::optional<LoggedCopy> last;
  auto read = kafkaconsumer::ReadPartitionRange(
      to.handle(), logtopic, 0, std::max(oldest, newest - tail), newest, "", kOffsetWait,
      [&](const kafkaconsumer::RangeMessage& m) {
        auto c = ReadLogRecord(m.value);
        if (!c || c->from_partition != job.partition) return true;
        last = c;
        if (c->to_partition >= 0 && c->to_partition <= std::numeric_limits<int32_t>::max() &&
            c->to_offset >= 0) {
          int64_t& at = job.recorded_up_to[static_cast<int32_t>(c->to_partition)];
          at = std::max(at, c->to_offset);
        }
        return true;
      });
  if (!read.ok()) {
    log::Error("startmainstreamwrite Cannot read topic: " + logtopic + " on broker:" +
               to.spec.address + " - " + read.error().text);
    return read.error();
  }
  // The newest record that can be read: a record of something else in the
  // topic must not send the copy back to the start.
  job.resume = last ? last->from_offset : -1;
  job.earlier_run_stopped = !last || last->run_end_offset < 0 ||
                            last->from_offset < last->run_end_offset;
  return {};
}

void FindLanded(Pair& pair, const SelectedTopic& topic, const std::vector<PartitionJob*>& jobs,
                bool spread) {
  // Per destination partition: from where to read, and for which jobs.
  struct Stretch {
    int64_t from = std::numeric_limits<int64_t>::max();  // -1: from the oldest
    std::vector<PartitionJob*> jobs;
  };
  std::map<int32_t, Stretch> stretches;
  std::map<int32_t, PartitionJob*> by_partition;
  for (PartitionJob* job : jobs) {
    if (!job->earlier_runs || (spread && !job->earlier_run_stopped)) continue;
    by_partition[job->partition] = job;
    const int32_t count = spread ? static_cast<int32_t>(topic.dest_partitions) : 1;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t q = spread ? i : job->partition;
      // Its copies beyond its records come after the newest one it recorded there.
      auto known = job->recorded_up_to.find(q);
      Stretch& s = stretches[q];
      s.from = std::min(s.from, known != job->recorded_up_to.end() ? known->second + 1 : -1);
      s.jobs.push_back(job);
    }
  }
  const std::string& source = pair.from.spec.address;
  for (auto& [q, s] : stretches) {
    auto marks = pair.to.handle().Watermarks(topic.name, q, kOffsetWait);
    if (!marks.ok()) {
      // A partition the destination topic lacks holds no copies.
      if (marks.error().code == kafkaproducer::KafkaErrc::kUnknownTopic) continue;
      for (PartitionJob* job : s.jobs) {
        job->unusable = "cannot read partition " + std::to_string(q) +
                        " of the destination topic: " + marks.error().text;
      }
      continue;
    }
    const auto [oldest, newest] = *marks;
    const int64_t from = std::max(s.from, oldest);
    if (from >= newest) continue;
    const int64_t end = std::min(newest, from + kMostBeyondRecords);
    if (end < newest) {
      log::Warn("startmainstreamwrite Topic=" + topic.name + " partition=" + std::to_string(q) +
                " on broker:" + pair.to.spec.address + " holds " + std::to_string(newest - from) +
                " messages after its newest log record: only the first " +
                std::to_string(end - from) + " are looked at for copies without records");
    }
    // Copies into the source partition's own partition carry no origin.
    PartitionJob* own = spread ? nullptr : s.jobs.front();
    const int32_t partition = q;  // clang 14 cannot capture a structured binding
    int64_t seen = 0;
    auto read = kafkaconsumer::ReadPartitionRange(
        pair.to.handle(), topic.name, q, from, end, kCopyOriginHeader, kOffsetWait,
        [&](const kafkaconsumer::RangeMessage& m) {
          ++seen;
          std::string sha1 = kafkaconsumer::Sha1Hex(m.value);
          auto origin = m.header ? ReadCopyOrigin(*m.header) : std::nullopt;
          if (!origin || origin->source != source) {
            if (own != nullptr) {
              own->landed_by_content.emplace(CopyContent(m.key, sha1), Landed{partition, m.offset, sha1});
            }
            return true;
          }
          auto job = by_partition.find(origin->partition);
          if (job == by_partition.end() || origin->offset <= job->second->resume) return true;
          job->second->landed.try_emplace(origin->offset, Landed{partition, m.offset, std::move(sha1)});
          return true;
        });
    if (!read.ok()) {
      for (PartitionJob* job : s.jobs) {
        job->unusable = "cannot read partition " + std::to_string(q) +
                        " of the destination topic: " + read.error().text;
      }
      continue;
    }
    log::Info("startmainstreamwrite Read " + std::to_string(seen) + " messages of topic=" +
              topic.name + " partition=" + std::to_string(q) + " on broker:" +
              pair.to.spec.address + " after its newest log record");
  }
  for (PartitionJob* job : jobs) {
    if (job->landed.empty() && job->landed_by_content.empty()) continue;
    log::Info("startmainstreamwrite The destination holds " +
              std::to_string(job->landed.size() + job->landed_by_content.size()) +
              " messages of topic=" + topic.name + " partition=" +
              std::to_string(job->partition) +
              " after its newest log record: those that are copies of the messages to copy "
              "(sends that had no answer) are recorded, not copied again");
  }
}

algoutils::Result<std::vector<int64_t>> UnrecordedOffsets(Cluster& to, const std::string& topic,
                                                         int64_t from,
                                                         const std::vector<int64_t>& offsets) {
  const std::chrono::milliseconds wait = ReplicationWait();
  auto marks = to.handle().Watermarks(topic, 0, wait);
  if (!marks.ok()) return marks.error();
  std::set<int64_t> missing(offsets.begin(), offsets.end());
  auto read = kafkaconsumer::ReadPartitionRange(
      to.handle(), topic, 0, std::max(from, marks->first), marks->second, "", wait,
      [&](const kafkaconsumer::RangeMessage& m) {
        if (auto c = ReadLogRecord(m.value)) missing.erase(c->from_offset);
        return !missing.empty();
      });
  if (!read.ok()) return read.error();
  return std::vector<int64_t>(missing.begin(), missing.end());
}

void ClearResolvedExceptions(Cluster& to, const std::string& exceptions, int64_t copied_before) {
  auto marks = to.handle().Watermarks(exceptions, 0, kOffsetWait);
  if (!marks.ok() || marks->first >= marks->second) return;
  // Records are written in the order of the failures, and a run copies from
  // the first message the destination lacks: the resolved ones come first.
  int64_t keep_from = marks->first;
  auto read = kafkaconsumer::ReadPartitionRange(
      to.handle(), exceptions, 0, marks->first, marks->second, "", kOffsetWait,
      [&](const kafkaconsumer::RangeMessage& m) {
        auto c = ReadLogRecord(m.value);
        if (!c || c->from_offset >= copied_before) return false;
        keep_from = m.offset + 1;
        return true;
      });
  if (!read.ok() || keep_from == marks->first) return;
  auto admin = kafkaproducer::ClusterAdmin::Open({to.spec.address}, *to.config, kClusterWait);
  algoutils::Status done =
      admin.ok() ? admin.value()->DeleteRecordsBefore(exceptions, 0, keep_from) : admin.error();
  if (!done.ok()) {
    log::Warn("startmainstreamwrite Cannot remove the resolved records of Topic: " + exceptions +
              " on broker:" + to.spec.address + " - " + done.error().text);
    return;
  }
  log::Info("startmainstreamwrite Removed the records of " +
            std::to_string(keep_from - marks->first) +
            " messages copied since from Topic: " + exceptions);
}

}  // namespace zento::transport
