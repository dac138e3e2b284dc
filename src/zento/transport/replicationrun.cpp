#include "zento/transport/replicationrun.h"

#include <librdkafka/rdkafka.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "algoutils/clock.h"
#include "algoutils/errors.h"
#include "algoutils/fanout.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "gentoken/gentoken.h"
#include "kafkaconsumer/consumer.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientcache.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/producer.h"

namespace zento::transport {

namespace {

namespace log = algoutils::log;
using kafkaproducer::ClientConfigPtr;
using kafkaproducer::ProducerPtr;

constexpr std::chrono::seconds kClusterWait{10};
constexpr std::chrono::seconds kOffsetWait{10};
// Log records still queued when the copies have ended get this long.
constexpr std::chrono::seconds kLogFlushWait{120};
constexpr size_t kCopiesAtOnce = 32;

// One cluster of the run with its connections: the client for metadata,
// offsets and partition reads, and on a destination the producer of the
// copies and the producer of the log and exception records.
struct Cluster {
  ReplicationCluster spec;
  ClientConfigPtr config;
  std::optional<kafkaproducer::ClientLease> client;
  ProducerPtr copier;
  ProducerPtr logger;

  kafkaproducer::KafkaHandle& handle() { return client->handle(); }
};

struct SelectedTopic {
  std::string name;
  int32_t partitions = 0;
  int64_t replication = 0;
  std::vector<int64_t> oldest;
  std::vector<int64_t> newest;
  std::string lastoffsets;  // SourceLastoffsets of the run
  int64_t dest_partitions = 0;
  int64_t dest_replication = 0;
};

// One source partition to copy, with where its copy resumes.
struct PartitionJob {
  const SelectedTopic* topic = nullptr;
  int32_t partition = 0;
  int64_t resume = -1;  // last source offset copied by earlier runs, -1: none
};

struct Pair {
  Cluster from;
  Cluster to;
  std::vector<ListedTopic> listed;
  std::vector<SelectedTopic> topics;
  std::vector<PartitionJob> jobs;
};

ClientConfigPtr ConfigFor(const ReplicationCluster& c) {
  // A request's own login, never the service's: the plan refused entries
  // without user or password.
  return kafkaproducer::getkafkasaslconfig(c.enabletls, c.user, c.password, c.sasl,
                                           c.enabletls != 0 ? "0" : "1", c.compression);
}

bool Connect(Cluster& c) {
  c.config = ConfigFor(c.spec);
  auto lease = kafkaconsumer::LeasePartitionClient({c.spec.address}, *c.config);
  if (lease.ok()) {
    algoutils::Status up = lease.value()->WaitForCluster(kClusterWait);
    if (up.ok()) {
      c.client.emplace(std::move(lease.value()));
      return true;
    }
    lease.value().Discard();
    lease = up.error();
  }
  log::Error("writestreamtobrokers Cannot create client for broker=" + c.spec.address +
             " - Error=" + lease.error().text);
  return false;
}

std::string ClusterId(Cluster& c) {
  char* id = rd_kafka_clusterid(c.handle().get(), static_cast<int>(kClusterWait.count() * 1000));
  std::string out = id != nullptr ? id : "";
  if (id != nullptr) rd_kafka_mem_free(c.handle().get(), id);
  return out;
}

bool OpenProducers(Cluster& to, int64_t perc) {
  const std::vector<std::string> brokers = {to.spec.address};
  // Copies and records leave in whole waves (see Wave): the linger only has
  // to cover the hand-over of one.
  std::map<std::string, std::string> settings = {{"linger.ms", "5"}};
  auto copier = kafkaproducer::OpenOrderedProducer(brokers, to.config, perc == 0, settings);
  // One record of some 800 bytes per copied message, mostly the same text:
  // compressed even where the copies are not.
  const std::string codec = to.config->Get("compression.codec");
  if (codec.empty() || codec == "none") settings["compression.codec"] = "lz4";
  // Record waves are larger than copy waves (see Wave::kRecordBytes).
  settings["batch.size"] = "2000000";
  auto logger = copier.ok()
                    ? kafkaproducer::OpenOrderedProducer(brokers, to.config, false, settings)
                    : copier.error();
  if (!logger.ok()) {
    log::Error("writestreamtobrokers Cannot open producer for broker=" + to.spec.address +
               " - Error=" + logger.error().text);
    return false;
  }
  to.copier = copier.value();
  to.logger = logger.value();
  return true;
}

// Offsets of every partition; false (with an ERROR line) when one cannot be read.
bool ReadOffsets(Cluster& from, SelectedTopic& t) {
  for (int32_t p = 0; p < t.partitions; ++p) {
    auto marks = from.handle().Watermarks(t.name, p, kOffsetWait);
    if (!marks.ok()) {
      log::Error("writestreamtobrokers Cannot read the offsets of topic=" + t.name +
                 " partition=" + std::to_string(p) + " on broker=" + from.spec.address +
                 " - Error=" + marks.error().text);
      return false;
    }
    t.oldest.push_back(marks->first);
    t.newest.push_back(marks->second);
  }
  t.lastoffsets = SourceLastoffsets(t.newest);
  return true;
}

void SelectTopics(const ReplicationPlan& plan, Pair& pair) {
  std::vector<SelectedTopic> candidates;
  if (plan.topics_listed) {
    for (const ListedTopic& l : pair.listed) {
      SelectedTopic t{l.name, 0, algoutils::ReadInt(l.replication).value_or(0)};
      const int64_t count = algoutils::ReadInt(l.partitions).value_or(0);
      if (count <= 0 || count > INT32_MAX) {
        log::Error("writestreamtobrokers Partition count \"" + l.partitions + "\" of topic=" +
                   l.name + " is not a positive number");
        continue;
      }
      t.partitions = static_cast<int32_t>(count);
      candidates.push_back(std::move(t));
    }
  } else {
    auto admin = kafkaproducer::ClusterAdmin::Open({pair.from.spec.address}, *pair.from.config,
                                                   kClusterWait);
    auto listed = admin.ok() ? admin.value()->ListTopics()
                             : algoutils::Result<std::vector<kafkaproducer::TopicDescription>>(
                                   admin.error());
    if (!listed.ok()) {
      log::Error("writestreamtobrokers Cannot connect to Kafka cluster administrator - " +
                 listed.error().text);
      return;
    }
    for (const auto& d : *listed) {
      if (d.error || d.partitions <= 0) continue;
      candidates.push_back({d.name, d.partitions, d.replication_factor});
    }
  }
  std::string names;
  for (SelectedTopic& t : candidates) {
    if (IsReplicationExcluded(t.name) || !checktopicfilter(plan.filter, t.name)) continue;
    if (!ReadOffsets(pair.from, t)) continue;
    t.dest_partitions = DestinationPartitions(t.partitions, plan.partitionchangeperc);
    t.dest_replication = DestinationReplication(t.replication, plan.replicationchange);
    names += (names.empty() ? "" : ",") + t.name;
    pair.topics.push_back(std::move(t));
  }
  log::Verbose("writestreamtobrokers Source Broker=" + pair.from.spec.address +
               " contains topics=");
  log::VerboseValue(names);
}

// Where the copy of a source partition resumes: the source offset of the
// newest record of its log topic (records are written in source order, one
// for each message actually copied), -1 without one.
int64_t Consumebrokerlog(const std::string& logtopic, Cluster& to, int32_t partition) {
  log::Info("Consumebrokerlog: " + to.spec.address);
  auto marks = to.handle().Watermarks(logtopic, 0, kOffsetWait);
  if (!marks.ok()) {
    log::Error("startmainstreamwrite Cannot get offset from topic: " + logtopic +
               " on broker:" + to.spec.address);
    return -1;
  }
  const int64_t newest = marks->second;
  if (newest - 1 < 0) return -1;
  kafkaconsumer::ConsumeRequest r;
  r.topic = logtopic;
  r.partition = 0;
  r.offset = newest - 1;
  r.smainoffset = newest;
  r.formattype = -999;
  r.consumerid = r.comingfrom = "brokermigrationlastjson";
  r.topicid = -999;
  r.kafkacluster = to.spec.address;
  kafkaconsumer::ConsumeResult read = kafkaconsumer::Startconsumer(to.handle(), to.config, r);
  if (read.records.empty()) return -1;
  return ResumeOffset(read.records, partition);
}

// A destination topic that was there already with fewer partitions than the
// source cannot take the messages of the missing ones in their partition.
void CheckDestinationPartitions(Cluster& to, const SelectedTopic& t) {
  auto admin = kafkaproducer::ClusterAdmin::Open({to.spec.address}, *to.config, kClusterWait);
  if (!admin.ok()) return;
  auto described = admin.value()->DescribeTopics({t.name});
  if (!described.ok() || described->empty() || (*described)[0].error) return;
  const int there = (*described)[0].partitions;
  if (there >= t.partitions) return;
  log::Error("startmainstreamwrite Topic:" + t.name + " on broker:" + to.spec.address +
             " has " + std::to_string(there) + " partitions, fewer than the " +
             std::to_string(t.partitions) + " of the source: partitions " +
             std::to_string(there) + " to " + std::to_string(t.partitions - 1) +
             " cannot be copied to their own partition (see the exception topics)");
}

// Makes the destination topic of a source topic.
void MakeDestinationTopic(const ReplicationPlan& plan, Cluster& to, const SelectedTopic& t) {
  const int made = kafkaproducer::Createtopicbroker(
      t.name, t.partitions, static_cast<int>(t.dest_partitions),
      static_cast<int>(t.dest_replication), to.config, to.spec.address);
  if (made == -1) {
    log::Error("startmainstreamwrite Cannot create topic:" + t.name + " on broker:" +
               to.spec.address);
  }
  if (made == 0 && plan.partitionchangeperc <= 0) CheckDestinationPartitions(to, t);
}

// Makes a source partition's log and exception topics and finds where its
// copy resumes; false when it cannot be copied in this run.
bool PreparePartition(Pair& pair, PartitionJob& job) {
  Cluster& to = pair.to;
  const std::string& topic = job.topic->name;
  const std::string& from = pair.from.spec.address;
  const std::string exceptions = ReplicationExceptionTopic(topic, job.partition, from,
                                                           to.spec.address);
  if (kafkaproducer::Createtopicbroker(exceptions, -1, 1, 3, to.config, to.spec.address) == -1) {
    log::Error("startmainstreamwrite Cannot create topic:" + exceptions + " on broker:" +
               to.spec.address);
  }
  const std::string logtopic = ReplicationLogTopic(topic, job.partition, from, to.spec.address);
  switch (kafkaproducer::Createtopicbroker(logtopic, -1, 1, 3, to.config, to.spec.address)) {
    case 1:
      log::Info("startmainstreamwrite Success creating topic:" + logtopic + " on broker:" +
                to.spec.address);
      job.resume = -1;
      return true;
    case 0:
      job.resume = Consumebrokerlog(logtopic, to, job.partition);
      return true;
    default:
      // Without its log topic a partition's copies could not be recorded
      // nor resumed: it is left for a later run.
      log::Error("startmainstreamwrite Cannot create topic on broker:" + to.spec.address +
                 " - partition " + std::to_string(job.partition) + " of topic=" + topic +
                 " is not copied");
      return false;
  }
}

// Makes the destination topics and, per source partition, the log and
// exception topics, all side by side, and finds where each partition
// resumes.
void Prepare(const ReplicationPlan& plan, Pair& pair) {
  for (const SelectedTopic& t : pair.topics) {
    for (int32_t p = 0; p < t.partitions; ++p) pair.jobs.push_back({&t, p, -1});
  }
  const size_t topics = pair.topics.size();
  std::vector<char> usable(pair.jobs.size(), 0);
  algoutils::ParallelFor(topics + pair.jobs.size(), algoutils::DefaultFanoutWorkers(),
                         [&](size_t i) {
                           if (i < topics) {
                             MakeDestinationTopic(plan, pair.to, pair.topics[i]);
                           } else {
                             usable[i - topics] = PreparePartition(pair, pair.jobs[i - topics]);
                           }
                         });
  std::vector<PartitionJob> ready;
  for (size_t i = 0; i < pair.jobs.size(); ++i) {
    if (!usable[i]) continue;
    const PartitionJob& j = pair.jobs[i];
    log::Info("startmainstreamwrite Resume topic=" + j.topic->name + " partition=" +
              std::to_string(j.partition) + " after offset=" + std::to_string(j.resume) +
              " broker=" + pair.from.spec.address);
    ready.push_back(j);
  }
  pair.jobs = std::move(ready);
}

// A topic's messages on their way to a producer, in waves: a wave is at most
// what one batch of the producer holds, and it is handed over only when
// every message of the wave before has its delivery report. The Kafka
// library's idempotent producer keeps its broker threads spinning while a
// partition has messages queued behind a request in flight; in waves nothing
// queues there, and each wave leaves in one request.
class Wave {
 public:
  // The ordered producers' batch.num.messages, and below their batch.size
  // (1000000 bytes) with room for each record's framing.
  static constexpr size_t kMessages = 10000;
  static constexpr size_t kBytes = 900000;
  static constexpr size_t kFraming = 64;
  // Log and exception records always leave compressed, and the destination's
  // message size limit (1 MB by default) applies to the compressed batch:
  // records are mostly the same field names and run values, so a wave of
  // 1.8 MB is some 300 kB on the wire. That holds while a record is small
  // beside the compressor's 64 kB window (see RecordWaveBytes). The record
  // producer's batch.size is 2000000.
  static constexpr size_t kRecordBytes = 1800000;
  static size_t Bytes(const kafkaproducer::ProducerMessage& m) {
    return m.value.size() + (m.key ? m.key->size() : 0) + kFraming;
  }

