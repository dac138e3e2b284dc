#include "streamreader/reader.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string_view>

#include "algoutils/excerpt.h"
#include "algoutils/executor.h"
#include "algoutils/fanout.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/handle.h"
#include "mainemail/logmail.h"
#include "streamreader/envelope.h"
#include "streamreader/fanout.h"

namespace streamreader {

namespace log = algoutils::log;

namespace {

constexpr std::chrono::seconds kMetadataTimeout{10};

// One topic or sub-stream task of consumetopicstream.
struct StreamTask {
  std::string name;    // the topic, or the sub-stream's filter
  std::string topic;   // the topic read
  int numpartitions = 0;
  std::optional<ReadOption> option;
  bool substream = false;
};

// Partition counts of the topics as the cluster's metadata lists them: a few
// topics asked about one by one, many in the listing of all.
std::map<std::string, int> PartitionCounts(kafkaproducer::KafkaHandle& client, const std::vector<std::string>& topics) {
  constexpr size_t kAskedOneByOne = 8;
  auto counts = topics.size() <= kAskedOneByOne ? client.PartitionCounts(topics, kMetadataTimeout)
                                                : client.PartitionCounts(kMetadataTimeout);
  return counts.ok() ? std::move(counts.value()) : std::map<std::string, int>{};
}

void ReportUnreachableCluster() {
  std::string line =
      algoutils::ReportError("consumetopicstream Cannot connect to Kafka cluster administrator");
  if (algoutils::settings().LOGSTREAMTOPIC.empty()) return;
  std::string record = algoutils::BuildLogRecord(line);
  algoutils::RunInBackground([record] { (void)mainemail::sendlogemail(record); });
}

}  // namespace

namespace {

// What a read hands over of each partition inside its task (see
// consumetopicstreamparts), and where it notes the order of the parts.
// `unjoined` (when given) takes the partitions' records as they are, in
// partition order, instead of one joined copy.
// `client` (when given) is the client to read with, opened ahead.
struct PartHook {
  std::function<void(size_t part, const std::string& records)> take;
  std::vector<size_t>* order = nullptr;
  std::vector<std::string>* unjoined = nullptr;
  ReadClient client;
};

// The oldest and newest offsets of the read's partitions, asked for all at
// once; empty when the cluster did not answer (each partition then asks
// for its own, and reports what it gets).
std::map<int32_t, PartitionMarks> AllMarks(kafkaproducer::KafkaHandle& client, const std::string& topic,
                                           const std::vector<int32_t>& partitions) {
  std::vector<kafkaproducer::KafkaHandle::PartitionKey> keys;
  for (int32_t p : partitions) keys.emplace_back(topic, p);
  auto marks = client.Watermarks(keys, kMetadataTimeout);
  std::map<int32_t, PartitionMarks> out;
  if (!marks.ok()) return out;
  for (const auto& [key, offsets] : marks.value()) out[key.second] = offsets;
  return out;
}

ChannelsResult ReadChannels(const ChannelRequest& r, int mpartition, WindowPlan* plan, const PartHook& hook);

}  // namespace

ChannelsResult consumelinuxchannels(const ChannelRequest& r, int mpartition, WindowPlan* plan) {
  return ReadChannels(r, mpartition, plan, PartHook{});
}

namespace {

ChannelsResult ReadChannels(const ChannelRequest& r, int mpartition, WindowPlan* plan, const PartHook& hook) {
  log::InfoAlways("consumelinuxchannels");
  ChannelsResult out;
  if (r.numpartitions < 1) {
    algoutils::ReportError("consumelinuxchannels No partitions found for topic=" + r.topic);
    out.count = -1;
    out.lastoffset = -1;
    return out;
  }
  if (log::VerboseEnabled()) {
    log::Verbose("consumelinuxchannels Opening channels for Topic=" + r.topic +
                 (r.filter.empty() ? "" : ", Filter=" + algoutils::Excerpt(r.filter)) +
                 ", Consumerid=" + algoutils::Excerpt(r.consumerid));
  }
  std::vector<int32_t> partitions;
  if (mpartition == -1) {
    for (int p = 0; p < r.numpartitions; ++p) partitions.push_back(p);
  } else {
    partitions.push_back(mpartition);
  }
  // One client for the partitions of this read: they are all different.
  ReadClient shared = hook.client;
  if (!shared) {
    auto client = OpenReadClient(r.kafkacluster, r.enabletls);
    if (client.ok()) {
      shared = client.value();
    } else {
      log::Error("consumelinuxchannels Cannot open a client on " + r.kafkacluster + ": " +
                 client.error().text);
    }
  }
  WindowPlan own;
  WindowPlan& windows = plan != nullptr ? *plan : own;
  std::map<int32_t, PartitionMarks> marks;
  if (shared) marks = AllMarks(*shared, r.topic, partitions);

  std::vector<PartitionRead> reads(partitions.size());
  RunTasks(partitions.size(), kMaxPartitionTasks, [&](size_t i) {
    reads[i] = getconsumelinuxchanneldata(r, partitions[i], shared, windows, &marks);
    if (hook.take && !reads[i].records.empty()) hook.take(i, reads[i].records);
  });
  if (plan == nullptr) own.Commit();

  size_t total = 0;
  for (const auto& read : reads) total += read.records.size();
  if (hook.unjoined == nullptr) out.records.reserve(total);
  // Partition order, whichever read finished first.
  for (size_t i = 0; i < reads.size(); ++i) {
    if (hook.order != nullptr && !reads[i].records.empty()) hook.order->push_back(i);
    if (hook.unjoined != nullptr) {
      if (!reads[i].records.empty()) hook.unjoined->push_back(std::move(reads[i].records));
    } else {
      out.records += reads[i].records;
      std::string().swap(reads[i].records);  // a window's records are held once
    }
    out.partitionoffsets += reads[i].partitionoffsets;
  }
  if (!out.partitionoffsets.empty()) {
    log::Info("consumelinuxchannels Successfully processed these partitions and offsets:" +
              out.partitionoffsets + " in Topic=" + r.topic);
  }
  out.numpartitions = r.numpartitions;
  return out;
}

// The results of the topic or sub-stream tasks of a read with their task
// indexes, in the order the envelope lists them. `done` (may be empty) sees
// each gathered result inside its task first. `unreachable` (when given) is
// set when the cluster did not answer. `take` (may be empty) sees each
// partition's records inside the partition task, and `parts` (when given)
// gets per task the partitions in the order their records are listed.
// Streams come in task order and records in partition, then offset order,
// so that an unchanged window gives the same envelope on every call. With
// `joined` false the records stay in their partitions' parts (the envelope
// copies them once), else they are joined into each result's jsonb.
using StreamDone = std::function<void(size_t, PartedStream&)>;
using PartTake = std::function<void(size_t, size_t, const std::string&)>;
std::vector<std::pair<size_t, PartedStream>> ReadStreamTasks(const StreamReadRequest& req, const StreamDone& done,
                                                             bool joined, bool* unreachable = nullptr,
                                                             const PartTake& take = nullptr,
                                                             std::vector<std::vector<size_t>>* parts = nullptr) {
  log::Info("consumetopicstream Topicid=" + std::to_string(req.topicid));
  if (req.enabletls == 1) log::Info("consumetopicstream SSL/TLS enabled");
  const bool substreams = req.topicid != -999;

  std::vector<std::string> topics;
  for (const auto& t : req.mpval) topics.emplace_back(algoutils::TrimBlanks(t));
  // Every topic or sub-stream read gets a client of its own. They are opened
  // all at once, while one more asks the cluster about the topics.
  const size_t reads = substreams && !req.streamstojoin.empty() ? req.streamstojoin.size() : topics.size();
  std::vector<ReadClient> clients(std::min(reads, kMaxStreamTasks));
  std::vector<kafkaproducer::TopicDescription> described;
  {
    algoutils::TaskGroup ahead(algoutils::FanoutExecutor());
    for (size_t i = 0; i < clients.size(); ++i) {
      ahead.Run([&clients, &req, i] {
        auto opened = OpenReadClient(req.kafkacluster, req.enabletls);
        if (opened.ok()) clients[i] = std::move(opened).value();
      });
    }
    auto asking = LeaseReadClient(req.kafkacluster, req.enabletls);
    if (!asking.ok()) {
      ReportUnreachableCluster();
      if (unreachable != nullptr) *unreachable = true;
      return {};
    }
    if (!topics.empty()) {
      kafkaproducer::NumPartitions n = kafkaproducer::getnumpartitions(topics, *asking.value());
      // A client kept from an earlier read finds out here that the cluster
      // does not answer.
      if (n.error) {
        ReportUnreachableCluster();
        if (unreachable != nullptr) *unreachable = true;
        return {};
      }
      described = std::move(n.descriptions);
    }
  }

  std::vector<std::string> streams = req.streamstojoin;
  if (streams.empty()) {
    for (const auto& d : described) streams.push_back(d.name);
  }

  std::vector<StreamTask> tasks;
  if (!substreams) {
    for (const auto& d : described) {
      StreamTask t;
      t.name = t.topic = std::string(algoutils::TrimBlanks(d.name));
      t.numpartitions = d.partitions;
      t.option = TopicReadOption(req.FROMPREDICTIONOPT);
      tasks.push_back(std::move(t));
    }
  } else if (!described.empty()) {
    // Every sub-stream lives in the first topic: its partitions are read.
    for (const auto& stream : streams) {
      StreamTask t;
      t.name = SubStreamFilter(req.topicid, stream);
      t.topic = described.front().name;
      t.numpartitions = described.front().partitions;
      t.option = SubStreamReadOption(req.FROMPREDICTIONOPT);
      t.substream = true;
      tasks.push_back(std::move(t));
    }
  }

  WindowPlan plan;
  if (parts != nullptr) parts->assign(tasks.size(), {});
  std::vector<std::optional<PartedStream>> results(tasks.size());
  RunTasks(tasks.size(), kMaxStreamTasks, [&](size_t i) {
    const StreamTask& t = tasks[i];
    PartedStream s{sname{t.name, 0, "", -1}, {}};
    if (t.option) {
      ChannelRequest r;
      r.numpartitions = t.numpartitions;
      r.enabletls = req.enabletls;
      r.maxrows = req.maxrows;
      r.offset = req.offset;
      r.formattype = t.option->formattype;
      r.kafkacluster = req.kafkacluster;
      r.topic = t.topic;
      r.consumerid = t.option->consumerid;
      r.filter = t.substream ? t.name : "";
      r.comingfrom = t.option->comingfrom;
      r.topicid = req.topicid;
      PartHook hook;
      if (take) hook.take = [&take, i](size_t part, const std::string& records) { take(i, part, records); };
      hook.order = parts != nullptr ? &(*parts)[i] : nullptr;
      hook.unjoined = joined ? nullptr : &s.parts;
      if (i < clients.size()) hook.client = std::move(clients[i]);
      ChannelsResult got = ReadChannels(r, -1, &plan, hook);
      s.result.jsonb = std::move(got.records);
      s.result.lastoffset = got.lastoffset;
      s.result.numpartitions = got.numpartitions;
    }
    const bool matched = joined ? SubStreamMatched(t.name, s.result.jsonb) : SubStreamMatched(t.name, s.parts);
    if (!t.substream || matched) {
      if (done) done(i, s);
      results[i] = std::move(s);
    }
  });
  plan.Commit();

  // Task order: the topics, or sub-streams, as the request lists them.
  std::vector<std::pair<size_t, PartedStream>> gathered;
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i]) gathered.emplace_back(i, std::move(*results[i]));
  }
  return gathered;
}

