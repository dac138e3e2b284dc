// RTMS kernel benchmark: 3 streams x 2,000 messages of about 200 bytes, 10
// search items (half of them regular expressions), no entities. One pass of
// runrtms (search, window files, scores, messages to a discarding sender) on
// a fresh folder (every find new) and again on the same windows (every find
// known), beside two baselines measured in the same run: reading the three
// windows as JSON, and, with a broker, the partition reads of the same
// messages from Kafka (three topics read at once, as the RTMS streams are).
// The target for the whole call is 1.5x the stream reads, so the broker is
// needed. Every read must hold each offset of each stream once with the
// message written there, and every pass on fresh windows must send the same
// score messages as the first on the same windows (but the time and key of
// sending; one worker or several alike), none of them an error.
// Run: bench_rtms [repetitions] [BROKER] (BROKER default: $ZENTO_TEST_KAFKA).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "algoutils/fanout.h"
#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "kafkaconsumer/consumer.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/producer.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "zento/textsearch/rtmspass.h"
#include "zento/textsearch/rtmstext.h"
#include "verdict.h"
#include "windowcheck.h"

namespace {

using namespace zento::textsearch;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStreams = 3;
constexpr int kMessages = 2000;

const char* kWords[] = {"kernel", "node",   "session", "opened", "closed", "service", "daemon",
                        "worker", "queue",  "request", "cache",  "disk",   "network", "module",
                        "retry",  "client", "server",  "socket", "memory", "thread"};
const char* kEvents[] = {"error while writing block", "Failed password for invalid user",
                         "connection timeout after", "permission denied to", "kernel panic - not syncing",
                         "user4711 logged in from", "from 10.1.22.37 port 52211",
                         "err code 503 from upstream", "sshd[2231]: accepted key"};

std::string Message(std::mt19937& rng) {
  std::string text;
  // One event in about one message of five; the rest is filler.
  if (rng() % 5 == 0) text = kEvents[rng() % std::size(kEvents)];
  while (text.size() < 200) {
    if (!text.empty()) text += ' ';
    text += kWords[rng() % std::size(kWords)];
  }
  return text;
}

std::string Envelope(const std::string& topic, const std::vector<std::string>& messages) {
  algoutils::OJson reads = algoutils::OJson::array();
  for (int i = 0; i < kMessages; ++i) {
    algoutils::OJson r;
    r["RTMSMessage"] = messages[static_cast<size_t>(i)];
    r["Offset"] = i;
    r["Consumerid"] = "StreamConsumer";
    r["Generated"] = "2025-03-04T14:05:09.000+00:00";
    r["Partition"] = i % 3;
    reads.push_back(r);
  }
  algoutils::OJson outer;
  outer["StreamTopicDetails"]["StreamTopic"] = topic;
  outer["StreamTopicDetails"]["LastOffset"] = kMessages - 1;
  outer["StreamTopicDetails"]["TopicReads"] = reads;
  return algoutils::DumpJson(outer);
}

double CpuMillis() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Writes each stream's messages to a fresh one-partition topic.
std::vector<std::string> ProduceStreams(const std::string& broker,
                                        const std::vector<std::vector<std::string>>& streams) {
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.ONPREM = "1";
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = broker;
  });
  kafkaproducer::BuildStartupConfigurations();
  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *kafkaproducer::ConfigFor(0));
  auto producer = kafkaproducer::InitKafkaEventClientAsync({broker}, kafkaproducer::getkafkasaslconfig(0));
  if (!admin.ok() || !producer.ok()) verdict::Wrong("cannot reach the broker " + broker);
  std::vector<std::string> topics;
  for (const auto& messages : streams) {
    const std::string topic = "bench-rtms-" + algoutils::RandomIdentifier(8).substr(4);
    verdict::Check(admin.value()->CreateTopic(topic, 1, 1).ok(), "cannot create " + topic);
    for (const std::string& m : messages) {
      verdict::Check(producer.value()->Enqueue(kafkaproducer::ProducerMessage{topic, m, {}, {}, {}}).ok(),
                     "cannot send to " + topic);
    }
    topics.push_back(topic);
  }
  verdict::Check(producer.value()->Flush(std::chrono::seconds(60)).ok() && producer.value()->failed() == 0,
                 "the streams were not all sent");
  return topics;
}

