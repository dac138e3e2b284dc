// The copy of one source partition to its destination, with a log record
// for each message copied and an exception record for each message the
// destination certainly did not take.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "algoutils/clock.h"
#include "algoutils/logline.h"
#include "algoutils/mallocarenas.h"
#include "gentoken/gentoken.h"
#include "kafkaconsumer/consumer.h"
#include "kafkaconsumer/rangereader.h"
#include "kafkaproducer/handle.h"
#include "zento/transport/replicationparts.h"
#include "zento/transport/replicationwave.h"

namespace zento::transport {

namespace {

namespace log = algoutils::log;
using kafkaproducer::DeliveryReport;
using kafkaproducer::Persistence;

// "offset 5" or "offsets 5 to 9 (5)" of sorted offsets.
std::string OffsetsText(const std::vector<int64_t>& offsets) {
  if (offsets.size() == 1) return "offset " + std::to_string(offsets.front());
  return "offsets " + std::to_string(offsets.front()) + " to " + std::to_string(offsets.back()) +
         " (" + std::to_string(offsets.size()) + ")";
}

// The fields of every record of one partition's copy in this run.
ReplicationLogEntry RunEntry(const ReplicationPlan& plan, const Pair& pair, const PartitionJob& job,
                             int64_t first, int64_t last) {
  ReplicationLogEntry e;
  e.Brokerfrom = pair.from.spec.address;
  e.Brokerto = pair.to.spec.address;
  e.Topic = job.topic->name;
  e.FromPartition = job.partition;
  e.SourceReplicationFactor = job.topic->replication;
  e.SourceTotalPartitions = job.topic->partitions;
  e.DestReplicationFactor = job.topic->dest_replication;
  e.DestTotalPartitions = job.topic->dest_partitions;
  e.PartitionChangePerc = plan.partitionchangeperc;
  e.ReplicationChange = plan.replicationchange;
  e.Filter = plan.filter;
  e.Servicenamefrom = plan.servicenamefrom;
  e.Servicenameto = plan.servicenameto;
  e.SourceLastoffsets = job.topic->lastoffsets;
  e.TotalrecordsTomigrate = last - first;
  e.SourceClusterId = pair.from.id;
  return e;
}

// The copy of one source partition. Messages go to the destination's copy
// producer in source order, in waves, as the partition consumer reads them
// (into the source partition's own partition or spread over the
// destination's, each with a header naming its origin); their delivery
// reports may come back in another order (the producer spreads them over
// partitions when the partition count grows), so each report waits in its
// slot until every earlier message is settled, and the partition's own
// thread writes the log records in source order (to partition 0 of the log
// topic, the one the next run reads). The newest log record is then always
// the last message copied with everything before it, which is where the
// next run resumes.
// The first failure stops the copy: nothing more is sent and nothing later
// is recorded. A message the destination certainly did not take gets an
// exception record; one whose send had no answer (a time-out, a lost
// connection) gets none, nor does one the destination took after the
// failure: the next run reads which of them the destination holds (after the
// newest record, by their origin header) and records those instead of
// copying them again. A record that
// cannot be written stops the copy too, so that copies without records only
// ever follow the newest record.
class PartitionCopy {
 public:
  PartitionCopy(const ReplicationPlan& plan, Pair& pair, const PartitionJob& job, int64_t first,
                int64_t last)
      : pair_(pair),
        job_(job),
        first_(first),
        last_(last),
        next_offset_(first),
        // CopyOrigin's text up to the offset.
        origin_prefix_(pair.from.id + "/" + job.topic->name + "/" + std::to_string(job.partition) +
                       "/"),
        writer_(RunEntry(plan, pair, job, first, last)),
        copies_(job.topic->name, plan.partitionchangeperc == 0
                                     ? std::optional<int32_t>(job.partition)
                                     : std::nullopt),
        logs_(ReplicationLogTopic(job.topic->name, job.partition, pair.from.spec.address,
                                  pair.to.spec.address),
              0),
        exceptions_(ReplicationExceptionTopic(job.topic->name, job.partition,
                                              pair.from.spec.address, pair.to.spec.address),
                    std::nullopt) {
    const size_t wave = RecordWaveBytes(writer_(entry_));
    logs_.Limit(wave);
    exceptions_.Limit(wave);
    log_targets_.wave = &logs_;
    exception_targets_.wave = &exceptions_;
    // Where this run's records begin, for the check after the last one.
    for (RecordTargets* t : {&log_targets_, &exception_targets_}) {
      auto marks = pair.to.handle().Watermarks(t->wave->topic(), 0, ReplicationWait());
      t->first_offset = marks.ok() ? marks->second : 0;
    }
  }

