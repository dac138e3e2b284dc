/*
 * Reads one partition's share of a topic and moves its stored offset afterwards.
 * getconsumelinuxchanneldata asks a WindowPlan for the window; the first reader of a partition
 * works it out through getlastoffsetchannel and the last-commit rule, and later readers on the
 * same plan get the same one. consumelinux then runs the Kafka read, whose records are handed over
 * as it goes or returned as text, and the outcome is reported back to the plan. WindowPlan::Commit
 * stores offsets from those reports, so it has to be called after the readers are done.
 */
#include "streamreader/partition.h"

#include <algorithm>
#include <chrono>

#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "kafkaconsumer/consumer.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/handle.h"
#include "streamreader/logformat.h"

namespace streamreader {

namespace log = algoutils::log;

namespace {

// How long a partition offset query may wait for the cluster.
constexpr std::chrono::seconds kOffsetsTimeout{10};

// The "Successfully Processing" line of a partition read.
std::string ProcessingLine(const ChannelRequest& r, int32_t pi, int64_t newest, int64_t oldest,
                           int64_t first, int64_t size) {
  // The newest offset is one past the last message, so 100 is shown as 99. An empty partition
  // shows 0 here rather than -1.
  const int64_t shown = newest > 0 ? newest - 1 : newest;
  return Format("Successfully Processing Topic=%s, Partition=%d, Lastoffset=%lld, Rollback by "
                "%lld offsets, Oldest offset=%lld, From offset=%lld, To offset=%lld, "
                "GLOBALMAXROWS=%lld, Window size=%lld",
                r.topic.c_str(), pi, LL(shown), LL(size), LL(oldest),
                LL(std::max(first, oldest)), LL(newest - 1), LL(GLOBALMAXROWS.load()),
                LL(GLOBALMAXROWS.load()));
}

// A WARN line that goes to the log stream but to the console only at "2".
void WarnToLogStream(const std::string& text) {
  std::string line = log::FormatLine(log::Level::kWarn, text, std::chrono::system_clock::now());
  if (log::VerboseEnabled()) log::Warn(text);
  algoutils::SendToLogStream(line);
}

}  // namespace

// Joins the partition's marks with the stored commit. `error` is set only when there is no client
// or the marks cannot be had; a partition with nothing new returns without offsets and with
// `error` empty. getconsumelinuxchanneldata tells a failed read from an idle one by that
// difference.
LastOffsets getlastoffsetchannel(kafkaproducer::KafkaHandle* client, const std::string& topic,
                                 int enabletls, int32_t partition, int numpartitions,
                                 int64_t maxrows, std::optional<PartitionMarks> known) {
  LastOffsets out;
  if (client == nullptr) {
    algoutils::ReportError("getlastoffsetchannel Client is nil");
    out.error = "no client";
    return out;
  }
  // Marks the caller already has save a query that may wait ten seconds for the cluster; wrapped
  // as a result, they go through the same check as queried ones.
  auto marks = known ? algoutils::Result<PartitionMarks>(*known) : client->Watermarks(topic, partition, kOffsetsTimeout);
  if (!marks.ok()) {
    algoutils::ReportError("getlastoffsetchannel Error=" + marks.error().text);
    out.error = marks.error().text;
    return out;
  }
  const auto [oldest, newest] = marks.value();
  StoredCommit commit =
      checkstorecommit(topic, enabletls, partition, newest, numpartitions, maxrows);
  // With newest 100 and 99 stored there is nothing to read. The offsets are left unset on purpose:
  // filling them in would make the caller decide a window and read again.
  if (commit.processed == 1) {
    log::InfoAlways("getlastoffsetchannel " +
                    Format("This last offset=%lld, in partition=%d in topic=%s has already been "
                           "processed. Stored offset=%lld",
                           LL(newest - 1), partition, topic.c_str(), LL(commit.stored)));
    return out;
  }
  out.newest = newest;
  out.oldest = oldest;
  out.stored = commit.stored;
  out.commit = commit;
  return out;
}

ConsumeOutcome Consumelinuxmess::consumelinux(kafkaproducer::KafkaHandle& client,
                                              const ChannelRequest& r, int32_t partition,
                                              int64_t mainoffset, int64_t mainlastoffset,
                                              int64_t oldestoffset, bool sliding,
                                              std::optional<PartitionMarks> marks,
                                              const RecordHandover& handover,
                                              const KeptReport& kept) {
  const algoutils::Settings& s = algoutils::settings();
  log::InfoAlways("consumelinux Topic=" + r.topic + " Filter=" + algoutils::Excerpt(r.filter) +
                  " mainoffset= " + std::to_string(mainoffset) +
                  " Partition=" + std::to_string(partition));
  SettledRead settled =
      SettleRead(mainoffset, mainlastoffset, oldestoffset, partition, s.MAXCONSUMEMESSAGES, sliding);
  Topic = std::string(algoutils::TrimBlanks(r.topic));
  // The branches differ only in what they log; the read goes ahead either way.
  if (settled.last == oldestoffset) {
    log::Warn("consumelinux Next offset is the SAME as the oldest offset - which indicates no new "
              "data has been added to the topic for a while and older offsets are flushed "
              "leaving no historical data: " +
              settled.line);
  } else {
    log::InfoAlways("consumelinux " + settled.line);
  }

  kafkaconsumer::ConsumeRequest cr;
  cr.topic = Topic;
  cr.partition = partition;
  cr.offset = settled.first;
  cr.consumerid = r.consumerid;
  cr.formattype = r.formattype;
  cr.smainoffset = settled.last;
  cr.zentodebug = s.ZENTODEBUG;
  cr.filter = r.filter;
  cr.comingfrom = r.comingfrom;
  cr.topicid = r.topicid;
  cr.maxtrainingrows = s.MAXTRAININGROWS;
  cr.maxpredictionrows = s.MAXPREDICTIONROWS;
  cr.maxpreprocessmessages = s.MAXPREPROCESSMESSAGES;
  cr.maxconsumemessages = s.MAXCONSUMEMESSAGES;
  cr.kafkacluster = r.kafkacluster;
  cr.marks = marks;
  cr.handover = handover;
  cr.kept = kept;
  kafkaconsumer::ConsumeResult res =
      kafkaconsumer::Startconsumer(client, kafkaproducer::ConfigFor(r.enabletls), cr);
  if (res.error) log::Debug("consumelinux " + res.error->text);
  // Records can come back as text or go out through `handover`, in which case only `handed` tells
  // of them. Both must be empty before the read counts as having found nothing.
  if (res.records.empty() && res.handed == 0) WarnToLogStream("getconsumelinuxchanneldata No JSON message found");

  Lastoffset = res.lastoffset;
  if (res.lastoffset > 0) {
    MAINLASTOFFSET = res.lastoffset;
    MAINLASTPARTITION = partition;
  }
  // An error after some messages is not a failure: a read that breaks off after 5 messages keeps
  // those 5 and its last offset. Only an error with no messages at all fails the partition.
  const bool failed = res.error.has_value() && res.messages == 0;
  return ConsumeOutcome{std::move(res.records), res.handed, res.lastoffset, res.messages, failed};
}

// `mutex_` guards the map alone and is released on return, so work on one partition does not block
// lookups of others. The shared pointer keeps an entry alive for a reader that still holds it when
// Commit empties the map.
std::shared_ptr<WindowPlan::Entry> WindowPlan::EntryFor(const std::string& topic,
                                                        int32_t partition) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& entry = entries_[{topic, partition}];
  if (!entry) entry = std::make_shared<Entry>();
  return entry;
}