  Wave(std::string topic, std::optional<int32_t> partition)
      : topic_(std::move(topic)), partition_(partition) {}
  void Limit(size_t bytes) { limit_ = bytes; }

  const std::string& topic() const { return topic_; }
  void Add(kafkaproducer::ProducerMessage m, kafkaproducer::DeliveryTarget* target) {
    bytes_ += Bytes(m);
    next_.push_back(std::move(m));
    targets_.push_back(target);
  }
  bool full() const { return next_.size() >= kMessages || bytes_ >= limit_; }
  size_t waiting() const { return next_.size(); }
  size_t bytes() const { return bytes_; }
  // Whether the next wave may go: nothing of the last is unanswered.
  bool clear() const { return inflight_ == 0; }
  bool idle() const { return inflight_ == 0 && next_.empty(); }
  // The caller holds the copy's lock for these three.
  void Answered() { --inflight_; }
  // How many of the waiting messages the next wave takes (at least one),
  // counted as in flight from now on.
  size_t Launch() {
    size_t n = 0;
    size_t bytes = 0;
    while (n < next_.size() && n < kMessages) {
      bytes += Bytes(next_[n]);
      if (n > 0 && bytes > limit_) break;
      ++n;
    }
    inflight_ = n;
    return n;
  }

  // Hands the first n waiting messages over (n from Launch); one outcome
  // per message.
  std::vector<algoutils::Status> Send(kafkaproducer::Producer& producer, size_t n) {
    const std::span<const kafkaproducer::ProducerMessage> wave(next_.data(), n);
    auto out = producer.EnqueueBatchTo(topic_, partition_, wave,
                                       std::span(targets_.data(), n));
    for (const auto& m : wave) bytes_ -= Bytes(m);
    next_.erase(next_.begin(), next_.begin() + static_cast<std::ptrdiff_t>(n));
    targets_.erase(targets_.begin(), targets_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
  }

  // Drops the waiting messages; returns how many.
  size_t Discard() {
    const size_t n = next_.size();
    next_.clear();
    targets_.clear();
    bytes_ = 0;
    return n;
  }

 private:
  std::string topic_;
  std::optional<int32_t> partition_;
  size_t limit_ = kBytes;  // bytes of one wave
  std::vector<kafkaproducer::ProducerMessage> next_;
  std::vector<kafkaproducer::DeliveryTarget*> targets_;
  size_t bytes_ = 0;
  size_t inflight_ = 0;
};

// The copy of one source partition. Messages go to the destination's copy
// producer in source order, in waves, as the partition consumer reads them;
// their delivery reports may come back in another order (the producer
// spreads them over partitions when the partition count grows), so each
// report waits in its slot until every earlier message is settled, and the
// partition's own thread writes the log records in source order (to
// partition 0 of the log topic, the one the next run reads). The newest log
// record is then always the last message actually copied, which is where the
// next run resumes. After the first failure nothing more is queued and
// nothing more counts as copied, so the failed message and everything after
// it are copied again by the next run.
class PartitionCopy {
 public:
  PartitionCopy(const ReplicationPlan& plan, Pair& pair, const PartitionJob& job, int64_t first,
                int64_t last)
      : pair_(pair),
        job_(job),
        first_(first),
        last_(last),
        copies_(job.topic->name, plan.partitionchangeperc == 0
                                     ? std::optional<int32_t>(job.partition)
                                     : std::nullopt),
        logs_(ReplicationLogTopic(job.topic->name, job.partition, pair.from.spec.address,
                                  pair.to.spec.address),
              0),
        exceptions_(ReplicationExceptionTopic(job.topic->name, job.partition,
                                              pair.from.spec.address, pair.to.spec.address),
                    std::nullopt) {
    entry_.Brokerfrom = pair.from.spec.address;
    entry_.Brokerto = pair.to.spec.address;
    entry_.Topic = job.topic->name;
    entry_.FromPartition = job.partition;
    entry_.SourceReplicationFactor = job.topic->replication;
    entry_.SourceTotalPartitions = job.topic->partitions;
    entry_.DestReplicationFactor = job.topic->dest_replication;
    entry_.DestTotalPartitions = job.topic->dest_partitions;
    entry_.PartitionChangePerc = plan.partitionchangeperc;
    entry_.ReplicationChange = plan.replicationchange;
    entry_.Filter = plan.filter;
    entry_.Servicenamefrom = plan.servicenamefrom;
    entry_.Servicenameto = plan.servicenameto;
    entry_.SourceLastoffsets = job.topic->lastoffsets;
    entry_.TotalrecordsTomigrate = last - first;
    const size_t wave = RecordWaveBytes(entry_);
    logs_.Limit(wave);
    exceptions_.Limit(wave);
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
    Slot* slot = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot = &pending_.emplace_back();
    }
    slot->owner = this;
    slot->offset = m.Fromoffset;
    slot->consumption = m.ConsumptionCount;
    slot->checksum = std::move(m.Checksum);
    // The wave names the topic.
    copies_.Add({{}, std::move(m.Msg), std::move(m.Key), std::nullopt, std::nullopt}, slot);
  }

