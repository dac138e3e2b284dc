#include "streamreader/reader.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "algoutils/excerpt.h"
#include "algoutils/executor.h"
#include "algoutils/fanout.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "kafkaconsumer/consumer.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/kafkaerror.h"
#include "mainemail/logmail.h"
#include "streamreader/envelope.h"
#include "streamreader/envelopeorder.h"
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

// A topic (or sub-stream) read of a read of at most this many gives its odd
// partitions a second client: each client's broker thread takes apart all
// that it fetches, and one thread was what a read of a topic's partitions
// waited on (the reads go in envelope order, so those read at once are mostly
// one topic's). More reads keep to one client each, within the client cache.
constexpr size_t kSplitReadsAtMost = 4;

// What the partition reads of one topic (or sub-stream) read share.
struct Channels {
  std::vector<int32_t> partitions;
  ReadClient client;
  std::map<int32_t, PartitionMarks> marks;
  std::string refused;  // the budget's text when no client could be had for it
};

// Begins the read of `r`'s partitions (all of them with mpartition -1):
// one client for them, as they are all different (`client`, when given, is
// one opened ahead), and their offsets. No partitions when the topic has none.
Channels OpenChannels(const ChannelRequest& r, int mpartition, ReadClient client) {
  log::InfoAlways("consumelinuxchannels");
  Channels out;
  if (r.numpartitions < 1) {
    algoutils::ReportError("consumelinuxchannels No partitions found for topic=" + r.topic);
    return out;
  }
  if (log::VerboseEnabled()) {
    log::Verbose("consumelinuxchannels Opening channels for Topic=" + r.topic +
                 (r.filter.empty() ? "" : ", Filter=" + algoutils::Excerpt(r.filter)) +
                 ", Consumerid=" + algoutils::Excerpt(r.consumerid));
  }
  if (mpartition == -1) {
    for (int p = 0; p < r.numpartitions; ++p) out.partitions.push_back(p);
  } else {
    out.partitions.push_back(mpartition);
  }
  out.client = std::move(client);
  if (!out.client) {
    auto opened = OpenReadClient(r.kafkacluster, r.enabletls);
    if (opened.ok()) {
      out.client = opened.value();
    } else {
      log::Error("consumelinuxchannels Cannot open a client on " + algoutils::Excerpt(r.kafkacluster) + ": " +
                 opened.error().text);
      if (opened.error().code == kafkaproducer::KafkaErrc::kOverBudget) out.refused = opened.error().text;
    }
  }
  if (out.client) out.marks = AllMarks(*out.client, r.topic, out.partitions);
  return out;
}

void LogProcessed(const ChannelRequest& r, const std::string& partitionoffsets) {
  if (partitionoffsets.empty()) return;
  log::Info("consumelinuxchannels Successfully processed these partitions and offsets:" + partitionoffsets +
            " in Topic=" + r.topic);
}

}  // namespace

ChannelsResult consumelinuxchannels(const ChannelRequest& r, int mpartition, WindowPlan* plan) {
  ChannelsResult out;
  Channels channels = OpenChannels(r, mpartition, nullptr);
  if (r.numpartitions < 1) {
    out.count = -1;
    out.lastoffset = -1;
    return out;
  }
  if (!channels.refused.empty()) {
    out.refused = std::move(channels.refused);
    return out;
  }
  WindowPlan own;
  WindowPlan& windows = plan != nullptr ? *plan : own;
  std::vector<PartitionRead> reads(channels.partitions.size());
  RunTasks(reads.size(), kMaxPartitionTasks, [&](size_t i) {
    reads[i] = getconsumelinuxchanneldata(r, channels.partitions[i], channels.client, windows, &channels.marks);
  });
  if (plan == nullptr) own.Commit();

  size_t total = 0;
  for (const auto& read : reads) total += read.records.size();
  out.records.reserve(total);
  // Partition order, whichever read finished first.
  for (auto& read : reads) {
    out.records += read.records;
    std::string().swap(read.records);  // a window's records are held once
    out.partitionoffsets += read.partitionoffsets;
  }
  LogProcessed(r, out.partitionoffsets);
  out.numpartitions = r.numpartitions;
  return out;
}