// The streams with their records joined, for callers that take them apart.
std::vector<sname> ReadStreams(const StreamReadRequest& req, bool* unreachable = nullptr) {
  std::vector<sname> gathered;
  for (auto& [task, s] : ReadStreamTasks(req, nullptr, true, unreachable)) gathered.push_back(std::move(s.result));
  return gathered;
}

// The streams with their records still in parts, for the envelope.
std::vector<PartedStream> ReadParted(const StreamReadRequest& req, bool* unreachable = nullptr) {
  std::vector<PartedStream> gathered;
  for (auto& [task, s] : ReadStreamTasks(req, nullptr, false, unreachable)) gathered.push_back(std::move(s));
  return gathered;
}

void LogRetrieved(const StreamReadRequest& req, std::string_view envelope) {
  log::Verbose("consumetopicstream Retrieved Topicid=" + std::to_string(req.topicid) +
               " JSON=" + algoutils::Excerpt(envelope));
}

}  // namespace

StreamReadResult consumetopicstream(const StreamReadRequest& req) {
  StreamReadResult out;
  std::vector<PartedStream> gathered = ReadParted(req, &out.unreachable);
  if (!gathered.empty()) out.numpartitions = gathered.back().result.numpartitions;
  out.envelope = BuildStreamEnvelope(std::move(gathered));
  if (log::VerboseEnabled()) LogRetrieved(req, out.envelope);
  return out;
}