  // Sends what waits, records every settled message and waits for the rest.
  void Finish() {
    while (true) {
      Pump();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.empty() && copies_.idle() && logs_.idle() && exceptions_.idle()) return;
      }
      WaitForAnswers();
    }
  }

  int64_t dispatched() const { return dispatched_; }
  int64_t copied() const { return copied_; }
  int64_t failed() const { return failed_; }
  bool stopped() const { return stopped_.load(); }

 private:
  // Log records waiting for their wave beyond this make the read wait.
  static constexpr size_t kRecordBacklog = 2 * Wave::kRecordBytes;

  // The bytes of a wave of records of this run. A record only compresses
  // against the ones before it while they fit in the compressor's window;
  // a run whose own fields make records long (the last offsets of a topic
  // with thousands of partitions) keeps to waves that fit uncompressed.
  static size_t RecordWaveBytes(const ReplicationLogEntry& run) {
    constexpr size_t kCompressibleRecord = 16 * 1024;
    return ReplicationLogRecord(run).size() <= kCompressibleRecord ? Wave::kRecordBytes
                                                                    : Wave::kBytes;
  }

  struct Slot : kafkaproducer::DeliveryTarget {
    PartitionCopy* owner = nullptr;
    int64_t offset = 0;
    int64_t consumption = 0;
    std::string checksum;
    bool done = false;
    std::string error;  // empty: the destination took it
    int64_t topartition = -1;
    int64_t tooffset = -1;
    std::string sentchecksum;