// The entry stays locked while `decide` runs, queries included, so readers of the same partition
// wait and then share its decision. A failed decision is kept and shared as well. `decide` must
// not call Decide or Report for the same partition on this plan, because the lock is not
// recursive.
WindowPlan::Decision WindowPlan::Decide(const std::string& topic, int32_t partition,
                                        const std::function<Decision()>& decide) {
  auto entry = EntryFor(topic, partition);
  std::lock_guard<std::mutex> lock(entry->mutex);
  if (!entry->decided) {
    entry->decision = decide();
    entry->decided = true;
  }
  return entry->decision;
}

// Keeps the lowest last offset among the readers: when one reached 120 and another 95, 95 is
// stored, so messages 96 to 120 are not skipped for the slower one. A reader that got no messages
// marks the entry incomplete, which keeps Commit from moving the offset.
void WindowPlan::Report(const std::string& topic, int32_t partition,
                        const ConsumeOutcome& outcome) {
  auto entry = EntryFor(topic, partition);
  std::lock_guard<std::mutex> lock(entry->mutex);
  ++entry->readers;
  if (outcome.messages == 0) {
    entry->incomplete = true;
  } else {
    entry->lastread = std::min(entry->lastread, outcome.lastoffset);
  }
}

// Takes the entries out of the plan first, so the database writes run without `mutex_` and a
// second call does not store them again. A Decide after this works out a new window.
void WindowPlan::Commit() {
  std::map<std::pair<std::string, int32_t>, std::shared_ptr<Entry>> entries;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries.swap(entries_);
  }
  for (const auto& [key, entry] : entries) {
    std::lock_guard<std::mutex> lock(entry->mutex);
    const Decision& d = entry->decision;
    // `lastcommit` is the setting as it was when the window was decided, so a change during the
    // read does not count. The offset moves only if a window was read and every reader that
    // reported got messages.
    if (!entry->decided || !d.lastcommit || !d.window.read || entry->readers == 0 ||
        entry->incomplete) {
      continue;
    }
    storelastcommit(key.first, key.second, entry->lastread, d.commit);
  }
}

