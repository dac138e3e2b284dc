// One "/preprocessproducetotopicstream" call over 10 streams x 2,001-message
// windows (3 partitions of 667 read per stream) with a mix of keywords, from
// the request to the last preprocessed message produced, beside the stream
// reader alone reading the same windows in the same run. Target: the call at
// most 1.3 x the read. The read must hold each offset of the windows once,
// with its record, in order, and each call must publish the messages that
// the same pass planned and published here (but the time and key of
// sending, and the anomaly probability, drawn at random).
// Usage: bench_preprocess [BROKER] (default: $ZENTO_TEST_KAFKA). Run by hand
// against scripts/kafka.sh's broker; it fills fresh topics first.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"
#include "streamreader/reader.h"
#include "algoutils/topicids.h"
#include "routebench.h"
#include "zento/counterstore.h"
#include "zento/preprocess/pass.h"
#include "zento/preprocess/streamobjects.h"
#include "zento/preprocess/run.h"

namespace {

constexpr int kStreams = 10;
constexpr int kPartitions = 3;
constexpr int kPerPartition = 667;  // the rollback window of each partition
constexpr int kRounds = 5;          // best of (the machine may be shared)
// One keyword per stream.
constexpr const char* kKeywords =
    "max,avg,median,variance,anomprob,outliers,spikedetect,diff,uniquecount,trend";

using Clock = std::chrono::steady_clock;
using routebench::Joined;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Record n (from 1) as the produce route writes them, values around 50 with
// a few spikes.
std::string Record(const std::string& topic, long long n) {
  algoutils::OJson record;
  record["hyperprediction"] = std::to_string(n % 97 == 0 ? 400 + n % 13 : 40 + n % 21);
  record["Topic"] = topic;
  record["Unixtime"] = 1700000000000000000LL + n * 1000000000LL;
  record["TimeStamp"] = "2023-11-14T22:13:20";
  record["Identifier"] = "device-7";
  return algoutils::DumpJson(record);
}

// The record the fill wrote at that offset of stream t's partition.
std::string Written(const std::vector<std::string>& topics, size_t t, int32_t partition, int64_t offset) {
  return Record(topics[t], static_cast<long long>(t) * kPartitions * kPerPartition +
                               static_cast<long long>(partition) * kPerPartition + offset + 1);
}

bool Fill(const std::string& broker, const std::vector<std::string>& topics) {
  auto producer = kafkaproducer::Producer::Open({broker}, kafkaproducer::getkafkasaslconfig(0),
                                                kafkaproducer::Producer::Mode::kAsync, true);
  if (!producer.ok()) return false;
  for (size_t t = 0; t < topics.size(); ++t) {
    for (int p = 0; p < kPartitions; ++p) {
      for (int i = 0; i < kPerPartition; ++i) {
        kafkaproducer::ProducerMessage m{topics[t], Written(topics, t, p, i), {}, p, {}};
        if (!producer.value()->Enqueue(m).ok()) return false;
      }
    }
  }
  return producer.value()->Flush(std::chrono::seconds(300)).ok() && producer.value()->failed() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string broker = routebench::Broker(argc, argv);
  if (broker.empty() || !routebench::ServeFrom(broker)) return 1;
  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *kafkaproducer::ConfigFor(0));
  if (!admin.ok()) return 1;
  std::vector<std::string> streams;
  for (int i = 0; i < kStreams; ++i) streams.push_back(routebench::NewTopic(*admin.value(), "benchpp", kPartitions));
  const std::string out = routebench::NewTopic(*admin.value(), "benchppout", 1);
  if (out.empty() || std::count(streams.begin(), streams.end(), "") > 0) return 1;
  auto t0 = Clock::now();
  if (!Fill(broker, streams)) {
    std::fprintf(stderr, "filling the topics failed\n");
    return 1;
  }
  std::printf("filled %d topics x %d partitions x %d messages in %.1f s\n", kStreams, kPartitions,
              kPerPartition, Seconds(t0));

  streamreader::StreamReadRequest read;
  read.mpval = streams;
  read.kafkacluster = broker;
  read.maxrows = kPerPartition;
  read.FROMPREDICTIONOPT = 4;