    // On the producer's report thread.
    void Delivered(const rd_kafka_message_t* m) override {
      std::string_view sent(static_cast<const char*>(m->payload), m->len);
      owner->Settle(*this,
                    m->err == RD_KAFKA_RESP_ERR_NO_ERROR ? std::string()
                                                         : std::string(rd_kafka_err2str(m->err)),
                    m->partition, m->offset, kafkaconsumer::Sha1Hex(sent));
    }
  };

  // The delivery report of a log or exception record.
  struct RecordTarget : kafkaproducer::DeliveryTarget {
    PartitionCopy* owner = nullptr;
    Wave* wave = nullptr;
    int64_t offset = 0;
    void Delivered(const rd_kafka_message_t* m) override {
      if (m->err != RD_KAFKA_RESP_ERR_NO_ERROR) {
        CannotRecord(wave->topic(), offset, rd_kafka_err2str(m->err));
      }
      owner->Answered(*wave);
    }
  };

  // Record targets of one topic in order: first those of the wave in flight,
  // then those waiting (a deque keeps their addresses at both ends).
  struct RecordTargets {
    std::deque<RecordTarget> queue;
    size_t flying = 0;
  };

  // Only notes the outcome, so the reports of every partition keep flowing;
  // the partition's own thread records.
  void Settle(Slot& slot, std::string error, int64_t topartition, int64_t tooffset,
              std::string sentchecksum) {
    std::lock_guard<std::mutex> lock(mutex_);
    slot.done = true;
    slot.error = std::move(error);
    slot.topartition = topartition;
    slot.tooffset = tooffset;
    slot.sentchecksum = std::move(sentchecksum);
    if (!Clean(slot)) trouble_ = true;
    copies_.Answered();
    // The partition's thread wakes once a wave, when it is all answered:
    // woken for each settled message, it would take the lock from this
    // thread for every report of the wave.
    if (copies_.clear()) answered_cv_.notify_all();
  }

