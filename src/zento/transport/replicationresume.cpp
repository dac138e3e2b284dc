// What a replication's destination holds: the newest log records of a
// partition, the copies it holds beyond them, the records that really went
// missing, and the exception records that are resolved.
#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// The offsets of a record topic (a log or exception topic, partition 0);
// (0, 0) when the destination lacks it.
algoutils::Result<std::pair<int64_t, int64_t>> RecordMarks(Cluster& to, const std::string& records,
                                                          std::chrono::milliseconds wait) {
  auto marks = to.handle().Watermarks(records, 0, wait);
  if (!marks.ok() && marks.error().code == kafkaproducer::KafkaErrc::kUnknownTopic) {
    return std::pair<int64_t, int64_t>(0, 0);
  }
  return marks;
}

// Reads offsets first to end - 1 of a record topic in order, handing each
// record to `take` with what it says when it is a record of the job's copy
// (else nullptr), until `take` returns false. Sources on one host share the
// record topics of a topic's partition: each reads only its own records
// (LoggedCopy::Of).
algoutils::Status ReadRecords(
    Cluster& to, const std::string& records, int64_t first, int64_t end,
    const SourceIdentity& source, const PartitionJob& job, std::chrono::milliseconds wait,
    const std::function<bool(const kafkaconsumer::RangeMessage& m, const LoggedCopy* ours)>& take) {
  return kafkaconsumer::ReadPartitionRange(
      to.handle(), records, 0, first, end, "", wait, [&](const kafkaconsumer::RangeMessage& m) {
        auto c = ReadLogRecord(m.value);
        const bool ours = c && c->Of(source, job.topic->name, job.partition);
        return take(m, ours ? &*c : nullptr);
      });
}

// The newest records of the copy in one log topic, oldest first, `tail` at
// most. Records of other sources on the same host may follow them: the
// stretch read grows backwards until it holds `tail` of this copy's records
// or reaches the oldest. Nothing when the destination lacks the topic.
algoutils::Result<std::deque<LoggedCopy>> NewestRecords(const std::string& logtopic,
                                                       const SourceIdentity& source, Cluster& to,
                                                       const PartitionJob& job, int64_t tail) {
  auto marks = RecordMarks(to, logtopic, kOffsetWait);
  if (!marks.ok()) {
    log::Error("startmainstreamwrite Cannot get offset from topic: " + logtopic +
               " on broker:" + to.spec.shown);
    return marks.error();
  }
  const auto [oldest, newest] = *marks;
  std::deque<LoggedCopy> own;
  int64_t end = newest;
  int64_t span = std::max<int64_t>(tail, 64);
  while (end > oldest && static_cast<int64_t>(own.size()) < tail) {
    const int64_t from = std::max(oldest, end - span);
    std::vector<LoggedCopy> found;
    auto read = ReadRecords(to, logtopic, from, end, source, job, kOffsetWait,
                            [&](const kafkaconsumer::RangeMessage&, const LoggedCopy* c) {
                              if (c != nullptr) found.push_back(*c);
                              return true;
                            });
    if (!read.ok()) {
      log::Error("startmainstreamwrite Cannot read topic: " + logtopic + " on broker:" +
                 to.spec.shown + " - " + read.error().text);
      return read.error();
    }
    own.insert(own.begin(), found.begin(), found.end());
    end = from;
    span = span > std::numeric_limits<int64_t>::max() / 4 ? span : span * 4;
  }
  return own;
}

}  // namespace

std::chrono::milliseconds ReplicationWait() {
  constexpr int64_t kDefault = 30;
  constexpr int64_t kMost = 600;
  auto n = algoutils::ReadInt(algoutils::EnvFileVariableQuiet("REPLICATIONTIMEOUTSECONDS"));
  const int64_t seconds = n && *n > 0 ? std::min(*n, kMost) : kDefault;
  return std::chrono::seconds(seconds);
}