namespace {

// What a read does with each topic or sub-stream it reads (see
// ReadStreamTasks).
using StreamDone = std::function<void(size_t, PartedStream&)>;
using PartTake = std::function<void(size_t, size_t, const std::string&)>;
struct StreamUse {
  // Sees each gathered result inside the task that ends it.
  StreamDone done;
  // Records joined into each result's jsonb, else left in their partitions'
  // parts (the envelope copies them once).
  bool joined = true;
  // Sees each partition's records inside its partition task.
  PartTake take;
  // Gets per task the partitions in the order their records are listed.
  std::vector<std::vector<size_t>>* parts = nullptr;
  // When set, the records go into the envelope, written in order as they
  // come, instead of into results, with `ahead` parts read or held at once.
  const EnvelopeOrder::Take* write = nullptr;
  EnvelopeOrder::Ahead ahead;
  int* numpartitions = nullptr;  // the envelope's, when written
  std::string* failure = nullptr;  // why nothing could be read, when asked
  std::string* refused = nullptr;  // why the envelope written stopped short
};

// The results of the topic or sub-stream tasks of a read with their task
// indexes, in the order the envelope lists them (none when `use.write`
// takes the envelope). `unreachable` (when given) is set when the cluster
// did not answer. Streams come in task order and records in partition, then
// offset order, so that an unchanged window gives the same envelope on every
// call. The partitions of every task are read side by side, as one list.
std::vector<std::pair<size_t, PartedStream>> ReadStreamTasks(const StreamReadRequest& req, const StreamUse& use,
                                                             bool* unreachable = nullptr) {
  log::Info("consumetopicstream Topicid=" + std::to_string(req.topicid));
  if (req.enabletls == 1) log::Info("consumetopicstream SSL/TLS enabled");
  const bool substreams = req.topicid != -999;

  // A topic or sub-stream named twice is read once: a repeat would only
  // read the same records again, with a client of its own.
  std::vector<std::string> topics;
  std::unordered_set<std::string> seen;
  for (const auto& t : req.mpval) {
    std::string topic(algoutils::TrimBlanks(t));
    if (seen.insert(topic).second) topics.push_back(std::move(topic));
  }
  std::vector<std::string> named_streams;
  seen.clear();
  for (const auto& stream : req.streamstojoin) {
    if (seen.insert(SubStreamFilter(req.topicid, stream)).second) named_streams.push_back(stream);
  }
  // Every topic or sub-stream read gets a client of its own, held until its
  // last partition is read, and a read holds a bounded number at once
  // (ClientSlots): the first are opened all at once, while one more asks the
  // cluster about the topics.
  const size_t reads = substreams && !named_streams.empty() ? named_streams.size() : topics.size();
  const size_t at_once = ReadClientsAtOnce(req.kafkacluster);
  ClientSlots slots(at_once, reads);
  std::vector<ReadClient> clients(std::min(reads, at_once));
  for (size_t i = 0; i < clients.size(); ++i) slots.Take(i);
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
      // A spent client budget is no news of the cluster: its text says why.
      const bool over_budget = asking.error().code == kafkaproducer::KafkaErrc::kOverBudget;
      if (!over_budget) ReportUnreachableCluster();
      if (unreachable != nullptr) *unreachable = true;
      if (use.failure != nullptr) *use.failure = over_budget ? asking.error().text : std::string(kUnreachableFailure);
      return {};
    }
    if (!topics.empty()) {
      kafkaproducer::NumPartitions n = kafkaproducer::getnumpartitions(topics, *asking.value());
      // A client kept from an earlier read finds out here that the cluster
      // does not answer.
      if (n.error) {
        ReportUnreachableCluster();
        if (unreachable != nullptr) *unreachable = true;
        if (use.failure != nullptr) *use.failure = kUnreachableFailure;
        return {};
      }
      described = std::move(n.descriptions);
    }
  }

  std::vector<std::string> streams = named_streams;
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

  // Each task's partition reads; the parts of all tasks in envelope order.
  struct TaskRead {
    ChannelRequest request;
    std::once_flag opened;
    Channels channels;
    std::vector<PartitionRead> got;
    std::atomic<size_t> left{0};
    // The odd partitions' client, when the read splits (see kSplitReadsAtMost).
    std::once_flag second_opened;
    ReadClient second;
    size_t slots = 0;  // of the read's ClientSlots
  };
  std::vector<TaskRead> taskreads(tasks.size());
  for (size_t i = 0; i < std::min(clients.size(), taskreads.size()); ++i) taskreads[i].slots = 1;
  // Slots taken for reads the description did not give.
  for (size_t i = taskreads.size(); i < clients.size(); ++i) slots.Give(1);
  std::vector<std::pair<size_t, size_t>> items;  // (task, partition)
  std::vector<EnvelopeOrder::Stream> order_streams;
  for (size_t i = 0; i < tasks.size(); ++i) {
    const StreamTask& t = tasks[i];
    TaskRead& tr = taskreads[i];
    EnvelopeOrder::Stream os{t.name, 0, -1, 0, t.substream};
    if (t.option) {
      ChannelRequest& r = tr.request;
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
      const size_t n = t.numpartitions < 1 ? 0 : static_cast<size_t>(t.numpartitions);
      for (size_t p = 0; p < n; ++p) items.emplace_back(i, p);
      tr.got.resize(n);
      tr.left = n;
      os.parts = n;
      os.lastoffset = n == 0 ? -1 : 0;
      os.numpartitions = n == 0 ? -1 : t.numpartitions;
    }
    order_streams.push_back(std::move(os));
  }
  std::optional<EnvelopeOrder> order;
  if (use.write != nullptr) order.emplace(std::move(order_streams), use.ahead, *use.write);

  WindowPlan plan;
  std::atomic<size_t> partitions_read{0};
  if (use.parts != nullptr) use.parts->assign(tasks.size(), {});
  std::vector<std::optional<PartedStream>> results(tasks.size());
  // A task ends with its last partition read, inside that read's task: its
  // clients go back at once, for the reads after it.
  auto finish = [&](size_t i) {
    const StreamTask& t = tasks[i];
    TaskRead& tr = taskreads[i];
    tr.channels.client.reset();
    tr.second.reset();
    if (i < clients.size()) clients[i].reset();
    slots.Give(std::exchange(tr.slots, 0));
    PartedStream s{sname{t.name, 0, "", -1}, {}};
    if (t.option) {
      std::string offsets;
      size_t total = 0;
      for (const PartitionRead& got : tr.got) {
        offsets += got.partitionoffsets;
        total += got.records.size();
      }
      if (t.numpartitions < 1) {
        s.result.lastoffset = -1;
      } else {
        s.result.numpartitions = t.numpartitions;
        LogProcessed(tr.request, offsets);
      }
      if (order) return;
      if (use.joined) s.result.jsonb.reserve(total);
      for (size_t p = 0; p < tr.got.size(); ++p) {
        std::string& records = tr.got[p].records;
        if (records.empty()) continue;
        if (use.parts != nullptr) (*use.parts)[i].push_back(p);
        if (use.joined) {
          s.result.jsonb += records;
          std::string().swap(records);  // a window's records are held once
        } else {
          s.parts.push_back(std::move(records));
        }
      }
    }
    if (order) return;
    const bool matched = use.joined ? SubStreamMatched(t.name, s.result.jsonb) : SubStreamMatched(t.name, s.parts);
    if (!t.substream || matched) {
      if (use.done) use.done(i, s);
      results[i] = std::move(s);
    }
  };
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (!tasks[i].option || taskreads[i].left > 0) continue;
    (void)OpenChannels(taskreads[i].request, -1, nullptr);  // reports a topic without partitions
    slots.Pass(i);
    finish(i);
  }
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (tasks[i].option) continue;
    slots.Pass(i);
    finish(i);
  }

  auto read_part = [&](size_t k) {
    // Plain copies, not a structured binding: the lambda below uses the
    // task index, and clang 14 cannot capture a binding.
    const size_t i = items[k].first;
    const auto p = items[k].second;
    if (order) order->WaitTurn(k);
    TaskRead& tr = taskreads[i];
    std::call_once(tr.opened, [&] {
      try {
        if (i >= clients.size()) {
          slots.Take(i);
          tr.slots = 1;
        }
        tr.channels = OpenChannels(tr.request, -1, i < clients.size() ? std::move(clients[i]) : nullptr);
      } catch (const std::exception&) {
        // No client: its partitions give nothing.
      }
    });
    ReadClient client = tr.channels.client;
    if (client && p % 2 == 1 && tasks.size() <= kSplitReadsAtMost) {
      // Caught inside, as for the first client: a throw out of call_once
      // would leave the flag unset while another read may be opening it, and
      // reading `second` here then would race with that.
      std::call_once(tr.second_opened, [&] {
        try {
          if (!slots.TryTakeMore()) return;
          ++tr.slots;
          auto opened = OpenReadClient(req.kafkacluster, req.enabletls);
          if (opened.ok()) tr.second = std::move(opened).value();
        } catch (const std::exception&) {
          // Not opened: as below.
        }
      });
      // Without one, the first client reads them too.
      if (tr.second) client = tr.second;
    }
    PartitionRead got;
    try {
      // Written out as it goes, the records go to the envelope as they are
      // read: at once when the part is due, else held until it is.
      RecordHandover handover;
      KeptReport kept;
      if (order) {
        handover = [&order, k](std::string& records, int64_t messages) {
          return order->Add(k, std::move(records), messages);
        };
        kept = [&order, k](const kafkaconsumer::KeptRecords& now) {
          return order->Keep(k, {now.held, now.text, now.records, now.most, now.ended});
        };
      }
      got = getconsumelinuxchanneldata(tr.request, static_cast<int32_t>(p), client, plan,
                                         &tr.channels.marks, handover, kept);
      if (!got.failed) ++partitions_read;
      if (use.take && !got.records.empty()) use.take(i, p, got.records);
    } catch (const std::exception&) {
      // The partition gives what it read before it failed, or nothing; its
      // turn in the envelope still comes.
    }
    client.reset();  // the task's clients go back with its last partition
    if (order) {
      tr.got[p].partitionoffsets = std::move(got.partitionoffsets);
      order->Put(k, std::move(got.records));
    } else {
      tr.got[p] = std::move(got);
    }
    if (tr.left.fetch_sub(1) == 1) finish(i);
  };
  RunTasks(items.size(), order ? std::min(use.ahead.most, kMaxPartitionTasks) : kMaxPartitionTasks, read_part);
  plan.Commit();
  if (use.failure != nullptr) {
    // A read option outside the tables reads nothing, and fails nothing.
    const bool reading =
        std::any_of(tasks.begin(), tasks.end(), [](const StreamTask& t) { return t.option.has_value(); });
    if (items.empty() && (reading || tasks.empty())) {
      *use.failure = "no topic read has partitions on the cluster";
    } else if (!items.empty() && partitions_read == 0) {
      *use.failure = "no partition could be read";
    }
  }
  if (order) {
    order->Finish();
    if (use.numpartitions != nullptr) *use.numpartitions = order->numpartitions();
    if (use.refused != nullptr) *use.refused = order->why();
  }

  // Task order: the topics, or sub-streams, as the request lists them.
  std::vector<std::pair<size_t, PartedStream>> gathered;
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i]) gathered.emplace_back(i, std::move(*results[i]));
  }
  return gathered;
}

