#include "zento/transport/replicationstate.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algoutils/clock.h"
#include "algoutils/fanout.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "kafkaconsumer/rangereader.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/handle.h"
#include "zento/transport/replicationparts.h"

namespace zento::transport {

namespace {

std::optional<int32_t> PartitionNumber(std::string_view text) {
  auto n = algoutils::ReadInt(text);
  if (!n || *n < 0 || *n > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(*n);
}

}  // namespace

std::string PartitionRanges(const PartitionSet& partitions) {
  std::string out;
  for (auto it = partitions.begin(); it != partitions.end();) {
    const int32_t first = *it;
    int32_t last = first;
    for (++it; it != partitions.end() && *it == last + 1; ++it) last = *it;
    if (!out.empty()) out += ',';
    out += std::to_string(first);
    if (last != first) out += "-" + std::to_string(last);
  }
  return out;
}

std::optional<PartitionSet> ReadPartitionRanges(std::string_view text, int64_t below) {
  PartitionSet out;
  if (text.empty()) return out;
  // Checked whole before anything is expanded: ascending ranges apart from
  // each other below `below` expand to fewer than `below` partitions.
  std::vector<std::pair<int32_t, int32_t>> ranges;
  int64_t after = -1;  // the last partition of the range before
  size_t at = 0;
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view range = text.substr(at, comma - at);
    const size_t dash = range.find('-');
    const auto first = PartitionNumber(range.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : PartitionNumber(range.substr(dash + 1));
    if (!first || !last || *last < *first || *first <= after || *last >= below) return std::nullopt;
    ranges.emplace_back(*first, *last);
    after = *last;
    at = comma + 1;
  }
  for (const auto& [first, last] : ranges) {
    for (int64_t p = first; p <= last; ++p) out.insert(out.end(), static_cast<int32_t>(p));
  }
  return out;
}

void TopicRunState::Start(int32_t partition, const std::map<int32_t, int64_t>& ends) {
  noted.insert(partition);
  open.insert(partition);
  recorded.erase(partition);
  for (const auto& [q, offset] : ends) {
    auto [at, added] = from.emplace(q, offset);
    if (!added) at->second = std::min(at->second, offset);
  }
}

void TopicRunState::End(int32_t partition, int64_t last_recorded) {
  open.erase(partition);
  if (noted.count(partition) > 0) recorded[partition] = std::max<int64_t>(last_recorded, -1);
  if (open.empty()) from.clear();
}

std::string RunStateKey(const std::string& cluster, const std::string& topic) {
  return cluster + "/" + topic;
}

std::string RunStateRecord(const std::string& cluster, const std::string& brokerfrom,
                           const std::string& topic, const TopicRunState& state,
                           std::chrono::system_clock::time_point now) {
  auto record = [&](const TopicRunState& s) {
    algoutils::OJson from = algoutils::OJson::object();
    for (const auto& [q, offset] : s.from) from[std::to_string(q)] = offset;
    algoutils::OJson recorded = algoutils::OJson::object();
    for (const auto& [p, offset] : s.recorded) recorded[std::to_string(p)] = offset;
    algoutils::OJson r = {
        {"SourceClusterId", cluster},
        {"Brokerfrom", brokerfrom},
        {"Topic", topic},
        {"Unixtime", std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count()},
        {"Timestamp", ReplicationTimestamp(now)},
        {"Noted", PartitionRanges(s.noted)},
        {"Open", PartitionRanges(s.open)},
        {"From", std::move(from)},
        {"Recorded", std::move(recorded)}};
    if (!s.topic_id.empty()) r["SourceTopicId"] = s.topic_id;
    return algoutils::DumpJson(r);
  };
  std::string out = record(state);
  if (out.size() <= kRunStateMostBytes) return out;
  // Each step leaves out what makes the state vouch for more: without the
  // starts a look-up reads from the newest recorded copy, without the last
  // recorded offsets no closed copy is vouched for.
  TopicRunState fewer = state;
  fewer.from.clear();
  out = record(fewer);
  if (out.size() <= kRunStateMostBytes) return out;
  fewer.recorded.clear();
  out = record(fewer);
  if (out.size() <= kRunStateMostBytes) return out;
  TopicRunState none;
  none.topic_id = state.topic_id;
  return record(none);
}

std::optional<TopicRunState> ReadRunState(std::string_view record, const RunStateShape& shape) {
  // Unordered: the ordered form checks each key against all before it, a
  // cost that grows with the square of what anyone wrote in the record.
  auto parsed = algoutils::ParseJson<nlohmann::json>(record);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const auto& j = *parsed;
  // Destination partitions: with the count kept, as many as the source's.
  const int64_t destinations = std::max(shape.partitions, shape.dest_partitions);
  auto below = [](std::string_view key, int64_t count) -> std::optional<int32_t> {
    auto n = PartitionNumber(key);
    if (!n || *n >= count) return std::nullopt;
    return n;
  };
  // Offsets: -1 (none, the oldest) or more.
  auto offset = [](const auto& v) -> std::optional<int64_t> {
    if (!v.is_number_integer() || v.template get<int64_t>() < -1) return std::nullopt;
    return v.template get<int64_t>();
  };
  TopicRunState state;
  auto earlier = j.find("OpenPartitions");
  if (earlier != j.end()) {
    // An earlier version's: per open partition, its starts.
    if (!earlier->is_object() || static_cast<int64_t>(earlier->size()) > shape.partitions) {
      return std::nullopt;
    }
    for (auto p = earlier->begin(); p != earlier->end(); ++p) {
      const auto partition = below(p.key(), shape.partitions);
      if (!partition || !p->is_object() || static_cast<int64_t>(p->size()) > destinations) {
        return std::nullopt;
      }
      std::map<int32_t, int64_t> ends;
      for (auto q = p->begin(); q != p->end(); ++q) {
        const auto destination = below(q.key(), destinations);
        const auto at = offset(*q);
        if (!destination || !at) return std::nullopt;
        ends[*destination] = *at;
      }
      state.Start(*partition, ends);
    }
    state.noted.clear();
    return state;
  }
  auto text = [&](const char* key) -> const std::string* {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->template get_ptr<const std::string*>() : nullptr;
  };
  const std::string* cluster = text("SourceClusterId");
  const std::string* topic = text("Topic");
  auto unixtime = j.find("Unixtime");
  if (cluster == nullptr || *cluster != shape.cluster || topic == nullptr || *topic != shape.topic ||
      text("Brokerfrom") == nullptr || text("Timestamp") == nullptr || unixtime == j.end() ||
      !unixtime->is_number_integer()) {
    return std::nullopt;
  }
  auto ranges = [&](const char* key) -> std::optional<PartitionSet> {
    const std::string* t = text(key);
    if (t == nullptr) return std::nullopt;
    return ReadPartitionRanges(*t, shape.partitions);
  };
  auto noted = ranges("Noted");
  auto open = ranges("Open");
  auto from = j.find("From");
  if (!noted || !open || from == j.end() || !from->is_object() ||
      !std::includes(noted->begin(), noted->end(), open->begin(), open->end()) ||
      static_cast<int64_t>(from->size()) > destinations) {
    return std::nullopt;
  }
  state.noted = std::move(*noted);
  state.open = std::move(*open);
  for (auto q = from->begin(); q != from->end(); ++q) {
    const auto destination = below(q.key(), destinations);
    const auto at = offset(*q);
    if (!destination || !at) return std::nullopt;
    state.from[*destination] = *at;
  }
  // Topic ids are 22 characters of base64; absent when not known.
  if (auto id = j.find("SourceTopicId"); id != j.end()) {
    if (!id->is_string() || id->get_ref<const std::string&>().empty() ||
        id->get_ref<const std::string&>().size() > 64) {
      return std::nullopt;
    }
    state.topic_id = id->get<std::string>();
  }
  // Absent in the records of earlier versions: then no closed copy is
  // vouched for.
  if (auto recorded = j.find("Recorded"); recorded != j.end()) {
    if (!recorded->is_object() || static_cast<int64_t>(recorded->size()) > shape.partitions) {
      return std::nullopt;
    }
    for (auto p = recorded->begin(); p != recorded->end(); ++p) {
      const auto partition = below(p.key(), shape.partitions);
      const auto at = offset(*p);
      if (!partition || !at || state.noted.count(*partition) == 0 ||
          state.open.count(*partition) > 0) {
        return std::nullopt;
      }
      state.recorded[*partition] = *at;
    }
  }
  return state;
}

namespace {

namespace log = algoutils::log;
using kafkaproducer::KafkaHandle;

// Sends one run-state record (keyed by source cluster and topic) and waits
// for the destination's answer.
algoutils::Status SendRunState(Pair& pair, const std::string& topic, const TopicRunState& state) {
  const std::string record = RunStateRecord(pair.from.id, pair.from.spec.address, topic, state,
                                            algoutils::SystemClock().now());
  algoutils::SendOutcome sent = pair.to.logger->Send(
      {kReplicationRunsTopic, record, RunStateKey(pair.from.id, topic), std::nullopt, std::nullopt});
  if (sent.ok()) return {};
  return sent.error ? *sent.error
                    : algoutils::Error{kafkaproducer::KafkaErrc::kSendFailed, "no offset reported"};
}

// Reads backwards from `end` in stretches that grow fourfold, keeping the
// newest record of each key of `wanted` (which loses the keys found), until
// none is left or the oldest is reached.
algoutils::Status NewestOfKeys(KafkaHandle& client, int64_t oldest, int64_t end,
                               std::set<std::string>& wanted,
                               std::map<std::string, std::string>& newest, int64_t& read) {
  int64_t span = 64;
  while (end > oldest && !wanted.empty()) {
    const int64_t from = std::max(oldest, end - span);
    std::map<std::string, std::string> stretch;
    auto status = kafkaconsumer::ReadPartitionRange(
        client, kReplicationRunsTopic, 0, from, end, "", kOffsetWait,
        [&](const kafkaconsumer::RangeMessage& m) {
          ++read;
          if (m.key && wanted.count(std::string(*m.key)) > 0) {
            stretch[std::string(*m.key)] = std::string(m.value);
          }
          return true;
        });
    if (!status.ok()) return status;
    for (auto& [key, value] : stretch) {
      wanted.erase(key);
      newest[key] = std::move(value);
    }
    end = from;
    span = span > std::numeric_limits<int64_t>::max() / 4 ? span : span * 4;
  }
  return {};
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
  // the last one. Its segments roll every ten minutes, so that compaction
  // reaches the records of recent runs too, and cleans at a tenth of dirt:
  // what a run reads stays near one record per topic.
  algoutils::Status made =
      admin.ok() ? admin.value()->CreateTopic(
                       kReplicationRunsTopic, 1,
                       static_cast<int>(RecordTopicReplication(static_cast<int64_t>(to.brokers.size()))),
                       {{"cleanup.policy", "compact"},
                        {"segment.ms", "600000"},
                        {"min.cleanable.dirty.ratio", "0.1"}})
                 : admin.error();
  if (made.ok()) {
    log::Info("startmainstreamwrite Success creating topic:" + std::string(kReplicationRunsTopic) +
              " on broker:" + to.spec.shown);
    return;
  }
  if (made.error().code != kafkaproducer::KafkaErrc::kTopicExists) {
    return cannot("create", made.error().text);
  }
  auto marks = to.handle().Watermarks(kReplicationRunsTopic, 0, kOffsetWait);
  if (!marks.ok()) return cannot("read", marks.error().text);
  std::set<std::string> wanted;
  for (const SelectedTopic& t : pair.topics) wanted.insert(RunStateKey(pair.from.id, t.name));
  std::map<std::string, std::string> newest;
  algoutils::Status read =
      NewestOfKeys(to.handle(), marks->first, marks->second, wanted, newest, runs.read);
  if (!read.ok()) return cannot("read", read.error().text);
  for (const SelectedTopic& t : pair.topics) {
    auto value = newest.find(RunStateKey(pair.from.id, t.name));
    if (value == newest.end()) continue;
    auto state = ReadRunState(value->second, {pair.from.id, t.name, t.partitions, t.dest_partitions});
    if (!state) {
      log::Warn("startmainstreamwrite The record of topic=" + t.name + " in topic:" +
                kReplicationRunsTopic + " on broker:" + to.spec.shown +
                " does not fit the topic: its copies are looked for at the destination");
    }
    runs.topics[t.name] = std::move(state);
  }
  log::Info("startmainstreamwrite Read " + std::to_string(runs.read) + " records of topic:" +
            kReplicationRunsTopic + " on broker:" + to.spec.shown + " for " +
            std::to_string(pair.topics.size()) + " topics, " + std::to_string(wanted.size()) +
            " of them without a record");
}

void ApplyRunStates(Pair& pair) {
  const RunStates& runs = pair.runs;
  for (PartitionJob& job : pair.jobs) {
    if (!job.unusable.empty()) continue;
    if (!runs.unusable.empty()) {
      job.unusable = runs.unusable;
      continue;
    }
    auto state = runs.topics.find(job.topic->name);
    if (state == runs.topics.end() || !state->second) {
      // Nothing here vouches for the copy: runs whose notes are gone may
      // have left copies without records.
      job.unsettled = true;
      continue;
    }
    const TopicRunState& s = *state->second;
    if (!s.topic_id.empty() && !job.topic->id.empty() && s.topic_id != job.topic->id) {
      if (job.resume >= 0) {
        // Its log goes on from the topic before, whatever the new topic's
        // messages hold.
        job.anew = true;
        job.unusable = MadeAnewAnswer(pair, job, "its topic id is " + job.topic->id + ", the copy's was " +
                                                      s.topic_id);
      }
      // Without a log (deleted to copy the new topic from its start) the new
      // topic's copy starts afresh: no run of it has sent anything, since a
      // run notes the topic's id before its first send, and the copies at
      // the destination are the topic's before, whatever they hold.
      continue;
    }
    if (s.open.count(job.partition) > 0) {
      job.unsettled = true;
      job.open_from = s.from;
    } else if (s.noted.count(job.partition) == 0) {
      job.unsettled = true;
    } else if (auto r = s.recorded.find(job.partition); r == s.recorded.end() || r->second != job.resume) {
      // The log no longer ends where the last run left it (records lost,
      // expired, or written by another): the state's word alone closes
      // nothing.
      job.unsettled = true;
      if (r != s.recorded.end()) {
        log::Warn("startmainstreamwrite The log of topic=" + job.topic->name + " partition=" +
                  std::to_string(job.partition) + " on broker:" + pair.to.spec.shown +
                  " ends at source offset " + std::to_string(job.resume) + ", its last run at " +
                  std::to_string(r->second) + ": the copies are looked for at the destination");
      }
    }
  }
}

namespace {

// Notes the start of a topic's copies: where the destination's partitions
// end now, merged into what earlier runs noted, sent as the topic's record.
// The reason when it cannot, else "" (and `state` is what was noted).
std::string NoteStart(Pair& pair, bool spread, const std::string& name,
                      const std::vector<PartitionJob*>& jobs, TopicRunState& state) {
  const SelectedTopic& topic = *jobs.front()->topic;
  auto earlier = pair.runs.topics.find(name);
  // The state of a topic of another id is of the topic before this one.
  if (earlier != pair.runs.topics.end() && earlier->second &&
      (earlier->second->topic_id.empty() || topic.id.empty() || earlier->second->topic_id == topic.id)) {
    state = *earlier->second;
  }
  if (!topic.id.empty()) state.topic_id = topic.id;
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
    state.Start(job->partition, from);
  }
  if (algoutils::Status sent = SendRunState(pair, name, state); !sent.ok()) {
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
  std::vector<TopicRunState> states(topics.size());
  std::vector<std::string> whys(topics.size());
  algoutils::ParallelFor(topics.size(), algoutils::DefaultFanoutWorkers(), [&](size_t i) {
    whys[i] = NoteStart(pair, spread, *topics[i].first, *topics[i].second, states[i]);
  });
  std::map<std::string, std::string> refused;  // topic -> why
  for (size_t i = 0; i < topics.size(); ++i) {
    if (whys[i].empty()) {
      pair.noted[*topics[i].first] = std::move(states[i]);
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
  std::map<std::string, std::vector<std::pair<int32_t, int64_t>>> ended;
  for (size_t i = 0; i < pair.jobs.size() && i < outcomes.size(); ++i) {
    if (outcomes[i].complete) {
      ended[pair.jobs[i].topic->name].emplace_back(pair.jobs[i].partition, outcomes[i].recorded);
    }
  }
  std::vector<std::pair<const std::string*, TopicRunState*>> topics;
  for (auto& [name, state] : pair.noted) topics.emplace_back(&name, &state);
  algoutils::ParallelFor(topics.size(), algoutils::DefaultFanoutWorkers(), [&](size_t i) {
    const std::string& name = *topics[i].first;
    TopicRunState& state = *topics[i].second;
    if (auto done = ended.find(name); done != ended.end()) {
      for (const auto& [partition, recorded] : done->second) state.End(partition, recorded);
    }
    if (algoutils::Status sent = SendRunState(pair, name, state); !sent.ok()) {
      log::Warn("startmainstreamwrite Cannot note the end of the copies of topic=" + name +
                " in topic " + std::string(kReplicationRunsTopic) + " on broker:" +
                pair.to.spec.shown + " - " + sent.error().text +
                " - the next run looks for their copies at the destination");
    }
  });
  pair.noted.clear();
}

}  // namespace zento::transport