// The three windows read at once as the RTMS record format gives them, each
// wrapped as its stream object.
std::vector<StreamRead> ReadStreams(const std::string& broker, const std::vector<std::string>& topics) {
  std::vector<StreamRead> reads(topics.size());
  std::vector<std::thread> threads;
  for (size_t k = 0; k < topics.size(); ++k) {
    threads.emplace_back([&, k] {
      auto config = kafkaproducer::getkafkasaslconfig(0);
      auto client = kafkaconsumer::OpenPartitionClient({broker}, config);
      if (!client.ok()) verdict::Wrong("no client: " + client.error().text);
      kafkaconsumer::ConsumeRequest r;
      r.topic = topics[k];
      r.offset = 0;
      r.smainoffset = kMessages - 1;
      r.consumerid = "StreamConsumer";
      r.formattype = -77;
      r.comingfrom = "preprocessproducetotopicstream";
      r.maxpreprocessmessages = std::to_string(kMessages);
      r.kafkacluster = broker;
      kafkaconsumer::ConsumeResult res = kafkaconsumer::Startconsumer(*client.value(), config, r);
      verdict::Check(res.lastoffset == kMessages - 1 && res.messages == kMessages,
                     "the read of " + topics[k] + " holds " + std::to_string(res.messages) + " messages up to offset " +
                         std::to_string(res.lastoffset));
      std::string records = std::move(res.records);
      if (!records.empty() && records.back() == ',') records.pop_back();
      if (!records.empty() && records.front() == '[') records = records.substr(1, records.size() - 2);
      reads[k] = {topics[k], "{\"StreamTopicDetails\":{\"StreamTopic\":\"" + topics[k] +
                                 "\",\"LastOffset\":" + std::to_string(res.lastoffset) +
                                 ",\"TopicReads\":[" + records + "]}}"};
    });
  }
  for (auto& t : threads) t.join();
  return reads;
}

