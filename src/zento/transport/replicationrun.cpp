#include "zento/transport/replicationrun.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "algoutils/errors.h"
#include "algoutils/excerpt.h"
#include "algoutils/executor.h"
#include "algoutils/fanout.h"
#include "algoutils/itemsummary.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "kafkaconsumer/consumer.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientcache.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/producer.h"
#include "zento/transport/replicationjobs.h"
#include "zento/transport/replicationparts.h"

namespace zento::transport {

namespace {

namespace log = algoutils::log;
using kafkaproducer::ClientConfigPtr;
using kafkaproducer::ProducerPtr;

// Log records still queued when the copies have ended get this long.
constexpr std::chrono::seconds kLogFlushWait{120};
constexpr size_t kCopiesAtOnce = 32;

ClientConfigPtr ConfigFor(const ReplicationCluster& c) {
  // A request's own login, never the service's: the plan refused entries
  // without user or password.
  return kafkaproducer::getkafkasaslconfig(c.enabletls, c.user, c.password, c.sasl,
                                           c.enabletls != 0 ? "0" : "1", c.compression);
}

// Why a cluster cannot copy when no client of it answers (with its ERROR line).
std::string Unanswered(const ReplicationCluster& c, const std::string& error) {
  std::string why = "Cannot create client for broker=" + c.shown + " - Error=" + error;
  log::Error("writestreamtobrokers " + why);
  return why;
}

bool Connect(Cluster& c, std::string& why) {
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
  why = Unanswered(c.spec, lease.error().text);
  return false;
}

// One client serves both: the same address with the same settings.
bool SameCluster(const ReplicationCluster& a, const ReplicationCluster& b) {
  return a.address == b.address && a.enabletls == b.enabletls && a.sasl == b.sasl &&
         a.compression == b.compression && a.user == b.user && a.password == b.password;
}

// The clusters that did not answer, each with why.
using Unreached = std::vector<std::pair<const ReplicationCluster*, std::string>>;

// The clusters of the pairs, checked side by side before the copy: one that
// does not answer within the copy's wait leaves its pairs out instead of
// costing that wait again for every pair in turn. Those that answer leave
// their client in the cache for the copy. Pairs without a whole login are
// not checked: the copy refuses them itself.
Unreached CheckClusters(const std::vector<ReplicationPair>& pairs) {
  std::vector<const ReplicationCluster*> clusters;
  for (const ReplicationPair& p : pairs) {
    if (!p.from.login_ok || !p.to.login_ok) continue;
    for (const ReplicationCluster* c : {&p.from, &p.to}) {
      if (std::none_of(clusters.begin(), clusters.end(), [&](const auto* k) { return SameCluster(*k, *c); })) {
        clusters.push_back(c);
      }
    }
  }
  if (clusters.empty()) return {};
  std::vector<std::string> why(clusters.size());
  algoutils::Executor checks(algoutils::ExecutorOptions{"writestreamtobrokers checks", 0, clusters.size(), 0,
                                                        std::chrono::seconds(1)});
  {
    algoutils::TaskGroup group(checks);
    for (size_t i = 0; i < clusters.size(); ++i) {
      group.Run([&, i] {
        const ReplicationCluster& c = *clusters[i];
        auto lease = kafkaconsumer::LeasePartitionClient({c.address}, *ConfigFor(c));
        algoutils::Status up = lease.ok() ? lease.value()->WaitForCluster(kClusterWait)
                                          : algoutils::Status(lease.error());
        if (up.ok()) return;
        if (lease.ok()) lease.value().Discard();
        why[i] = Unanswered(c, up.error().text);
      });
    }
  }
  Unreached unreached;
  for (size_t i = 0; i < clusters.size(); ++i) {
    if (!why[i].empty()) unreached.emplace_back(clusters[i], std::move(why[i]));
  }
  return unreached;
}

// Why the pair's clusters cannot copy; "" when both answered.
std::string WhyUnreached(const Unreached& unreached, const ReplicationPair& p) {
  for (const ReplicationCluster* c : {&p.from, &p.to}) {
    for (const auto& [cluster, why] : unreached) {
      if (SameCluster(*cluster, *c)) return why;
    }
  }
  return {};
}

// The cluster's id and brokers; false (with an ERROR line) without an id,
// which names the cluster in records and copies.
bool Identify(Cluster& c, std::string& why) {
  c.id = c.handle().ClusterId(kClusterWait);
  if (!IsClusterId(c.id)) {
    why = "Cannot read the cluster id of broker=" + c.spec.shown +
          (c.id.empty() ? "" : " - it answered \"" + algoutils::Excerpt(c.id) + "\"");
    log::Error("writestreamtobrokers " + why);
    return false;
  }
  c.brokers = c.handle().BrokerAddresses(kClusterWait).value_or({});
  return true;
}

bool OpenProducers(Cluster& to, int64_t perc, std::string& why) {
  const std::vector<std::string> brokers = {to.spec.address};
  // Copies and records leave in whole waves (see Wave): the linger only has
  // to cover the hand-over of one. A send without an answer in the run's
  // wait fails, and the copy stops there.
  std::map<std::string, std::string> settings = {
      {"linger.ms", "5"}, {"message.timeout.ms", std::to_string(ReplicationWait().count())}};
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
    why = "Cannot open producer for broker=" + to.spec.shown + " - Error=" + logger.error().text;
    log::Error("writestreamtobrokers " + why);
    return false;
  }
  to.copier = copier.value();
  to.logger = logger.value();
  return true;
}

// Offsets of every partition; false (with an ERROR line) when one cannot be read.
algoutils::Status ReadOffsets(Cluster& from, SelectedTopic& t) {
  for (int32_t p = 0; p < t.partitions; ++p) {
    auto marks = from.handle().Watermarks(t.name, p, kOffsetWait);
    if (!marks.ok()) {
      log::Error("writestreamtobrokers Cannot read the offsets of topic=" + t.name +
                 " partition=" + std::to_string(p) + " on broker=" + from.spec.shown +
                 " - Error=" + marks.error().text);
      return marks.error();
    }
    t.oldest.push_back(marks->first);
    t.newest.push_back(marks->second);
  }
  t.lastoffsets = SourceLastoffsets(t.newest);
  return {};
}

// The selected topics' ids at the source. Without them (a cluster that
// gives none, a login that may not describe topics) a topic made anew is
// still known by its offsets and by the message at its resume point.
void ReadTopicIds(Pair& pair) {
  if (pair.topics.empty()) return;
  std::vector<std::string> names;
  for (const SelectedTopic& t : pair.topics) names.push_back(t.name);
  auto admin = kafkaproducer::ClusterAdmin::Open({pair.from.spec.address}, *pair.from.config,
                                                 kClusterWait);
  auto ids = admin.ok() ? admin.value()->TopicIds(names)
                        : algoutils::Result<std::map<std::string, std::string>>(admin.error());
  if (!ids.ok()) {
    log::Warn("writestreamtobrokers Cannot read the topic ids of broker=" + pair.from.spec.shown +
              " - " + ids.error().text);
    return;
  }
  for (SelectedTopic& t : pair.topics) {
    auto id = ids->find(t.name);
    if (id != ids->end()) t.id = id->second;
  }
}

void SelectTopics(const ReplicationPlan& plan, Pair& pair, std::vector<StoppedCopy>& stopped) {
  std::vector<SelectedTopic> candidates;
  if (plan.topics_listed) {
    for (const ListedTopic& l : pair.listed) {
      SelectedTopic t{l.name, 0, algoutils::ReadInt(l.replication).value_or(0)};
      const int64_t count = algoutils::ReadInt(l.partitions).value_or(0);
      if (count <= 0 || count > INT32_MAX) {
        const std::string why = "partition count \"" + algoutils::Excerpt(l.partitions) + "\" is not a positive number";
        log::Error("writestreamtobrokers Partition count \"" + algoutils::Excerpt(l.partitions) + "\" of topic=" +
                   l.name + " is not a positive number");
        stopped.push_back({l.name, -1, -1, -1, why});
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
      // Nothing selected for want of a list is no copy with nothing to do.
      stopped.push_back({"(every topic of broker " + pair.from.spec.shown + ")", -1, -1, -1,
                         "cannot list its topics: " + listed.error().text});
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
    if (std::string why = RecordTopicNamesTooLong(t.name, t.partitions, pair.from.spec.address,
                                                  pair.to.spec.address);
        !why.empty()) {
      log::Error("writestreamtobrokers Topic=" + t.name + " is not copied - " + why);
      stopped.push_back({t.name, -1, -1, -1, why});
      continue;
    }
    if (algoutils::Status read = ReadOffsets(pair.from, t); !read.ok()) {
      stopped.push_back({t.name, -1, -1, -1, "cannot read its offsets: " + read.error().text});
      continue;
    }
    t.dest_partitions = DestinationPartitions(t.partitions, plan.partitionchangeperc);
    t.dest_replication = DestinationReplication(t.replication, plan.replicationchange,
                                                static_cast<int64_t>(pair.to.brokers.size()));
    names += (names.empty() ? "" : ",") + t.name;
    pair.topics.push_back(std::move(t));
  }
  ReadTopicIds(pair);
  log::Verbose("writestreamtobrokers Source Broker=" + pair.from.spec.shown +
               " contains topics=");
  log::VerboseValue(names);
}

// A destination topic that was there already with fewer partitions than the
// source cannot take the messages of the missing ones in their partition:
// its partition count when it has fewer, else nothing.
std::optional<int> CheckDestinationPartitions(Cluster& to, const SelectedTopic& t) {
  auto admin = kafkaproducer::ClusterAdmin::Open({to.spec.address}, *to.config, kClusterWait);
  if (!admin.ok()) return std::nullopt;
  auto described = admin.value()->DescribeTopics({t.name});
  if (!described.ok() || described->empty() || (*described)[0].error) return std::nullopt;
  const int there = (*described)[0].partitions;
  if (there >= t.partitions) return std::nullopt;
  log::Error("startmainstreamwrite Topic:" + t.name + " on broker:" + to.spec.shown +
             " has " + std::to_string(there) + " partitions, fewer than the " +
             std::to_string(t.partitions) + " of the source: partitions " +
             std::to_string(there) + " to " + std::to_string(t.partitions - 1) +
             " cannot be copied to their own partition");
  return there;
}

// What the destination's making of a copied topic left for its partitions.
struct DestinationTopic {
  // Its partition count when it had the topic already with fewer partitions
  // than the source and each message is to keep its partition.
  std::optional<int> fewer;
  // The destination's reason when it refused to make the topic ("" when it
  // did not).
  std::string refused;
};

// Makes the destination topic of a source topic.
DestinationTopic MakeDestinationTopic(const ReplicationPlan& plan, Cluster& to,
                                      const SelectedTopic& t) {
  DestinationTopic out;
  const int made = kafkaproducer::Createtopicbroker(
      t.name, t.partitions, static_cast<int>(t.dest_partitions),
      static_cast<int>(t.dest_replication), to.config, to.spec.address, DestinationTopicConfig(),
      &out.refused);
  if (made == -1) {
    log::Error("startmainstreamwrite Cannot create topic:" + t.name + " on broker:" +
               to.spec.shown + (out.refused.empty() ? "" : " - " + out.refused));
  }
  if (made == 0 && plan.partitionchangeperc <= 0) out.fewer = CheckDestinationPartitions(to, t);
  return out;
}

// Why a source partition has no partition of its number at the destination,
// and how it can be copied.
std::string NoSuchDestinationPartition(const SelectedTopic& t, int there) {
  return "the destination topic has " + std::to_string(there) +
         " partitions and changepartitionperc is 0, which keeps each message in the partition of "
         "its number: add partitions to the destination topic (" +
         std::to_string(t.partitions) +
         " in all), or set changepartitionperc above 0 to spread the copies over the "
         "destination's partitions";
}

// Makes a source partition's log and exception topics and finds where its
// copy resumes and whether an earlier run may have left copies without
// records; the reason when it cannot be copied in this run. `named`: the
// destination's topics, among them the log and exception topics of the
// partition named for other hosts.
std::string PreparePartition(const ReplicationPlan& plan, Pair& pair, PartitionJob& job,
                             const std::vector<std::string>& named) {
  Cluster& to = pair.to;
  const std::string& topic = job.topic->name;
  const std::string& from = pair.from.spec.address;
  const int replication =
      static_cast<int>(RecordTopicReplication(static_cast<int64_t>(to.brokers.size())));
  const std::string exceptions = ReplicationExceptionTopic(topic, job.partition, from,
                                                           to.spec.address);
  const int exceptions_made =
      kafkaproducer::Createtopicbroker(exceptions, -1, 1, replication, to.config, to.spec.address,
                                       RecordTopicConfig());
  if (exceptions_made == -1) {
    log::Error("startmainstreamwrite Cannot create topic:" + exceptions + " on broker:" +
               to.spec.shown);
  }
  const std::string logtopic = ReplicationLogTopic(topic, job.partition, from, to.spec.address);
  const int log_made =
      kafkaproducer::Createtopicbroker(logtopic, -1, 1, replication, to.config, to.spec.address,
                                       RecordTopicConfig());
  if (log_made == -1) {
    // Without its log topic a partition's copies could not be recorded
    // nor resumed: it is left for a later run.
    log::Error("startmainstreamwrite Cannot create topic on broker:" + to.spec.shown +
               " - partition " + std::to_string(job.partition) + " of topic=" + topic +
               " is not copied");
    return "cannot create its log topic";
  }
  if (log_made == 1) {
    log::Info("startmainstreamwrite Success creating topic:" + logtopic + " on broker:" +
              to.spec.shown);
  } else {
    job.logtopics.push_back(logtopic);
  }
  if (exceptions_made == 0) job.exceptiontopics.push_back(exceptions);
  for (std::string& name : LogTopicsOf(named, topic, job.partition, logtopic)) {
    job.logtopics.push_back(std::move(name));
  }
  for (std::string& name : ExceptionTopicsOf(named, topic, job.partition, exceptions)) {
    job.exceptiontopics.push_back(std::move(name));
  }
  // With the producer choosing partitions, the newest records show where
  // the copies went in each destination partition.
  const int64_t tail = plan.partitionchangeperc > 0 ? 4 * job.topic->dest_partitions + 64 : 1;
  algoutils::Status read = Consumebrokerlog(pair.source, to, job, tail);
  if (!read.ok()) return "cannot read its log topic: " + read.error().text;
  read = ReadUnresolvedExceptions(pair.source, to, job);
  if (!read.ok()) {
    log::Error("startmainstreamwrite Cannot read the exception topics of topic=" + topic +
               " partition=" + std::to_string(job.partition) + " on broker:" + to.spec.shown +
               " - " + read.error().text);
    return "cannot read its exception topic: " + read.error().text;
  }
  return "";
}

// Makes the destination topics and, per source partition, the log and
// exception topics, all side by side, finds where each partition resumes
// and which copies the destination holds beyond its log records.
void Prepare(const ReplicationPlan& plan, Pair& pair, std::vector<StoppedCopy>& stopped) {
  for (const SelectedTopic& t : pair.topics) {
    for (int32_t p = 0; p < t.partitions; ++p) pair.jobs.push_back({&t, p});
  }
  // Records of runs that reached either cluster through other hosts are in
  // log and exception topics of other names (in name order, as listed).
  std::vector<std::string> named;
  if (auto counts = pair.to.handle().PartitionCounts(kClusterWait); counts.ok()) {
    for (const auto& entry : *counts) {
      if (IsReplicationExcluded(entry.first)) named.push_back(entry.first);
    }
  } else {
    log::Warn("startmainstreamwrite Cannot list the topics of broker:" + pair.to.spec.shown +
              " - " + counts.error().text + " - only the log topics named for its address are read");
  }
  ReadRunStates(pair);
  const size_t topics = pair.topics.size();
  std::vector<DestinationTopic> made(topics);
  algoutils::ParallelFor(topics + pair.jobs.size(), algoutils::DefaultFanoutWorkers(),
                         [&](size_t i) {
                           if (i < topics) {
                             made[i] = MakeDestinationTopic(plan, pair.to, pair.topics[i]);
                           } else {
                             PartitionJob& job = pair.jobs[i - topics];
                             job.unusable = PreparePartition(plan, pair, job, named);
                           }
                         });
  // A topic the destination refused to make is answered once, with the
  // destination's reason, instead of a failed send for each partition.
  for (size_t i = 0; i < topics; ++i) {
    if (made[i].refused.empty()) continue;
    stopped.push_back({pair.topics[i].name, -1, -1, -1,
                       "the destination refused to make the topic: " + made[i].refused});
  }
  std::vector<PartitionJob> kept;
  for (PartitionJob& j : pair.jobs) {
    const DestinationTopic& there = made[static_cast<size_t>(j.topic - pair.topics.data())];
    if (!there.refused.empty()) continue;
    if (there.fewer && j.partition >= *there.fewer && j.unusable.empty()) {
      j.unusable = NoSuchDestinationPartition(*j.topic, *there.fewer);
    }
    kept.push_back(std::move(j));
  }
  pair.jobs = std::move(kept);
  ApplyRunStates(pair);
  std::vector<std::vector<PartitionJob*>> by_topic(topics);
  for (PartitionJob& j : pair.jobs) {
    if (j.unusable.empty()) by_topic[static_cast<size_t>(j.topic - pair.topics.data())].push_back(&j);
  }
  algoutils::ParallelFor(topics, algoutils::DefaultFanoutWorkers(), [&](size_t i) {
    FindLanded(pair, pair.topics[i], by_topic[i], plan.partitionchangeperc > 0);
  });
  std::vector<PartitionJob> ready;
  for (PartitionJob& j : pair.jobs) {
    if (!j.unusable.empty()) {
      stopped.push_back({j.topic->name, j.partition, j.anew ? -1 : j.resume + 1,
                         j.topic->newest[static_cast<size_t>(j.partition)], j.unusable});
      continue;
    }
    log::Info("startmainstreamwrite Resume topic=" + j.topic->name + " partition=" +
              std::to_string(j.partition) + " after offset=" + std::to_string(j.resume) +
              " broker=" + pair.from.spec.shown + " cluster=" + pair.from.id);
    ready.push_back(std::move(j));
  }
  pair.jobs = std::move(ready);
}

// Every copy job of the run, held as running until the run ends; an error
// when another run holds one.
algoutils::Result<RunningJobs> TakeRunJobs(const std::vector<Pair>& pairs) {
  std::vector<CopyJob> jobs;
  std::string clusters;
  for (const Pair& pair : pairs) {
    for (const SelectedTopic& t : pair.topics) {
      for (int32_t p = 0; p < t.partitions; ++p) {
        jobs.push_back({pair.from.id, pair.to.id, t.name, p});
      }
    }
    clusters += (clusters.empty() ? "" : ", ") + std::string("brokerlistfrom ") +
                pair.from.spec.shown + " to " + pair.to.spec.shown;
  }
  return TakeJobs(std::move(jobs), clusters);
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
        log::Error("closeconns Records still unsent to broker=" + pair.to.spec.shown + " - " +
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
  // Why each pair that cannot copy was left out, the first few in full: the
  // answer says it, not only the log.
  algoutils::ItemSummary shown;
  std::string reasons;
  auto left_out = [&](const std::string& why) {
    if (shown.Take()) reasons += (reasons.empty() ? "" : "; ") + why;
  };
  const Unreached unreached = CheckClusters(plan.pairs);
  for (const ReplicationPair& p : plan.pairs) {
    std::string why;
    if (!p.from.login_ok || !p.to.login_ok) {
      // The entry holds a password: it is not shown.
      why = "broker user and passwords seems incorrect for broker=" + (p.from.login_ok ? p.to.shown : p.from.shown);
      log::Error("writestreamtobrokers " + why);
      left_out(why);
      continue;
    }
    why = WhyUnreached(unreached, p);
    if (!why.empty()) {
      left_out(why);
      continue;
    }
    Pair pair;
    pair.from.spec = p.from;
    pair.to.spec = p.to;
    pair.listed = p.listed;
    if (!Connect(pair.from, why) || !Connect(pair.to, why) || !Identify(pair.from, why) ||
        !Identify(pair.to, why)) {
      left_out(why);
      continue;
    }
    if (pair.from.id == pair.to.id) {
      why = "A broker in the From list exists in the To list.  This is not allowed: " + p.from.shown + " and " +
            p.to.shown + " are brokers of one cluster";
      log::Error("writestreamtobrokers " + why);
      left_out(why);
      continue;
    }
    pair.source.cluster = pair.from.id;
    pair.source.addresses = pair.from.brokers;
    pair.source.addresses.push_back(pair.from.spec.address);
    if (!OpenProducers(pair.to, plan.partitionchangeperc, why)) {
      left_out(why);
      continue;
    }
    pairs.push_back(std::move(pair));
  }
  if (pairs.empty()) {
    const std::string text = "There is an error with the broker from and broker to information";
    log::Error("writestreamtobrokers " + text);
    const std::string more = shown.More("pairs left out");
    return algoutils::Error{algoutils::BadRequestErrc::kInvalidValue,
                            text + ": " + reasons + (more.empty() ? "" : "; " + more)};
  }

  ReplicationTotals totals;
  totals.pairs = static_cast<int64_t>(pairs.size());
  for (Pair& pair : pairs) {
    const size_t unreadable = totals.stopped.size();
    SelectTopics(plan, pair, totals.stopped);
    // A filter that passes nothing is a mistake, not a copy with nothing to do.
    if (!plan.filter.empty() && pair.topics.empty() && totals.stopped.size() == unreadable) {
      totals.unmatched.push_back(pair.from.spec.shown);
    }
  }
  // A job that runs already is not touched: its copies and records are on
  // their way, and a second run would copy them again.
  auto running = TakeRunJobs(pairs);
  if (!running.ok()) {
    log::Error("writestreamtobrokers " + running.error().text);
    closeconns(pairs);
    return running.error();
  }
  for (Pair& pair : pairs) {
    Prepare(plan, pair, totals.stopped);
    totals.partitions += static_cast<int64_t>(pair.jobs.size());
  }
  for (Pair& pair : pairs) {
    // Noted before the first send, so that the next run knows where to look
    // for copies this one may leave without records.
    WriteRunStart(pair, plan.partitionchangeperc > 0, totals.stopped);
    std::vector<CopyOutcome> outcomes(pair.jobs.size());
    // A partition's copy mostly waits on the clusters: many run at once.
    algoutils::ParallelFor(pair.jobs.size(), std::min<size_t>(pair.jobs.size(), kCopiesAtOnce),
                           [&](size_t i) { outcomes[i] = CopyPartition(plan, pair, pair.jobs[i]); });
    WriteRunEnd(pair, outcomes);
    for (const CopyOutcome& c : outcomes) {
      totals.copied += c.copied;
      totals.found += c.found;
      totals.failed += c.failed;
      if (c.stopped) totals.stopped.push_back(*c.stopped);
      if (c.lost) totals.lost.push_back(*c.lost);
    }
  }
  log::Info("startmainstreamwrite Processing channel - attempting to produce unique messages to "
            "cluster(s) - if any");
  closeconns(pairs);
  log::Info("startmainstreamwrite Copied " + std::to_string(totals.copied) + " messages (" +
            std::to_string(totals.found) + " of them found at the destination), " +
            std::to_string(totals.failed) + " recorded as exceptions");
  if (!totals.unmatched.empty()) {
    log::Error("startmainstreamwrite " + UnmatchedFilterAnswer(plan.filter, totals.unmatched));
  }
  if (!totals.stopped.empty()) {
    log::Error("startmainstreamwrite " + IncompleteRunAnswer(totals.stopped));
  }
  if (!totals.lost.empty()) log::Error("startmainstreamwrite " + LostMessagesAnswer(totals.lost));
  return totals;
}

}  // namespace zento::transport