// The streams with their records still in parts, for the elements.
std::vector<PartedStream> ReadParted(const StreamReadRequest& req, bool* unreachable = nullptr,
                                     std::string* failure = nullptr) {
  StreamUse use;
  use.joined = false;
  use.failure = failure;
  std::vector<PartedStream> gathered;
  for (auto& [task, s] : ReadStreamTasks(req, use, unreachable)) gathered.push_back(std::move(s));
  return gathered;
}

// The envelope's text handed to `take` as it is written, with at most
// `ahead` partitions' records read or held at once.
StreamReadResult ReadInOrder(const StreamReadRequest& req, EnvelopeOrder::Ahead ahead,
                             const EnvelopeOrder::Take& take) {
  StreamReadResult out;
  StreamUse use;
  use.write = &take;
  use.ahead = ahead;
  use.numpartitions = &out.numpartitions;
  use.failure = &out.failure;
  use.refused = &out.refused;
  (void)ReadStreamTasks(req, use, &out.unreachable);
  return out;
}

// The verbose line of a read: an excerpt of its envelope, made as the
// envelope was written or from its parts, never from a copy of it.
void LogRetrieved(const StreamReadRequest& req, const algoutils::RunningExcerpt& envelope) {
  log::Verbose("consumetopicstream Retrieved Topicid=" + std::to_string(req.topicid) + " JSON=" + envelope.Text());
}