PartitionRead getconsumelinuxchanneldata(const ChannelRequest& r, int32_t pi,
                                         const ReadClient& client, WindowPlan& plan,
                                         const std::map<int32_t, PartitionMarks>* marks,
                                         const RecordHandover& handover,
                                         const KeptReport& kept) {
  if (!client) {
    algoutils::ReportError("consumelinuxchannels Client and Master are nil..Topic=" + r.topic);
    PartitionRead failed;
    failed.failed = true;
    return failed;
  }
  if (!r.filter.empty()) {
    log::InfoAlways("getconsumelinuxchanneldata Using topic filter=" + algoutils::Excerpt(r.filter) +
                    ", topicid=" + std::to_string(r.topicid) + " in Topic=" + r.topic);
  } else {
    log::InfoAlways("getconsumelinuxchanneldata Topic=" + r.topic);
  }
  const bool lastcommit = algoutils::settings().WRITELASTCOMMIT == "1";
  std::optional<PartitionMarks> known;
  if (marks != nullptr) {
    // A partition missing from the map leaves `known` empty, and its marks are then asked of the
    // cluster.
    if (auto it = marks->find(pi); it != marks->end()) known = it->second;
  }
  // Runs for the first reader only. Messages that arrive between two readers of the same plan
  // therefore do not change the window, and the first reader's `maxrows` decides it for all.
  WindowPlan::Decision d = plan.Decide(r.topic, pi, [&] {
    WindowPlan::Decision out;
    out.lastcommit = lastcommit;
    LastOffsets offsets =
        getlastoffsetchannel(client.get(), r.topic, r.enabletls, pi, r.numpartitions, r.maxrows, known);
    if (offsets.newest == -1 && offsets.oldest == -1) {
      out.failed = !offsets.error.empty();
      return out;
    }
    out.newest = offsets.newest;
    out.oldest = offsets.oldest;
    out.commit = offsets.commit;
    WindowInputs in{offsets.newest, offsets.stored, r.maxrows, lastcommit};
    out.window = DecideWindow(in, [&](int64_t stored, Window rollback) {
      return adjustoffsets(stored, rollback.first, rollback.end, pi, r.maxrows, r.topic);
    });
    // This line shows the plain rollback window, even where the stored offset led to another; the
    // line sent after the read shows the window used.
    Window rollback = RollbackWindow(offsets.newest, r.maxrows);
    log::Info("getconsumelinuxchanneldata " + ProcessingLine(r, pi, offsets.newest, offsets.oldest,
                                                             rollback.first, r.maxrows));
    return out;
  });
  if (!d.window.read) {
    PartitionRead none;
    none.failed = d.failed;
    return none;
  }

  GLOBALMAXROWS = d.window.size;
  Consumelinuxmess mess;
  // The offsets the window was decided on (by this read or another of the
  // same partition) also tell the partition consumer where it can start.
  std::optional<PartitionMarks> decided;
  if (d.oldest >= 0 && d.newest >= 0) decided = PartitionMarks{d.oldest, d.newest};
  ConsumeOutcome got = mess.consumelinux(*client, r, pi, d.window.first, d.window.end, d.oldest,
                                         d.window.sliding, decided, handover, kept);
  // Reported before looking at the records, because a read without messages must also reach the
  // plan to hold the commit back.
  plan.Report(r.topic, pi, got);
  const std::string line = ProcessingLine(r, pi, d.newest, d.oldest, d.window.first, d.window.size);
  algoutils::SendToLogStream(log::FormatLine(log::Level::kInfo, "getconsumelinuxchanneldata " + line,
                                             std::chrono::system_clock::now()));

  // Records count whatever the last offset: a window whose only message is
  // at offset 0 yields it.
  if (!got.records.empty() || got.handed > 0) {
    if (log::VerboseEnabled()) {
      log::Verbose("getconsumelinuxchanneldata Success reading message(s) from topic=" + r.topic +
                   " partition: " + std::to_string(pi) +
                   Format(" from_offset=%lld, to_offset=%lld", LL(std::max(d.window.first, d.oldest)),
                          LL(d.window.end - 1)) +
                   " - " + std::to_string(static_cast<int64_t>(got.records.size()) + got.handed) +
                   " bytes read]");
    }
    // The offset piece ends in a comma so that pieces can be joined: partition 3 read up to 99
    // gives "LastOffset_partition_3":99, with the key in quotes.
    return PartitionRead{std::move(got.records),
                         Format("\"LastOffset_partition_%d\":%lld,", pi, LL(got.lastoffset))};
  }
  if (log::VerboseEnabled() && got.lastoffset >= 1 &&
      r.comingfrom != "preprocessproducetotopicstream") {
    // These figures go into the log line only. With `maxrows` 40 and a window from 200, p is 50
    // and g is 100; from `maxrows` 90 on, p is 100 and g is 0.
    const int64_t p = std::min<int64_t>(r.maxrows + 10, 100);
    const int64_t g = std::max<int64_t>(d.window.first - d.window.first * p / 100, 0);
    WarnToLogStream(Format("getconsumelinuxchanneldata No data found Zento will rollback again for "
                           "topic=%s by %lld percent, next starting offset=%lld, LastOffset in "
                           "Stream=%lld, partition=%d Filter=%s",
                           r.topic.c_str(), LL(p), LL(g), LL(got.lastoffset), pi,
                           r.filter.c_str()));
  }
  PartitionRead out;
  out.failed = got.failed;
  return out;
}

}  // namespace streamreader