std::vector<std::string> consumetopicstreamelements(const StreamReadRequest& req) {
  std::vector<std::string> elements = BuildStreamElements(ReadParted(req));
  if (log::VerboseEnabled()) LogRetrieved(req, algoutils::JoinText(elements, ','));
  return elements;
}

std::vector<size_t> consumetopicstreameach(const StreamReadRequest& req,
                                           const std::function<void(size_t, std::string)>& take,
                                           bool* unreachable) {
  const bool verbose = log::VerboseEnabled();
  std::mutex mutex;
  std::map<size_t, std::string> shown;  // the handed objects, for the verbose line
  auto done = [&](size_t task, PartedStream& result) {
    std::vector<PartedStream> one;
    one.push_back(std::move(result));
    std::string element = std::move(BuildStreamElements(std::move(one)).front());
    if (verbose) {
      std::lock_guard<std::mutex> lock(mutex);
      shown[task] = element;
    }
    take(task, std::move(element));
  };
  std::vector<size_t> order;
  std::vector<std::string> elements;
  for (auto& [task, result] : ReadStreamTasks(req, done, false, unreachable)) {
    order.push_back(task);
    if (verbose) elements.push_back(std::move(shown[task]));
  }
  if (verbose) LogRetrieved(req, algoutils::JoinText(elements, ','));
  return order;
}