algoutils::RunningExcerpt ExcerptOf(std::string_view text) {
  algoutils::RunningExcerpt out;
  out.Add(text);
  return out;
}

algoutils::RunningExcerpt ExcerptOf(const std::vector<std::string>& elements) {
  algoutils::RunningExcerpt out;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.Add(",");
    out.Add(elements[i]);
  }
  return out;
}

algoutils::RunningExcerpt ExcerptOf(const std::vector<const sname*>& results) {
  algoutils::RunningExcerpt out;
  AddStreamEnvelope(out, results);
  return out;
}

}  // namespace

StreamReadResult consumetopicstream(const StreamReadRequest& req) {
  // The pieces are kept as they come (each partition's records as read), and
  // joined once at the end, each released as it is copied: the window is
  // held once, and no piece is copied while the text grows.
  std::vector<std::string> pieces;
  size_t element = 0;
  StreamReadResult out = ReadInOrder(req, {}, [&](size_t e, std::string piece) {
    if (e != element) pieces.emplace_back(",");
    element = e;
    pieces.push_back(std::move(piece));
  });
  size_t total = 0;
  for (const std::string& p : pieces) total += p.size();
  out.envelope.reserve(total);
  for (std::string& p : pieces) {
    out.envelope += p;
    std::string().swap(p);
  }
  if (log::VerboseEnabled()) LogRetrieved(req, ExcerptOf(out.envelope));
  return out;
}

