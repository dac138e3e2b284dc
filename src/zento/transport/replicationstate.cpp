#include "zento/transport/replicationstate.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algoutils/clock.h"
#include "algoutils/fanout.h"
#include "algoutils/json.h"
#include "algoutils/numtext.h"
#include "algoutils/logline.h"
#include "kafkaconsumer/rangereader.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/handle.h"
#include "zento/transport/replicationparts.h"

namespace zento::transport {

void MergeOpen(OpenCopies& into, int32_t partition, const std::map<int32_t, int64_t>& from) {
  std::map<int32_t, int64_t>& to = into[partition];
  for (const auto& [q, offset] : from) {
    auto [at, added] = to.emplace(q, offset);
    if (!added) at->second = std::min(at->second, offset);
  }
}

std::string RunStateKey(const std::string& cluster, const std::string& topic) {
  return cluster + "/" + topic;
}

std::string RunStateRecord(const std::string& cluster, const std::string& brokerfrom,
                           const std::string& topic, const OpenCopies& open,
                           std::chrono::system_clock::time_point now) {
  algoutils::OJson partitions = algoutils::OJson::object();
  for (const auto& [p, starts] : open) {
    algoutils::OJson from = algoutils::OJson::object();
    for (const auto& [q, offset] : starts) from[std::to_string(q)] = offset;
    partitions[std::to_string(p)] = std::move(from);
  }
  algoutils::OJson record = {
      {"SourceClusterId", cluster},
      {"Brokerfrom", brokerfrom},
      {"Topic", topic},
      {"Unixtime", std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count()},
      {"Timestamp", ReplicationTimestamp(now)},
      {"OpenPartitions", std::move(partitions)}};
  return algoutils::DumpJson(record);
}

std::optional<OpenCopies> ReadRunState(std::string_view record) {
  auto parsed = algoutils::ParseJson(record);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  auto partitions = parsed->find("OpenPartitions");
  if (partitions == parsed->end() || !partitions->is_object()) return std::nullopt;
  auto number = [](const std::string& text) -> std::optional<int32_t> {
    auto n = algoutils::ReadInt(text);
    if (!n || *n < 0 || *n > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(*n);
  };
  OpenCopies open;
  for (auto p = partitions->begin(); p != partitions->end(); ++p) {
    const auto partition = number(p.key());
    if (!partition || !p->is_object()) return std::nullopt;
    std::map<int32_t, int64_t>& starts = open[*partition];
    for (auto q = p->begin(); q != p->end(); ++q) {
      const auto destination = number(q.key());
      if (!destination || !q->is_number_integer()) return std::nullopt;
      starts[*destination] = q->get<int64_t>();
    }
  }
  return open;
}

namespace {

namespace log = algoutils::log;
using kafkaproducer::KafkaHandle;

// Sends one run-state record (keyed by source cluster and topic) and waits
// for the destination's answer.
algoutils::Status SendRunState(Pair& pair, const std::string& topic, const OpenCopies& open) {
  const std::string record = RunStateRecord(pair.from.id, pair.from.spec.address, topic, open,
                                            algoutils::SystemClock().now());
  algoutils::SendOutcome sent = pair.to.logger->Send(
      {kReplicationRunsTopic, record, RunStateKey(pair.from.id, topic), std::nullopt, std::nullopt});
  if (sent.ok()) return {};
  return sent.error ? *sent.error
                    : algoutils::Error{kafkaproducer::KafkaErrc::kSendFailed, "no offset reported"};
}

}  // namespace

void ReadRunStates(Pair& pair) {
  Cluster& to = pair.to;
  RunStates& runs = pair.runs;
  auto cannot = [&](const std::string& what, const std::string& why) {
    runs.unusable = "cannot " + what + " topic " + kReplicationRunsTopic + ": " + why;
    log::Error("startmainstreamwrite Cannot " + what + " topic:" + kReplicationRunsTopic +
               " on broker:" + to.spec.shown + " - " + why +
               " - without it no copy to this destination can start");
  };
  auto admin = kafkaproducer::ClusterAdmin::Open({to.spec.address}, *to.config, kClusterWait);
  // Compacted: a topic's record is replaced by the next, and no age removes
  // the last one.
  algoutils::Status made =
      admin.ok() ? admin.value()->CreateTopic(
                       kReplicationRunsTopic, 1,
                       static_cast<int>(RecordTopicReplication(static_cast<int64_t>(to.brokers.size()))),
                       {{"cleanup.policy", "compact"}})
                 : admin.error();
  if (made.ok()) {
    // Made now: runs before may have left copies that nothing here names.
    log::Info("startmainstreamwrite Success creating topic:" + std::string(kReplicationRunsTopic) +
              " on broker:" + to.spec.shown);
    runs.complete = false;
    return;
  }
  if (made.error().code != kafkaproducer::KafkaErrc::kTopicExists) {
    return cannot("create", made.error().text);
  }
  auto marks = to.handle().Watermarks(kReplicationRunsTopic, 0, kOffsetWait);
  if (!marks.ok()) return cannot("read", marks.error().text);
  const auto [oldest, newest] = *marks;
  const std::string prefix = pair.from.id + "/";
  std::map<std::string, std::optional<OpenCopies>> topics;
  auto read = kafkaconsumer::ReadPartitionRange(
      to.handle(), kReplicationRunsTopic, 0, oldest, newest, "", kOffsetWait,
      [&](const kafkaconsumer::RangeMessage& m) {
        if (m.key && m.key->size() > prefix.size() && m.key->substr(0, prefix.size()) == prefix) {
          topics[std::string(m.key->substr(prefix.size()))] = ReadRunState(m.value);
        }
        return true;
      });
  if (!read.ok()) return cannot("read", read.error().text);
  runs.topics = std::move(topics);
  // Compaction keeps each topic's last record; records gone from the start
  // (retention, deletion) may have held an open copy.
  runs.complete = oldest == 0;
  if (!runs.complete) {
    log::Warn("startmainstreamwrite Topic:" + std::string(kReplicationRunsTopic) + " on broker:" +
              to.spec.shown + " starts at offset " + std::to_string(oldest) +
              ": records were removed, so every copy is looked for at the destination; keep its "
              "cleanup.policy compact");
  }
}

void ApplyRunStates(Pair& pair) {
  const RunStates& runs = pair.runs;
  for (PartitionJob& job : pair.jobs) {
    if (!job.unusable.empty()) continue;
    if (!runs.unusable.empty()) {
      job.unusable = runs.unusable;
      continue;
    }
    if (!runs.complete) {
      job.unsettled = true;
      continue;
    }
    auto state = runs.topics.find(job.topic->name);
    if (state == runs.topics.end()) continue;
    if (!state->second) {
      // A record that cannot be read says nothing of where to look.
      job.unsettled = true;
      continue;
    }
    auto open = state->second->find(job.partition);
    if (open == state->second->end()) continue;
    job.unsettled = true;
    job.open_from = open->second;
  }
}

namespace {

// Notes the start of a topic's copies: where the destination's partitions
// end now, merged into what earlier runs left open, sent as the topic's
// record. The reason when it cannot, else "" (and `open` is what was noted).
std::string NoteStart(Pair& pair, bool spread, const std::string& name,
                      const std::vector<PartitionJob*>& jobs, OpenCopies& open) {
  const SelectedTopic& topic = *jobs.front()->topic;
  auto earlier = pair.runs.topics.find(name);
  if (earlier != pair.runs.topics.end() && earlier->second) open = *earlier->second;
  // Where the destination partitions end now: this run's copies lie beyond.
  std::vector<KafkaHandle::PartitionKey> keys;
  if (spread) {
    for (int32_t q = 0; q < topic.dest_partitions; ++q) keys.emplace_back(name, q);
  } else {
    for (const PartitionJob* job : jobs) keys.emplace_back(name, job->partition);
  }
  auto ends = pair.to.handle().Watermarks(keys, kOffsetWait);
  if (!ends.ok() && ends.error().code == kafkaproducer::KafkaErrc::kUnknownTopic) {
    // A topic the destination lacks takes no copy (its sends fail); the
    // next run looks from where its records end, or from the oldest.
    ends = std::map<KafkaHandle::PartitionKey, std::pair<int64_t, int64_t>>();
  }
  if (!ends.ok()) return "cannot read the offsets of the destination topic: " + ends.error().text;
  for (const PartitionJob* job : jobs) {
    std::map<int32_t, int64_t> from;
    for (const auto& key : keys) {
      if (!spread && key.second != job->partition) continue;
      auto end = ends->find(key);
      if (end == ends->end()) continue;  // a partition the destination lacks takes no copy
      // Where this run's look-up began, when it began before: if this run
      // stops before it records what it found there, the next run looks
      // from there too.
      from[key.second] =
          job->unsettled ? std::min(end->second.second, job->LookupFrom(key.second)) : end->second.second;
    }
    MergeOpen(open, job->partition, from);
  }
  if (algoutils::Status sent = SendRunState(pair, name, open); !sent.ok()) {
    return "cannot note its start in topic " + std::string(kReplicationRunsTopic) + ": " + sent.error().text;
  }
  return "";
}

}  // namespace

void WriteRunStart(Pair& pair, bool spread, std::vector<StoppedCopy>& stopped) {
  std::map<std::string, std::vector<PartitionJob*>> by_topic;
  for (PartitionJob& job : pair.jobs) by_topic[job.topic->name].push_back(&job);
  // The topics are noted side by side: each waits for its offsets and for
  // its record's answer.
  std::vector<std::pair<const std::string*, const std::vector<PartitionJob*>*>> topics;
  for (const auto& [name, jobs] : by_topic) topics.emplace_back(&name, &jobs);
  std::vector<OpenCopies> opens(topics.size());
  std::vector<std::string> whys(topics.size());
  algoutils::ParallelFor(topics.size(), algoutils::DefaultFanoutWorkers(), [&](size_t i) {
    whys[i] = NoteStart(pair, spread, *topics[i].first, *topics[i].second, opens[i]);
  });
  std::map<std::string, std::string> refused;  // topic -> why
  for (size_t i = 0; i < topics.size(); ++i) {
    if (whys[i].empty()) {
      pair.noted[*topics[i].first] = std::move(opens[i]);
    } else {
      refused[*topics[i].first] = std::move(whys[i]);
    }
  }
  if (refused.empty()) return;
  std::vector<PartitionJob> kept;
  for (PartitionJob& job : pair.jobs) {
    auto why = refused.find(job.topic->name);
    if (why == refused.end()) {
      kept.push_back(std::move(job));
      continue;
    }
    log::Error("startmainstreamwrite Topic=" + job.topic->name + " partition=" +
               std::to_string(job.partition) + " on broker:" + pair.to.spec.shown +
               " is not copied - " + why->second);
    stopped.push_back({job.topic->name, job.partition, job.resume + 1,
                       job.topic->newest[static_cast<size_t>(job.partition)], why->second});
  }
  pair.jobs = std::move(kept);
}

void WriteRunEnd(Pair& pair, const std::vector<CopyOutcome>& outcomes) {
  // The partitions of each topic whose copies ended with every record written.
  std::map<std::string, std::vector<int32_t>> ended;
  for (size_t i = 0; i < pair.jobs.size() && i < outcomes.size(); ++i) {
    if (!outcomes[i].stopped) ended[pair.jobs[i].topic->name].push_back(pair.jobs[i].partition);
  }
  std::vector<std::pair<const std::string*, OpenCopies*>> topics;
  for (auto& [name, open] : pair.noted) topics.emplace_back(&name, &open);
  algoutils::ParallelFor(topics.size(), algoutils::DefaultFanoutWorkers(), [&](size_t i) {
    const std::string& name = *topics[i].first;
    OpenCopies& open = *topics[i].second;
    if (auto done = ended.find(name); done != ended.end()) {
      for (int32_t partition : done->second) open.erase(partition);
    }
    if (algoutils::Status sent = SendRunState(pair, name, open); !sent.ok()) {
      log::Warn("startmainstreamwrite Cannot note the end of the copies of topic=" + name +
                " in topic " + std::string(kReplicationRunsTopic) + " on broker:" +
                pair.to.spec.shown + " - " + sent.error().text +
                " - the next run looks for their copies at the destination");
    }
  });
  pair.noted.clear();
}

}  // namespace zento::transport