algoutils::Status Consumebrokerlog(const SourceIdentity& source, Cluster& to, PartitionJob& job,
                                   int64_t tail) {
  log::Info("Consumebrokerlog: " + to.spec.shown);
  // The newest record of the copy decides: the log topics of other names
  // hold the records of runs that reached either cluster through another
  // host.
  std::optional<LoggedCopy> newest;
  for (const std::string& logtopic : job.logtopics) {
    auto own = NewestRecords(logtopic, source, to, job, tail);
    if (!own.ok()) return own.error();
    // Destination partitions the topic can have: a record naming another
    // is not one of this copy's.
    const int64_t destinations = std::max<int64_t>(job.topic->dest_partitions, job.topic->partitions);
    for (const LoggedCopy& c : *own) {
      if (c.to_partition >= 0 && c.to_partition < destinations && c.to_offset >= 0) {
        int64_t& at = job.recorded_up_to[static_cast<int32_t>(c.to_partition)];
        at = std::max(at, c.to_offset);
      }
    }
    if (!own->empty() && (!newest || own->back().unixtime > newest->unixtime)) {
      newest = own->back();
    }
  }
  if (!newest) {
    job.resume = -1;
    return {};
  }
  job.resume = newest->from_offset;
  job.resume_checksum = newest->source_checksum;
  // The run state says whether this version's runs ended; of a run of an
  // earlier version, which noted none, its newest record tells whether it
  // reached the end it had selected.
  if (newest->cluster.empty()) {
    job.unsettled = job.unsettled || newest->run_end_offset < 0 ||
                    newest->from_offset < newest->run_end_offset;
  }
  return {};
}

algoutils::Status ReadUnresolvedExceptions(const SourceIdentity& source, Cluster& to,
                                           PartitionJob& job) {
  for (const std::string& exceptions : job.exceptiontopics) {
    auto marks = RecordMarks(to, exceptions, kOffsetWait);
    if (!marks.ok()) return marks.error();
    bool unresolved = false;
    auto read = ReadRecords(to, exceptions, marks->first, marks->second, source, job, kOffsetWait,
                            [&](const kafkaconsumer::RangeMessage&, const LoggedCopy* c) {
                              unresolved = c != nullptr && c->from_offset > job.resume;
                              return !unresolved;
                            });
    if (!read.ok()) return read.error();
    if (unresolved) {
      job.unsettled = true;
      return {};
    }
  }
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
    // A run that ended where it meant to left a record of each copy; with
    // nothing left to copy, no copy could be sent again.
    const int64_t last = topic.newest[static_cast<size_t>(job->partition)] - 1;
    if (!job->unsettled || last <= job->resume) continue;
    by_partition[job->partition] = job;
    const int32_t count = spread ? static_cast<int32_t>(topic.dest_partitions) : 1;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t q = spread ? i : job->partition;
      Stretch& s = stretches[q];
      s.from = std::min(s.from, job->LookupFrom(q));
      s.jobs.push_back(job);
    }
  }
  const SourceIdentity& source = pair.source;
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
    // To the end, however many messages of other writers lie there: a copy
    // behind them would be sent again.
    const int32_t partition = q;  // clang 14 cannot capture a structured binding
    int64_t seen = 0;
    auto read = kafkaconsumer::ReadPartitionRange(
        pair.to.handle(), topic.name, q, from, newest, kCopyOriginHeader, kOffsetWait,
        [&](const kafkaconsumer::RangeMessage& m) {
          ++seen;
          // Only what names this copy as its origin: other writers' messages,
          // however alike, are theirs.
          auto origin = m.header ? ReadCopyOrigin(*m.header) : std::nullopt;
          if (!origin || !source.Names(*origin) ||
              (!origin->topic.empty() && origin->topic != topic.name)) {
            return true;
          }
          auto job = by_partition.find(origin->partition);
          if (job == by_partition.end() || origin->offset <= job->second->resume ||
              origin->offset >= topic.newest[static_cast<size_t>(origin->partition)]) {
            return true;
          }
          // The first of each digest: which one is the copy shows once the
          // source message is read.
          std::vector<Landed>& held = job->second->landed[origin->offset];
          std::string checksum = kafkaconsumer::Sha1Hex(m.value);
          if (std::none_of(held.begin(), held.end(),
                           [&](const Landed& l) { return l.checksum == checksum; })) {
            held.push_back({partition, m.offset, std::move(checksum)});
          }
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
              pair.to.spec.shown + " from offset " + std::to_string(from) +
              ", after its newest log record");
  }
  for (PartitionJob* job : jobs) {
    if (job->landed.empty()) continue;
    log::Info("startmainstreamwrite The destination holds " + std::to_string(job->landed.size()) +
              " copies of topic=" + topic.name + " partition=" + std::to_string(job->partition) +
              " after its newest log record (sends that had no answer): they are recorded, not "
              "copied again");
  }
}