  void Answered(Wave& wave) {
    std::lock_guard<std::mutex> lock(mutex_);
    wave.Answered();
    if (wave.clear()) answered_cv_.notify_all();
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
    LaunchRecords(logs_, log_targets_);
    LaunchRecords(exceptions_, exception_targets_);
  }

  // Hands the next wave of copies over once the last is answered; after the
  // first failure is recorded, drops it instead. clean_only: only while no
  // answer so far was a failure (none is recorded yet then).
  void LaunchCopies(bool clean_only) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!copies_.clear() || copies_.waiting() == 0 || (clean_only && trouble_)) return;
    if (stopped_.load()) {
      // Read after the first failure: never sent, copied again next run.
      for (size_t n = copies_.Discard(); n > 0; --n) pending_.pop_back();
      return;
    }
    const size_t waiting = copies_.waiting();
    const size_t n = copies_.Launch();
    // The slots of this wave come first among those still waiting, which
    // are the newest of the queue.
    const size_t first = pending_.size() - waiting;
    lock.unlock();
    dispatched_ += static_cast<int64_t>(n);
    auto queued = copies_.Send(*pair_.to.copier, n);
    for (size_t i = 0; i < queued.size(); ++i) {
      if (queued[i].ok()) continue;
      Slot* s = nullptr;
      {
        std::lock_guard<std::mutex> relock(mutex_);
        s = &pending_[first + i];
      }
      Settle(*s, queued[i].error().text, -1, -1, "");
    }
  }

  void LaunchRecords(Wave& wave, RecordTargets& targets) {
    size_t n = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!wave.clear() || wave.waiting() == 0) return;
      n = wave.Launch();
    }
    // The targets of the wave before are answered.
    for (; targets.flying > 0; --targets.flying) targets.queue.pop_front();
    targets.flying = n;
    auto queued = wave.Send(*pair_.to.logger, n);
    for (size_t i = 0; i < queued.size(); ++i) {
      if (queued[i].ok()) continue;
      CannotRecord(wave.topic(), targets.queue[i].offset, queued[i].error().text);
      Answered(wave);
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
      kafkaproducer::ProducerMessage record = Record(slot, std::move(keys[i]), good);
      Wave& wave = good ? logs_ : exceptions_;
      RecordTargets& targets = good ? log_targets_ : exception_targets_;
      RecordTarget& target = targets.queue.emplace_back();
      target.owner = this;
      target.wave = &wave;
      target.offset = slot.offset;
      std::lock_guard<std::mutex> lock(mutex_);
      wave.Add(std::move(record), &target);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < ready.size(); ++i) pending_.pop_front();
  }

  static void CannotRecord(const std::string& topic, int64_t offset, const std::string& why) {
    log::Error("startmainstreamwrite Cannot write the record of offset=" +
               std::to_string(offset) + " to Topic: " + topic + " - " + why);
  }

  // Taken by the destination (at some partition and offset).
  static bool Arrived(const Slot& s) {
    return s.error.empty() && s.topartition >= 0 && s.tooffset >= 0;
  }
  // Taken by the destination as it was read.
  static bool Clean(const Slot& s) { return Arrived(s) && s.sentchecksum == s.checksum; }

  // The record of a settled message (good: for the log topic, else for the
  // exception topic); in source order, on the partition's thread only.
  kafkaproducer::ProducerMessage Record(const Slot& s, std::string key, bool& good_out) {
    const bool delivered = Arrived(s);
    const bool same = s.sentchecksum == s.checksum;
    const bool good = delivered && same && !stopped_.load();
    if (!good && !stopped_.exchange(true)) {
      std::string why = !delivered ? s.error : !same ? "the checksum of the copy differs" : "";
      log::Error("startmainstreamwrite Writing to Topic: " + job_.topic->name + " on Broker: " +
                 pair_.to.spec.address + " in Partition=" + std::to_string(job_.partition) +
                 ",Offset=" + std::to_string(s.offset) + " failed: " + why +
                 " - this partition's copy stops here and resumes here in the next run");
    }
    // The run's own fields were filled in once; only the message's vary.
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
    // A message the destination took after an earlier failure is recorded
    // as produced, but with the exceptions: it does not move the resume point.
    e.good = delivered && same;
    if (good) {
      ++copied_;
    } else {
      ++failed_;
    }
    good_out = good;
    // The wave names the topic.
    return kafkaproducer::ProducerMessage{{}, ReplicationLogRecord(e), e.kafkakey, std::nullopt,
                                          std::nullopt};
  }

  Pair& pair_;
  const PartitionJob& job_;
  const int64_t first_;
  const int64_t last_;
  ReplicationTimestamps stamps_;  // the partition's thread only
  ReplicationLogEntry entry_;     // the same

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
  int64_t dispatched_ = 0;
  int64_t copied_ = 0;
  int64_t failed_ = 0;
  std::atomic<bool> stopped_{false};
  bool trouble_ = false;  // some answer was a failure; under mutex_
};