namespace {
std::atomic<size_t> g_kept_most_limit{kKeptBytesMost};
}  // namespace

void SetKeptBytesMost(size_t most) { g_kept_most_limit = most == 0 ? kKeptBytesMost : most; }

algoutils::SharedBudget& KeptBytesBudget() {
  static algoutils::SharedBudget budget("bytes kept by window reads",
                                        {kKeptBytesInAll, kKeptBytesPerClient, kKeptBytesForVerified});
  return budget;
}

StreamReadResult consumetopicstreamto(const StreamReadRequest& req,
                                      const std::function<void(std::string_view)>& write, size_t bytes_ahead) {
  const bool verbose = log::VerboseEnabled();
  algoutils::RunningExcerpt shown;  // of the envelope, for the verbose line
  size_t element = 0;
  // A partition read holds what its client fetched ahead besides its records.
  EnvelopeOrder::Ahead ahead{kLeastPartsAhead, kMostPartsAhead, bytes_ahead,
                             static_cast<size_t>(kafkaconsumer::kFetchedAheadBytes)};
  ahead.kept_most = g_kept_most_limit.load();
  ahead.kept_in_all = &KeptBytesBudget();
  ahead.client = algoutils::CurrentClient();
  ahead.watch_taker = true;
  ahead.least_bytes = kLeastBytesAhead;
  ahead.patience = kTakerPatience;
  // A partition's window is at most the newest maxrows + 2 offsets.
  if (req.maxrows >= 0) ahead.messages = static_cast<size_t>(req.maxrows) + 2;
  StreamReadResult out = ReadInOrder(req, ahead, [&](size_t e, std::string piece) {
    if (e != element) {
      write(",");
      if (verbose) shown.Add(",");
    }
    element = e;
    write(piece);
    if (verbose) shown.Add(piece);
  });
  if (verbose) LogRetrieved(req, shown);
  return out;
}