// Each stream's read: each offset once, its text the message written there.
void ExpectRead(const std::vector<StreamRead>& reads, const std::vector<std::string>& topics,
                const std::vector<std::vector<std::string>>& streams) {
  std::vector<verdict::WindowStream> windows;
  for (const std::string& topic : topics) windows.push_back({topic, 1, 0, kMessages});
  verdict::WindowCheck window(windows, [&](size_t k, int32_t, int64_t offset) {
    algoutils::OJson text;
    text["RTMSMessage"] = streams[k][static_cast<size_t>(offset)];
    return algoutils::DumpJson(text);
  });
  for (size_t k = 0; k < reads.size(); ++k) window.Envelope((k > 0 ? "," : "") + reads[k].jsonb);
  if (const std::string wrong = window.Verdict(); !wrong.empty()) verdict::Wrong("the stream reads: " + wrong);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::string broker = argc > 2 ? argv[2] : "";
  if (broker.empty() && std::getenv("ZENTO_TEST_KAFKA") != nullptr) broker = std::getenv("ZENTO_TEST_KAFKA");
  if (broker.empty()) {
    std::fprintf(stderr, "usage: %s [repetitions] [BROKER] (or set ZENTO_TEST_KAFKA)\n", argv[0]);
    return 1;
  }
  algoutils::log::SetDebugLevel("0");  // INFO lines off, as in production runs
  algoutils::log::SetSink([](std::string_view) {});

  const fs::path root = fs::temp_directory_path() / ("bench-rtms-" + std::to_string(::getpid()));
  std::mt19937 rng(7);
  RtmsCall call;
  call.cluster = "bench:9092";
  call.rtmsstream = "syslog,auth,app";
  std::vector<std::vector<std::string>> streams(kStreams);
  for (auto& messages : streams) {
    for (int i = 0; i < kMessages; ++i) messages.push_back(Message(rng));
  }
  const char* kNames[kStreams] = {"syslog", "auth", "app"};
  for (int k = 0; k < kStreams; ++k) call.reads.push_back({kNames[k], Envelope(kNames[k], streams[static_cast<size_t>(k)])});
  const std::vector<std::string> topics = ProduceStreams(broker, streams);
  const std::string items =
      "error~~~failed password~~~timeout~~~denied~~~panic~~~rgx:user[0-9]+~~~"
      "rgx:([0-9]{1,3}\\.){3}[0-9]{1,3}~~~rgx:port [0-9]{4,5}~~~rgx:err(or)? code [0-9]+~~~"
      "rgx:sshd\\[[0-9]+\\]";
  call.terms.text = items;
  for (std::string_view piece : SplitAt(items, "~~~")) call.terms.items.emplace_back(piece);
  call.rememberpastwindows = 10;
  call.patternwindowthreshold = 5;
  call.preprocesstopic = "scores";
  call.datestamp = "04 Mar 2025 14:05:09 UTC";
  call.foldername = "rtms";

  RtmsSettings settings;
  settings.paths.root = root.string();
  settings.paths.settingsdir = root.string();
  const algoutils::MessageSender discard = [](const std::string&, const std::string&,
                                              const std::string&) {
    return algoutils::SendOutcome{std::nullopt, "0", "1"};
  };

  size_t bytes = 0;
  for (const StreamRead& r : call.reads) bytes += r.jsonb.size();

  // Wall time with the fan-out workers, and CPU time of the process (which a
  // busy machine disturbs less); medians over the repetitions.
  struct Timing {
    std::vector<double> wall, cpu;
    void Add(Clock::time_point w0, double c0) {
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - w0).count());
      cpu.push_back(CpuMillis() - c0);
    }
  };
  Timing baseline, fresh, known, single, reads, readsearch;
  size_t messages = 0;  // score messages of a pass on fresh windows
  // What the first fresh pass on the fixture windows, and on the windows
  // read from Kafka, sent (their partitions differ, and so do the
  // messages that name them).
  std::vector<std::string> sent_fixture, sent_read;
  bool fixture_windows = true;
  const auto pass = [&](Timing& t, size_t workers, bool again) {
    if (!again) {
      fs::remove_all(root);
      fs::create_directories(root / "rtms");
    }
    static OffsetSums sums;
    settings.workers = workers;
    call.offsetsum += 100;
    const auto w0 = Clock::now();
    const double c0 = CpuMillis();
    RtmsOutcome outcome = runrtms(call, settings, discard, sums);
    t.Add(w0, c0);
    verdict::Check(outcome.error.empty(), "the pass failed: " + outcome.error);
    if (again) return;
    verdict::Check(!outcome.messages.empty(), "a pass on fresh windows sent no score message");
    // What it sent but the time and key of sending, in any order (workers
    // finish in any order): the same in every pass on the same windows.
    std::vector<std::string> sent;
    for (const Published& m : outcome.messages) {
      auto value = algoutils::ParseJson<nlohmann::json>(m.value);
      verdict::Check(value.ok() && value->is_object(), "a score message is not a JSON object: " + m.value);
      for (const char* varies : {"TimeStamp", "Unixtime", "kafkakey"}) value->erase(varies);
      sent.push_back(m.topic + " " + value->dump());
    }
    std::sort(sent.begin(), sent.end());
    std::vector<std::string>& same = fixture_windows ? sent_fixture : sent_read;
    if (same.empty()) same = sent;
    verdict::Check(sent == same, "a pass on fresh windows sent " + std::to_string(sent.size()) +
                                     " messages, not those of the first pass on the same windows (" +
                                     std::to_string(same.size()) + ")");
    messages = outcome.messages.size();
  };
  for (int k = 0; k < repetitions; ++k) {
    const auto w0 = Clock::now();
    const double c0 = CpuMillis();
    size_t records = 0;
    for (const StreamRead& r : call.reads) {
      auto doc = nlohmann::json::parse("{ \"Preprocessdata\":[" + r.jsonb + "]}");
      records += doc["Preprocessdata"][0]["StreamTopicDetails"]["TopicReads"].size();
    }
    baseline.Add(w0, c0);
    verdict::ExpectCount(records, kStreams * kMessages, "records the JSON read of the windows found");
    pass(fresh, algoutils::DefaultFanoutWorkers(), false);
    pass(known, algoutils::DefaultFanoutWorkers(), true);
    pass(single, 1, false);
    {
      const auto r0 = Clock::now();
      const double rc0 = CpuMillis();
      RtmsCall fixture = call;
      call.reads = ReadStreams(broker, topics);
      reads.Add(r0, rc0);
      ExpectRead(call.reads, topics, streams);
      fixture_windows = false;
      pass(readsearch, algoutils::DefaultFanoutWorkers(), false);
      fixture_windows = true;
      call.reads = std::move(fixture.reads);
    }
  }
  fs::remove_all(root);

  const double base = Median(baseline.wall);
  const double base_cpu = Median(baseline.cpu);
  std::printf("windows: %d streams x %d messages, %.1f MB of envelopes; 10 items (5 expressions); "
              "median of %d\n",
              kStreams, kMessages, static_cast<double>(bytes) / 1e6, repetitions);
  std::printf("%-52s %9s %7s %9s %7s\n", "", "wall ms", "ratio", "CPU ms", "ratio");
  const auto row = [&](const char* name, const Timing& t) {
    std::printf("%-52s %9.1f %7.2f %9.1f %7.2f\n", name, Median(t.wall), Median(t.wall) / base,
                Median(t.cpu), Median(t.cpu) / base_cpu);
  };
  row("baseline: JSON read of the 3 windows", baseline);
  row(("runrtms, fresh folder (every find new), " + std::to_string(algoutils::DefaultFanoutWorkers()) +
       " workers").c_str(), fresh);
  row("runrtms, same windows again (every find known)", known);
  row("runrtms, fresh folder, 1 worker", single);
  std::printf("score messages per fresh pass: %zu\n", messages);
  const double read_wall = Median(reads.wall);
  const double ratio = verdict::Ratio(Median(readsearch.wall), read_wall, "the stream reads");
  std::printf("with broker %s:\n", broker.c_str());
  std::printf("%-52s %9.1f %7s %9.1f\n", "reads: 3 windows from Kafka at once (RTMS format)", read_wall, "1.00",
              Median(reads.cpu));
  std::printf("%-52s %9.1f %7.2f %9.1f\n", "runrtms on those reads, fresh folder", Median(readsearch.wall), ratio,
              Median(readsearch.cpu));
  verdict::Targets targets;
  targets.AtMost("runrtms on the reads over the reads alone (wall)", ratio, 1.5, "x");
  return targets.Finish();
}