struct CopyCounts {
  int64_t copied = 0;
  int64_t failed = 0;
};

CopyCounts CopyPartition(const ReplicationPlan& plan, Pair& pair, const PartitionJob& job) {
  const std::string& topic = job.topic->name;
  const std::string& from = pair.from.spec.address;
  auto marks = pair.from.handle().Watermarks(topic, job.partition, kOffsetWait);
  if (!marks.ok()) {
    log::Error("startmainstreamwrite Cannot read the offsets of topic=" + topic + " partition=" +
               std::to_string(job.partition) + " on source broker:" + from + " - " +
               marks.error().text);
    return {};
  }
  const auto [oldest, newest] = *marks;
  int64_t first = job.resume < 0 ? oldest : job.resume + 1;
  if (first < oldest) {
    log::Warn("startmainstreamwrite Offsets " + std::to_string(first) + " to " +
              std::to_string(oldest - 1) + " of topic=" + topic + " partition=" +
              std::to_string(job.partition) + " on source broker:" + from +
              " are gone from the source (retention) before they were copied");
    first = oldest;
  }
  if (newest < first) {
    // The source partition is behind the log: the topic was made anew.
    log::Warn("startmainstreamwrite Oldest Offset EXCEEDS Newest Offset check topic=" + topic +
              " on source broker:" + from + ", Oldest offset=" + std::to_string(first) +
              ", Newest offset=" + std::to_string(newest) + " - nothing is copied");
    return {};
  }
  if (newest == first) return {};

  PartitionCopy copy(plan, pair, job, first, newest);
  kafkaconsumer::ConsumeRequest r;
  r.topic = topic;
  r.partition = job.partition;
  r.offset = first;
  r.smainoffset = newest;
  r.formattype = -999;
  r.consumerid = r.comingfrom = "brokermigration";
  r.topicid = -999;
  r.kafkacluster = from;
  r.topicreads = [&copy](kafkaconsumer::ReplicationMessage m) { copy.Take(std::move(m)); };
  kafkaconsumer::ConsumeResult read = kafkaconsumer::Startconsumer(pair.from.handle(),
                                                                   pair.from.config, r);
  copy.Finish();
  if (!copy.stopped() && copy.dispatched() < newest - first) {
    log::Warn("startmainstreamwrite Copied " + std::to_string(copy.dispatched()) + " of the " +
              std::to_string(newest - first) + " offsets of topic=" + topic + " partition=" +
              std::to_string(job.partition) + " from source broker:" + from +
              (read.error ? " - " + read.error->text : std::string(" - the source sent no more")));
  }
  return {copy.copied(), copy.failed()};
}