std::vector<std::string> consumetopicstreamelements(const StreamReadRequest& req, std::string* failure) {
  std::vector<std::string> elements = BuildStreamElements(ReadParted(req, nullptr, failure));
  if (log::VerboseEnabled()) LogRetrieved(req, ExcerptOf(elements));
  return elements;
}

std::vector<size_t> consumetopicstreameach(const StreamReadRequest& req,
                                           const std::function<void(size_t, std::string)>& take,
                                           bool* unreachable, std::string* failure) {
  const bool verbose = log::VerboseEnabled();
  std::mutex mutex;
  std::map<size_t, algoutils::RunningExcerpt> shown;  // of the handed objects, for the verbose line
  auto done = [&](size_t task, PartedStream& result) {
    std::vector<PartedStream> one;
    one.push_back(std::move(result));
    std::string element = std::move(BuildStreamElements(std::move(one)).front());
    if (verbose) {
      algoutils::RunningExcerpt excerpt = ExcerptOf(element);
      std::lock_guard<std::mutex> lock(mutex);
      shown[task] = std::move(excerpt);
    }
    take(task, std::move(element));
  };
  std::vector<size_t> order;
  algoutils::RunningExcerpt elements;
  StreamUse use;
  use.done = done;
  use.joined = false;
  use.failure = failure;
  for (auto& [task, result] : ReadStreamTasks(req, use, unreachable)) {
    if (verbose && !order.empty()) elements.Add(",");
    order.push_back(task);
    if (verbose) elements.Add(shown[task]);
  }
  if (verbose) LogRetrieved(req, elements);
  return order;
}

std::vector<sname> consumetopicstreamresults(const StreamReadRequest& req, bool* unreachable) {
  std::vector<sname> gathered;
  for (auto& [task, s] : ReadStreamTasks(req, StreamUse{}, unreachable)) gathered.push_back(std::move(s.result));
  if (log::VerboseEnabled()) {
    std::vector<const sname*> shown;
    for (const sname& s : gathered) shown.push_back(&s);
    LogRetrieved(req, ExcerptOf(shown));
  }
  return gathered;
}

std::vector<StreamParts> consumetopicstreamparts(const StreamReadRequest& req, const PartTake& take,
                                                bool* unreachable, std::string* failure) {
  std::vector<std::vector<size_t>> parts;
  std::vector<StreamParts> out;
  StreamUse use;
  use.take = take;
  use.parts = &parts;
  use.failure = failure;
  for (auto& [task, s] : ReadStreamTasks(req, use, unreachable)) {
    out.push_back(StreamParts{std::move(s.result), task, std::move(parts[task])});
  }
  if (log::VerboseEnabled()) {
    std::vector<const sname*> shown;
    for (const auto& s : out) shown.push_back(&s.result);
    LogRetrieved(req, ExcerptOf(shown));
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