  zento::CounterStore store;
  zento::http::Request request;
  request.method = "GET";
  request.path = "/preprocessproducetotopicstream";
  routebench::ScratchFolder folder;
  if (!folder.ok()) return 1;
  request.raw_query = std::string("zentotoken=") + routebench::kToken + "&topicname=" + Joined(streams) +
                      "&preprocesslogic=" + kKeywords + "&maxrows=" + std::to_string(kPerPartition) +
                      "&preprocesstopic=" + out;

  // Where the time of a call goes: reading the objects into windows (inside
  // the reader's tasks in the call), the kernels, producing. What one pass
  // publishes is what every call must.
  double parse = 1e9, plan = 1e9, publish = 1e9;
  routebench::TopicGrowth published(broker, out);
  std::vector<std::string> per_pass;  // what one pass publishes
  {
    const std::vector<std::string> elements = streamreader::consumetopicstreamelements(read);
    zento::preprocess::PreprocessLists lists = zento::preprocess::MakeLists(Joined(streams), "", kKeywords, "");
    zento::preprocess::PassRequest pass;
    pass.streams = lists.topics;
    pass.keywords = lists.keywords;
    pass.preprocesstopic = out;
    zento::preprocess::PassSenders senders;
    senders.send = [](const std::string& topic, const std::string& key, const std::string& value) {
      return kafkaproducer::Startproducerfast(kafkaproducer::ProducerFor(0), topic, value, key);
    };
    for (int round = 0; round < kRounds; ++round) {
      auto p0 = Clock::now();
      zento::preprocess::WindowPieces pieces(zento::preprocess::KernelStreams(pass));
      auto windows = pieces.Windows(zento::preprocess::WindowObjects(elements));
      parse = std::min(parse, Seconds(p0));
      verdict::Check(windows.has_value(), "the window objects were not read");
      auto k0 = Clock::now();
      zento::preprocess::PassPlan made = zento::preprocess::PlanPreprocessing(*windows, pass);
      plan = std::min(plan, Seconds(k0));
      auto s0 = Clock::now();
      zento::preprocess::PublishPlan(made, pass, senders);
      publish = std::min(publish, Seconds(s0));
      std::vector<std::string> gained = published.Gained();
      verdict::Check(!gained.empty(), "a pass published nothing");
      if (!per_pass.empty()) routebench::ExpectSamePublished(gained, per_pass, "a pass published");
      per_pass = std::move(gained);
    }
  }

  std::vector<verdict::WindowStream> windows;
  for (const auto& topic : streams) windows.push_back({topic, kPartitions, 0, kPerPartition});
  const routebench::BesideReader t = routebench::TimeBesideReader(
      read, kRounds, windows,
      [&](size_t stream, int32_t partition, int64_t offset) { return Written(streams, stream, partition, offset); },
      [&] {
        zento::http::ResponseWriter w;
        store.preprocessproducetotopicstream(w, request);
        // The pass runs after the answer; the call is done when it ends.
        algoutils::WaitForBackgroundTasks(std::chrono::minutes(5));
        routebench::ExpectAnsweredNothing(w);
      },
      [&] { routebench::ExpectSamePublished(published.Gained(), per_pass, "a call published"); });
  std::printf("%d streams x %d offsets per partition x %d partitions, keywords %s; best of %d\n",
              kStreams, kPerPartition, kPartitions, kKeywords, kRounds);
  std::printf("  stream reader alone          %7.3f s   (%zu bytes of envelope)\n", t.reader,
              t.envelope_bytes);
  const double ratio = verdict::Ratio(t.call, t.reader, "the stream reader");
  std::printf("  preprocessing call, produced %7.3f s   ratio %.2f   (%lld messages)\n", t.call, ratio,
              static_cast<long long>(per_pass.size()));
  std::printf("  of which: reading the objects %.3f s, kernels %.3f s, producing %.3f s\n", parse, plan,
              publish);
  verdict::Targets targets;
  targets.AtMost("preprocessing call over the stream reader", ratio, 1.3, "x");
  return targets.Finish();
}