// Closes every connection of the run: the log records still queued are
// written first.
void closeconns(std::vector<Pair>& pairs) {
  log::Info("closeconns Closing open connections");
  for (Pair& pair : pairs) {
    for (ProducerPtr* p : {&pair.to.copier, &pair.to.logger}) {
      if (*p == nullptr) continue;
      algoutils::Status flushed = (*p)->Flush(kLogFlushWait);
      if (!flushed.ok()) {
        log::Error("closeconns Records still unsent to broker=" + pair.to.spec.address + " - " +
                   flushed.error().text);
      }
      p->reset();
    }
    pair.from.client.reset();
    pair.to.client.reset();
  }
  pairs.clear();
}

}  // namespace

algoutils::Result<ReplicationTotals> startmainstreamwrite(const ReplicationPlan& plan) {
  log::Info("startmainstreamwrite");
  std::vector<Pair> pairs;
  for (const ReplicationPair& p : plan.pairs) {
    if (!p.from.login_ok || !p.to.login_ok) {
      // The entry holds a password: it is not shown.
      log::Error("writestreamtobrokers broker user and passwords seems incorrect");
      continue;
    }
    Pair pair;
    pair.from.spec = p.from;
    pair.to.spec = p.to;
    pair.listed = p.listed;
    if (!Connect(pair.from) || !Connect(pair.to)) continue;
    const std::string id = ClusterId(pair.from);
    if (!id.empty() && id == ClusterId(pair.to)) {
      log::Error("writestreamtobrokers A broker in the From list exists in the To list.  This "
                 "is not allowed: " + p.from.address + " and " + p.to.address +
                 " are brokers of one cluster");
      continue;
    }
    if (!OpenProducers(pair.to, plan.partitionchangeperc)) continue;
    pairs.push_back(std::move(pair));
  }
  if (pairs.empty()) {
    const std::string text = "There is an error with the broker from and broker to information";
    log::Error("writestreamtobrokers " + text);
    return algoutils::Error{algoutils::BadRequestErrc::kInvalidValue, text};
  }

  ReplicationTotals totals;
  totals.pairs = static_cast<int64_t>(pairs.size());
  for (Pair& pair : pairs) {
    SelectTopics(plan, pair);
    Prepare(plan, pair);
    totals.partitions += static_cast<int64_t>(pair.jobs.size());
  }
  for (Pair& pair : pairs) {
    std::vector<CopyCounts> counts(pair.jobs.size());
    // A partition's copy mostly waits on the clusters: many run at once.
    algoutils::ParallelFor(pair.jobs.size(), std::min<size_t>(pair.jobs.size(), kCopiesAtOnce),
                           [&](size_t i) { counts[i] = CopyPartition(plan, pair, pair.jobs[i]); });
    for (const CopyCounts& c : counts) {
      totals.copied += c.copied;
      totals.failed += c.failed;
    }
  }
  log::Info("startmainstreamwrite Processing channel - attempting to produce unique messages to "
            "cluster(s) - if any");
  closeconns(pairs);
  log::Info("startmainstreamwrite Copied " + std::to_string(totals.copied) + " messages, " +
            std::to_string(totals.failed) + " recorded as exceptions");
  return totals;
}

}  // namespace zento::transport