  // Called by the partition consumer for each message, in offset order.
  // Memory stays bounded: the read waits while the next wave of copies is
  // full or the log records lag behind.
  void Take(kafkaconsumer::ReplicationMessage m) {
    Pump();
    if (m.Fromoffset < first_ || m.Fromoffset >= last_ || stopped_.load()) return;
    while (copies_.full() || logs_.bytes() >= kRecordBacklog) {
      WaitForAnswers();
      Pump();
    }
    if (stopped_.load()) return;
    next_offset_ = m.Fromoffset + 1;
    std::optional<Landed> held = Held(m);
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = pending_.emplace_back();
    slot.owner = this;
    slot.offset = m.Fromoffset;
    slot.consumption = m.ConsumptionCount;
    slot.checksum = std::move(m.Checksum);
    if (held) {
      // Taken by the destination in an earlier run: recorded, not sent.
      slot.done = true;
      slot.persistence = Persistence::kPersisted;
      slot.topartition = held->partition;
      slot.tooffset = held->offset;
      slot.sentchecksum = slot.checksum;
      ++found_;
      return;
    }
    if (!job_.landed.empty() && m.Fromoffset < job_.landed.rbegin()->first) ++holes_;
    kafkaproducer::ProducerMessage copy{
        {}, std::move(m.Msg), std::move(m.Key), std::nullopt, std::nullopt, std::move(m.Headers)};
    copy.null_value = m.Null;
    // The source's own headers stay, the origin comes last: a copy of a copy
    // is known by the origin its last run gave it.
    copy.headers.emplace_back(kCopyOriginHeader, origin_prefix_ + std::to_string(slot.offset));
    slot.bytes = copy.value.size() + (copy.key ? copy.key->size() : 0);
    for (const auto& [name, value] : copy.headers) slot.bytes += name.size() + value.size();
    // The wave names the topic.
    copies_.Add(std::move(copy), &slot);
  }

  // Sends what waits, records every settled message and waits for the rest;
  // then tells which records did not reach the destination.
  void Finish() {
    while (true) {
      Pump();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.empty() && copies_.idle() && logs_.idle() && exceptions_.idle()) break;
      }
      WaitForAnswers();
    }
    if (holes_ > 0) {
      log::Warn("startmainstreamwrite " + std::to_string(holes_) + " messages of topic=" +
                job_.topic->name + " partition=" + std::to_string(job_.partition) +
                " were missing between copies the destination held: they were sent after "
                "them, out of source order");
    }
    ReportUnwritten(log_targets_);
    ReportUnwritten(exception_targets_);
  }