std::vector<sname> consumetopicstreamresults(const StreamReadRequest& req, bool* unreachable) {
  std::vector<sname> gathered = ReadStreams(req, unreachable);
  if (log::VerboseEnabled()) LogRetrieved(req, BuildStreamEnvelope(gathered));
  return gathered;
}

std::vector<StreamParts> consumetopicstreamparts(const StreamReadRequest& req, const PartTake& take,
                                                bool* unreachable) {
  std::vector<std::vector<size_t>> parts;
  std::vector<StreamParts> out;
  for (auto& [task, s] : ReadStreamTasks(req, nullptr, true, unreachable, take, &parts)) {
    out.push_back(StreamParts{std::move(s.result), task, std::move(parts[task])});
  }
  if (log::VerboseEnabled()) {
    std::vector<sname> shown;
    for (const auto& s : out) shown.push_back(s.result);
    LogRetrieved(req, BuildStreamEnvelope(std::move(shown)));
  }
  return out;
}

int64_t getlastoffsetadd(const std::string& kafkacluster, const std::vector<std::string>& topics,
                         int enabletls) {
  auto client = OpenReadClient(kafkacluster, enabletls);
  if (!client.ok()) return 0;
  kafkaproducer::KafkaHandle& handle = *client.value();
  const std::map<std::string, int> counts = PartitionCounts(handle, topics);
  std::vector<kafkaproducer::KafkaHandle::PartitionKey> partitions;
  for (const auto& topic : topics) {
    auto it = counts.find(topic);
    if (it == counts.end()) continue;
    for (int p = 0; p < it->second; ++p) partitions.emplace_back(topic, p);
  }
  auto marks = handle.Watermarks(partitions, kMetadataTimeout);
  if (!marks.ok()) return 0;
  int64_t sum = 0;
  for (const auto& [partition, offsets] : marks.value()) sum += offsets.second;
  return sum;
}

}  // namespace streamreader