algoutils::Result<std::vector<int64_t>> UnrecordedOffsets(Cluster& to, const std::string& records,
                                                         int64_t from, const SourceIdentity& source,
                                                         const PartitionJob& job,
                                                         const std::vector<int64_t>& offsets) {
  const std::chrono::milliseconds wait = ReplicationWait();
  auto marks = RecordMarks(to, records, wait);
  if (!marks.ok()) return marks.error();
  std::set<int64_t> missing(offsets.begin(), offsets.end());
  auto read = ReadRecords(to, records, std::max(from, marks->first), marks->second, source, job, wait,
                          [&](const kafkaconsumer::RangeMessage&, const LoggedCopy* c) {
                            if (c != nullptr) missing.erase(c->from_offset);
                            return !missing.empty();
                          });
  if (!read.ok()) return read.error();
  return std::vector<int64_t>(missing.begin(), missing.end());
}

namespace {

// A record of another copy that a clean-up moves behind the last resolved
// one, so that the resolved ones before it can go.
struct KeptRecord {
  int64_t offset = 0;
  std::optional<std::string> key;
  std::string value;
};

// Moving more than this many records of other copies for one clean-up is
// left for later: the resolved records then stay where they are.
constexpr size_t kMostMoved = 1000;

void ClearResolved(Cluster& to, const std::string& exceptions, const SourceIdentity& source,
                   const PartitionJob& job, int64_t copied_before) {
  auto marks = RecordMarks(to, exceptions, kOffsetWait);
  if (!marks.ok() || marks->first >= marks->second) return;
  // Records can only be removed from the start of a topic: the resolved
  // records of this copy go up to the last of them, and the records before
  // it that stay (another source's, this copy's unresolved ones) are written
  // again behind it first.
  int64_t last_resolved = -1;
  std::vector<KeptRecord> kept;
  auto read = ReadRecords(to, exceptions, marks->first, marks->second, source, job, kOffsetWait,
                          [&](const kafkaconsumer::RangeMessage& m, const LoggedCopy* c) {
                            if (c != nullptr && c->from_offset < copied_before) {
                              last_resolved = m.offset;
                              return true;
                            }
                            if (kept.size() == kMostMoved) return false;
                            kept.push_back({m.offset,
                                            m.key ? std::optional<std::string>(*m.key) : std::nullopt,
                                            std::string(m.value)});
                            return true;
                          });
  if (!read.ok() || last_resolved < 0) return;
  while (!kept.empty() && kept.back().offset > last_resolved) kept.pop_back();
  auto admin = kafkaproducer::ClusterAdmin::Open({to.spec.address}, *to.config, kClusterWait);
  // A removal at the topic's start removes nothing: it only shows the login
  // may remove, before any record is written again.
  algoutils::Status done = !admin.ok() ? admin.error()
                           : kept.empty()
                               ? algoutils::Status()
                               : admin.value()->DeleteRecordsBefore(exceptions, 0, marks->first);
  for (size_t i = 0; done.ok() && i < kept.size(); ++i) {
    algoutils::SendOutcome sent = to.logger->Send(
        {exceptions, std::move(kept[i].value), std::move(kept[i].key), std::nullopt, std::nullopt});
    if (!sent.ok()) {
      done = sent.error ? *sent.error
                        : algoutils::Error{kafkaproducer::KafkaErrc::kSendFailed, "no offset reported"};
    }
  }
  if (done.ok()) done = admin.value()->DeleteRecordsBefore(exceptions, 0, last_resolved + 1);
  if (!done.ok()) {
    log::Warn("startmainstreamwrite Cannot remove the resolved records of Topic: " + exceptions +
              " on broker:" + to.spec.shown + " - " + done.error().text);
    return;
  }
  log::Info("startmainstreamwrite Removed the records of messages copied since from Topic: " +
            exceptions + " (" + std::to_string(kept.size()) +
            " records of other copies before them written again behind them)");
}

}  // namespace

void ClearResolvedExceptions(Cluster& to, const SourceIdentity& source, const PartitionJob& job,
                             int64_t copied_before) {
  for (const std::string& exceptions : job.exceptiontopics) {
    ClearResolved(to, exceptions, source, job, copied_before);
  }
}

}  // namespace zento::transport