  int64_t copied() const { return copied_.load(); }
  int64_t found() const { return found_; }
  int64_t failed() const { return failed_.load(); }
  // The newest source offset whose log record the destination took; -1: none.
  int64_t last_logged() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_logged_;
  }
  int64_t next_offset() const { return next_offset_; }
  // Where the copy stopped, and why; nothing when it did not stop.
  std::optional<std::pair<int64_t, std::string>> stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopped_.load()) return std::nullopt;
    return std::make_pair(stop_at_, stop_why_);
  }

  // Stops the copy where it is: what waits is dropped, and what is on its
  // way to the destination is answered before this returns, so that no
  // report reaches a copy that is gone.
  void Abandon() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_ = true;
    (void)copies_.Discard();
    (void)logs_.Discard();
    (void)exceptions_.Discard();
    answered_cv_.wait(lock, [&] { return copies_.clear() && logs_.clear() && exceptions_.clear(); });
  }
  ~PartitionCopy() { Abandon(); }
  // The first message not recorded (after Abandon: nothing is recorded any more).
  int64_t first_unrecorded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.empty() ? next_offset_ : pending_.front().offset;
  }
  PartitionCopy(const PartitionCopy&) = delete;
  PartitionCopy& operator=(const PartitionCopy&) = delete;

 private:
  // Log records waiting for their wave beyond this make the read wait.
  static constexpr size_t kRecordBacklog = 2 * Wave::kRecordBytes;

  // The bytes of a wave of records of this run. A record only compresses
  // against the ones before it while they fit in the compressor's window;
  // a run whose own fields make records long (the last offsets of a topic
  // with thousands of partitions) keeps to waves that fit uncompressed.
  static size_t RecordWaveBytes(const std::string& record) {
    constexpr size_t kCompressibleRecord = 16 * 1024;
    return record.size() <= kCompressibleRecord ? Wave::kRecordBytes : Wave::kBytes;
  }

  // The copy of the message the destination holds already, if any: of the
  // messages there that name it as their origin, the one of its digest.
  std::optional<Landed> Held(const kafkaconsumer::ReplicationMessage& m) {
    auto by_offset = job_.landed.find(m.Fromoffset);
    if (by_offset == job_.landed.end()) return std::nullopt;
    for (const Landed& l : by_offset->second) {
      if (l.checksum == m.Checksum) return l;
    }
    log::Warn("startmainstreamwrite The copy of offset=" + std::to_string(m.Fromoffset) +
              " of topic=" + job_.topic->name + " partition=" + std::to_string(job_.partition) +
              " at the destination differs from the source message: it is copied again");
    return std::nullopt;
  }

  struct Slot : kafkaproducer::DeliveryTarget {
    PartitionCopy* owner = nullptr;
    int64_t offset = 0;
    int64_t consumption = 0;
    std::string checksum;
    size_t bytes = 0;  // of the copy as sent: value, key and headers
    bool done = false;
    std::string error;  // empty: the destination took it
    Persistence persistence = Persistence::kNotPersisted;
    int64_t topartition = -1;
    int64_t tooffset = -1;
    std::string sentchecksum;
    bool unhandled = false;  // its report could not be taken in: outcome unknown

    // On the producer's report thread.
    void Delivered(const DeliveryReport& r) override { owner->Settle(*this, r); }
  };

  struct RecordTargets;
  // The delivery report of a log or exception record.
  struct RecordTarget : kafkaproducer::DeliveryTarget {
    PartitionCopy* owner = nullptr;
    RecordTargets* targets = nullptr;
    int64_t offset = 0;
    void Delivered(const DeliveryReport& r) override { owner->Recorded(*this, r); }
  };

  // The records of one topic: their targets in order (first those of the
  // wave in flight, then those waiting; a deque keeps their addresses at
  // both ends), and those that failed.
  struct RecordTargets {
    Wave* wave = nullptr;
    std::deque<RecordTarget> queue;
    size_t flying = 0;
    int64_t first_offset = 0;
    bool broken = false;                  // a record failed: the waiting ones stay unsent
    size_t unsent = 0;                    // records dropped after a failure
    std::vector<int64_t> unknown;         // failed, possibly written
    std::vector<int64_t> missing;         // failed, certainly not written
    std::string error;                    // of the first failure
  };

  // Only notes the outcome, so the reports of every partition keep flowing;
  // the partition's own thread records.
  // Whatever fails here, the wave is answered: the copy's thread waits for
  // every answer before it goes on or ends.
  void Settle(Slot& slot, const DeliveryReport& r) noexcept {
    std::string sent;
    std::string error;
    bool unhandled = false;
    try {
      FaultPoint(CopyFault::kCopyReport);
      sent = kafkaconsumer::Sha1Hex(r.value);
      if (r.error) error = r.error->text;
    } catch (...) {
      unhandled = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    slot.done = true;
    slot.unhandled = unhandled;
    slot.error = std::move(error);
    // Not known whether the destination took it: the next run finds out.
    slot.persistence = unhandled ? Persistence::kPossiblyPersisted : r.persistence;
    slot.topartition = r.error || unhandled ? -1 : r.partition;
    slot.tooffset = r.error || unhandled ? -1 : r.offset;
    slot.sentchecksum = std::move(sent);
    if (!Clean(slot)) trouble_ = true;
    copies_.Answered();
    // The partition's thread wakes once a wave, when it is all answered:
    // woken for each settled message, it would take the lock from this
    // thread for every report of the wave.
    if (copies_.clear()) answered_cv_.notify_all();
  }

  // On the producer's report thread.
  void Recorded(RecordTarget& target, const DeliveryReport& r) noexcept {
    RecordTargets& t = *target.targets;
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      FaultPoint(CopyFault::kRecordReport);
      if (!r.error) {
        ++(&t == &log_targets_ ? copied_ : failed_);
        if (&t == &log_targets_) last_logged_ = std::max(last_logged_, target.offset);
      } else {
        (r.persistence == Persistence::kNotPersisted ? t.missing : t.unknown)
            .push_back(target.offset);
        if (!t.broken) t.error = r.error->text;
        t.broken = true;
        // Copies beyond a missing record would be recorded after a gap: the
        // copy stops at the first message whose record may be missing.
        StopLocked(target.offset, "its record could not be written: " + r.error->text);
      }
    } catch (...) {
      // Whether the record was written is not known: nothing is recorded
      // behind it, and the next run reads what the destination holds.
      t.broken = true;
      if (!stopped_.load() || target.offset < stop_at_) stop_at_ = target.offset;
      stopped_ = true;
    }
    t.wave->Answered();
    if (t.wave->clear()) answered_cv_.notify_all();
  }

  // Waits until the front message is settled or a wave has all its answers.
  void WaitForAnswers() {
    std::unique_lock<std::mutex> lock(mutex_);
    answered_cv_.wait(lock, [&] {
      return (!pending_.empty() && pending_.front().done) ||
             (copies_.clear() && copies_.waiting() > 0) ||
             (logs_.clear() && logs_.waiting() > 0) ||
             (exceptions_.clear() && exceptions_.waiting() > 0) ||
             (copies_.clear() && logs_.clear() && exceptions_.clear());
    });
  }

  // On the partition's thread: records the settled messages, then hands over
  // every wave whose predecessor is answered.
  void Pump() {
    // While every answer so far was clean, the next wave leaves before the
    // records of the last are written: they cannot stop it.
    LaunchCopies(true);
    Drain();
    LaunchCopies(false);
    LaunchRecords(log_targets_);
    LaunchRecords(exception_targets_);
  }

  // Hands the next wave of copies over once the last is answered; after the
  // copy stopped, drops it instead. clean_only: only while no answer so far
  // was a failure (none is recorded yet then).
  void LaunchCopies(bool clean_only) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!copies_.clear() || copies_.waiting() == 0 || (clean_only && trouble_)) return;
    if (stopped_.load()) {
      // Read after the copy stopped: never sent, copied by the next run.
      // The slots still waiting are the newest unsettled ones of the queue;
      // landed ones among them would get no record now either.
      for (size_t n = copies_.Discard(); n > 0; pending_.pop_back()) {
        if (!pending_.back().done) --n;
      }
      return;
    }
    const size_t waiting = copies_.waiting();
    const size_t n = copies_.Launch();
    // The slots of this wave come first among those still waiting.
    std::vector<Slot*> wave = WaitingSlots(waiting, n);
    lock.unlock();
    auto queued = copies_.Send(*pair_.to.copier, n);
    for (size_t i = 0; i < queued.size() && i < wave.size(); ++i) {
      if (queued[i].ok()) continue;
      DeliveryReport failed;
      failed.error = queued[i].error();
      Settle(*wave[i], failed);
    }
  }

  // The first n of the `waiting` newest slots that wait for a send (landed
  // slots take no send). Under mutex_.
  std::vector<Slot*> WaitingSlots(size_t waiting, size_t n) {
    std::vector<Slot*> newest;
    for (auto it = pending_.rbegin(); it != pending_.rend() && newest.size() < waiting; ++it) {
      if (!it->done) newest.push_back(&*it);
    }
    std::reverse(newest.begin(), newest.end());
    newest.resize(std::min(n, newest.size()));
    return newest;
  }

  void LaunchRecords(RecordTargets& t) {
    size_t n = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!t.wave->clear() || t.wave->waiting() == 0) return;
      // The targets of the wave before are answered.
      for (; t.flying > 0; --t.flying) t.queue.pop_front();
      if (t.broken) {
        // After a record that may be missing, none is written behind it.
        t.unsent += t.wave->Discard();
        t.queue.clear();
        return;
      }
      n = t.wave->Launch();
      t.flying = n;
    }
    auto queued = t.wave->Send(*pair_.to.logger, n);
    for (size_t i = 0; i < queued.size(); ++i) {
      if (queued[i].ok()) continue;
      DeliveryReport failed;
      failed.error = queued[i].error();
      Recorded(t.queue[i], failed);
    }
  }

  // On the partition's thread: records the settled messages at the front,
  // in source order.
  void Drain() {
    std::vector<Slot*> ready;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Slot& s : pending_) {
        if (!s.done) break;
        ready.push_back(&s);
      }
    }
    if (ready.empty()) return;
    // The records' keys from one draw of random bytes.
    std::vector<std::string> keys = gentoken::GenerateRandomStringsConsumer(30, ready.size());
    for (size_t i = 0; i < ready.size(); ++i) {
      const Slot& slot = *ready[i];
      bool good = false;
      std::optional<kafkaproducer::ProducerMessage> record = Record(slot, std::move(keys[i]), good);
      // Each slot leaves the queue with its record: a failure on the way
      // never records a message twice.
      std::lock_guard<std::mutex> lock(mutex_);
      if (record) {
        RecordTargets& t = good ? log_targets_ : exception_targets_;
        RecordTarget& target = t.queue.emplace_back();
        target.owner = this;
        target.targets = &t;
        target.offset = slot.offset;
        t.wave->Add(std::move(*record), &target);
      }
      pending_.pop_front();
    }
  }

  // After the last record: an ERROR line for the records that are really
  // missing from their topic.
  void ReportUnwritten(RecordTargets& t) {
    std::vector<int64_t> missing = t.missing;
    std::string error = t.error;
    if (!t.unknown.empty()) {
      auto unwritten = UnrecordedOffsets(pair_.to, t.wave->topic(), t.first_offset,
                                         pair_.source, job_, t.unknown);
      if (unwritten.ok()) {
        missing.insert(missing.end(), unwritten->begin(), unwritten->end());
      } else {
        // Not known to be missing: no ERROR for them.
        log::Warn("startmainstreamwrite Cannot check the records of " + OffsetsText(t.unknown) +
                   " in Topic: " + t.wave->topic() + " - " + unwritten.error().text +
                   " - the next run records the copies that have none");
      }
    }
    if (missing.empty()) return;
    std::sort(missing.begin(), missing.end());
    log::Error("startmainstreamwrite Cannot write the records of " + OffsetsText(missing) +
               " to Topic: " + t.wave->topic() + " - " + error +
               (&t == &log_targets_ ? " - the next run records the copies that have none" : ""));
  }

  // Taken by the destination (at some partition and offset).
  static bool Arrived(const Slot& s) {
    return s.error.empty() && s.topartition >= 0 && s.tooffset >= 0;
  }
  // Taken by the destination as it was read.
  static bool Clean(const Slot& s) { return Arrived(s) && s.sentchecksum == s.checksum; }

  // Stops the copy at the message of `offset` at the latest. Under mutex_.
  void StopLocked(int64_t offset, const std::string& why) {
    if (!stopped_.load() || offset < stop_at_) {
      if (!stopped_.load()) stop_why_ = why;
      stop_at_ = offset;
    }
    stopped_ = true;
  }

  // The record of a settled message: a log record (good) while the copy
  // goes on, an exception record for a message the destination certainly
  // did not take, none for the others. In source order, on the partition's
  // thread only.
  std::optional<kafkaproducer::ProducerMessage> Record(const Slot& s, std::string key,
                                                       bool& good_out) {
    FaultPoint(CopyFault::kRecordWriting);
    const bool delivered = Arrived(s);
    const bool same = s.sentchecksum == s.checksum;
    const bool good = delivered && same && !stopped_.load();
    if (!good && !stopped_.load()) {
      // A refusal names the size: a message the destination cannot take
      // stops its partition until the destination takes larger ones.
      const std::string why = s.unhandled   ? "its delivery report could not be handled"
                              : !delivered ? s.error + " (the message at offset " +
                                                 std::to_string(s.offset) + " is " +
                                                 std::to_string(s.bytes) +
                                                 " bytes with its key and headers)"
                                           : "the checksum of the copy differs";
      log::Error("startmainstreamwrite Writing to Topic: " + job_.topic->name + " on Broker: " +
                 pair_.to.spec.shown + " in Partition=" + std::to_string(job_.partition) +
                 ",Offset=" + std::to_string(s.offset) + " failed: " + why +
                 (!delivered && s.persistence != Persistence::kNotPersisted
                      ? " (the destination may have taken it)"
                      : "") +
                 " - this partition's copy stops here and the next run resumes after the last "
                 "message the destination holds");
      std::lock_guard<std::mutex> lock(mutex_);
      StopLocked(s.offset, why);
    }
    good_out = good;
    if (!good) {
      // Taken, or perhaps taken: the next run finds out from the destination.
      if (delivered ? same : s.persistence != Persistence::kNotPersisted) return std::nullopt;
    }
    // The writer holds the run's fields; only the message's are set here
    // (the entry is reused, so are its strings' buffers).
    ReplicationLogEntry& e = entry_;
    e.ToPartition = delivered ? s.topartition : -1;
    e.FromOffset = s.offset;
    e.ToOffset = delivered ? s.tooffset : -1;
    const auto now = algoutils::SystemClock().now();
    e.Unixtime = algoutils::UnixNanos();
    e.Timestamp = stamps_(now);
    e.kafkakey = std::move(key);
    e.SourceSha1Checksum = s.checksum;
    e.DestinationSha1Checksum = s.sentchecksum;
    e.ConsumptionCount = s.consumption;
    e.good = good;
    // The wave names the topic.
    return kafkaproducer::ProducerMessage{{}, writer_(e), e.kafkakey, std::nullopt,
                                          std::nullopt};
  }

  Pair& pair_;
  const PartitionJob& job_;
  const int64_t first_;
  const int64_t last_;
  int64_t next_offset_;           // the partition's thread only
  const std::string origin_prefix_;
  ReplicationTimestamps stamps_;  // the partition's thread only
  const ReplicationLogWriter writer_;
  ReplicationLogEntry entry_;     // the message's fields; the partition's thread only
  int64_t found_ = 0;             // the same
  int64_t holes_ = 0;             // the same

  // The waves' messages and counts, the queue of slots and the record
  // targets: changed under mutex_ where the report thread reads them.
  std::mutex mutex_;
  std::condition_variable answered_cv_;
  Wave copies_;
  Wave logs_;
  Wave exceptions_;
  RecordTargets log_targets_;
  RecordTargets exception_targets_;
  std::deque<Slot> pending_;  // read or sent, not yet recorded; in source order
  std::atomic<int64_t> copied_{0};
  std::atomic<int64_t> failed_{0};
  std::atomic<bool> stopped_{false};
  int64_t stop_at_ = -1;   // under mutex_
  std::string stop_why_;   // the same
  bool trouble_ = false;   // some answer was a failure; under mutex_
  int64_t last_logged_ = -1;  // the same
};

}  // namespace

namespace {

}  // namespace

std::string MadeAnewAnswer(const Pair& pair, const PartitionJob& job, const std::string& how) {
  return "the source partition was made anew (" + how +
         "): nothing of it is copied; to copy it from its start, delete its log topics (" +
         ReplicationLogTopic(job.topic->name, job.partition, pair.from.spec.address,
                             pair.to.spec.address) +
         " and those named for other hosts) at the destination";
}

namespace {

// Whether the source partition was made anew since the job's newest record:
// its offsets went back below the last one copied, or the message there now
// is another. "" when it was not (or cannot be told: that message is gone,
// or the record gives no digest), else why it was.
algoutils::Result<std::string> MadeAnew(Pair& pair, const PartitionJob& job, int64_t oldest,
                                        int64_t newest) {
  if (job.resume < 0) return std::string();
  if (newest <= job.resume) {
    return "its offsets went back: the copy had reached offset " + std::to_string(job.resume) +
           ", the source partition ends at " + std::to_string(newest);
  }
  if (job.resume < oldest || job.resume_checksum.size() != 40) return std::string();
  std::optional<std::string> there;
  auto read = kafkaconsumer::ReadPartitionRange(
      pair.from.handle(), job.topic->name, job.partition, job.resume, job.resume + 1, "",
      kOffsetWait, [&](const kafkaconsumer::RangeMessage& m) {
        if (m.offset == job.resume) there = kafkaconsumer::Sha1Hex(m.value);
        return false;
      });
  if (!read.ok()) return read.error();
  if (!there || *there == job.resume_checksum) return std::string();
  return "the message at offset " + std::to_string(job.resume) +
         " is not the one copied from there";
}

CopyOutcome Copy(const ReplicationPlan& plan, Pair& pair, const PartitionJob& job) {
  const std::string& topic = job.topic->name;
  const std::string& from = pair.from.spec.shown;
  CopyOutcome out;
  out.recorded = job.resume;
  auto marks = pair.from.handle().Watermarks(topic, job.partition, kOffsetWait);
  if (!marks.ok()) {
    log::Error("startmainstreamwrite Cannot read the offsets of topic=" + topic + " partition=" +
               std::to_string(job.partition) + " on source broker:" + from + " - " +
               marks.error().text);
    out.stopped = StoppedCopy{topic, job.partition, job.resume + 1, -1,
                              "cannot read its offsets: " + marks.error().text};
    return out;
  }
  const auto [oldest, newest] = *marks;
  auto anew = MadeAnew(pair, job, oldest, newest);
  if (!anew.ok() || !anew->empty()) {
    const std::string why =
        anew.ok() ? MadeAnewAnswer(pair, job, *anew)
                  : "cannot read offset " + std::to_string(job.resume) +
                        " of the source to check it is the message copied: " + anew.error().text;
    log::Error("startmainstreamwrite Topic=" + topic + " partition=" +
               std::to_string(job.partition) + " on source broker:" + from + " - " + why);
    out.stopped = StoppedCopy{topic, job.partition, -1, newest, why};
    return out;
  }
  int64_t first = job.resume < 0 ? oldest : job.resume + 1;
  if (first < oldest) {
    // Deleted at the source, or past its retention: what is left is copied,
    // and the run says what it never can copy. (Compaction leaves gaps
    // between offsets, never moves the oldest: those are no loss.)
    log::Error("startmainstreamwrite Offsets " + std::to_string(first) + " to " +
               std::to_string(oldest - 1) + " of topic=" + topic + " partition=" +
               std::to_string(job.partition) + " on source broker:" + from +
               " are gone from the source before they were copied: they are lost to the copy");
    out.lost = LostMessages{topic, job.partition, first, oldest - 1};
    first = oldest;
  }
  if (newest == first) {
    ClearResolvedExceptions(pair.to, pair.source, job, newest);
    out.complete = true;
    return out;
  }

  PartitionCopy copy(plan, pair, job, first, newest);
  kafkaconsumer::ConsumeRequest r;
  r.topic = topic;
  r.partition = job.partition;
  r.offset = first;
  r.smainoffset = newest;
  r.formattype = -999;
  r.consumerid = r.comingfrom = "brokermigration";
  r.topicid = -999;
  r.kafkacluster = pair.from.spec.address;
  r.topicreads = [&copy](kafkaconsumer::ReplicationMessage m) { copy.Take(std::move(m)); };
  kafkaconsumer::ConsumeResult read = kafkaconsumer::Startconsumer(pair.from.handle(),
                                                                   pair.from.config, r);
  try {
    copy.Finish();
  } catch (const std::exception& e) {
    // Nothing more is sent or recorded; what is on its way is answered
    // before the copy goes. The next run resumes after the newest record.
    copy.Abandon();
    const std::string why = std::string("the copy failed: ") + e.what();
    log::ErrorNoThrow({"startmainstreamwrite Topic=", topic, " partition=",
                       std::to_string(job.partition), " - ", why});
    out.copied = copy.copied();
    out.found = copy.found();
    out.failed = copy.failed();
    out.stopped = StoppedCopy{topic, job.partition, copy.first_unrecorded(), newest, why};
    return out;
  }
  out.copied = copy.copied();
  out.found = copy.found();
  out.failed = copy.failed();
  out.recorded = std::max(job.resume, copy.last_logged());
  if (auto stop = copy.stop()) {
    out.stopped = StoppedCopy{topic, job.partition, stop->first, newest,
                              stop->second.empty() ? "the copy failed" : stop->second};
  } else if (read.error || (copy.next_offset() < newest && !read.ended)) {
    // A read that reached the partition's end read every message: the
    // offsets after the last one hold none (transaction markers, aborted
    // messages).
    const std::string why =
        read.error ? read.error->text : std::string("the source sent no more");
    log::Warn("startmainstreamwrite Copied " + std::to_string(copy.next_offset() - first) +
              " of the " + std::to_string(newest - first) + " offsets of topic=" + topic +
              " partition=" + std::to_string(job.partition) + " from source broker:" + from +
              " - " + why);
    out.stopped = StoppedCopy{topic, job.partition, copy.next_offset(), newest, why};
  } else {
    ClearResolvedExceptions(pair.to, pair.source, job, newest);
    out.complete = true;
  }
  return out;
}

std::atomic<CopyFault> g_fault{CopyFault::kNone};
std::atomic<int64_t> g_fault_countdown{0};

}  // namespace

void InjectCopyFault(CopyFault where, int64_t nth) {
  g_fault_countdown = nth;
  g_fault = where;
}

void FaultPoint(CopyFault here) {
  if (g_fault.load(std::memory_order_relaxed) == here && g_fault_countdown.fetch_sub(1) == 1) {
    throw std::bad_alloc();
  }
}

CopyOutcome CopyPartition(const ReplicationPlan& plan, Pair& pair, const PartitionJob& job) {
  // The copies, records and the library's own copies of both are allocated
  // here and freed on the client's threads, for every message.
  algoutils::BusyThreadArena arena;
  try {
    return Copy(plan, pair, job);
  } catch (const std::exception& e) {
    const std::string why = std::string("the copy failed: ") + e.what();
    log::ErrorNoThrow({"startmainstreamwrite Topic=", job.topic->name, " partition=",
                       std::to_string(job.partition), " - ", why});
    CopyOutcome out;
    out.stopped = StoppedCopy{job.topic->name, job.partition, -1, -1, why};
    return out;
  }
}

}  // namespace zento::transport
