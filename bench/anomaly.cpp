// One "/zentoanomalytrain" call for a topic id whose 10 sub-streams hold
// 2,000 records each in one topic, from the request to the peer-group file
// written, with a stand-in engine that answers at once, beside the sub-stream
// read alone on the same window in the same run.
// Target: the ratio of the bests at most 1.3. The read must hold each
// sub-stream's records once as written, in order; each call must answer the
// engine's text, and the dataset it wrote must hold every value of the
// first variable.
// Usage: bench_anomaly [BROKER] (default: $ZENTO_TEST_KAFKA). Run by hand
// against scripts/kafka.sh's broker; it fills a fresh topic first.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"
#include "streamreader/reader.h"
#include "support/http.h"
#include "verdict.h"
#include "windowcheck.h"
#include "zento/counterstore.h"

namespace {

constexpr int kStreams = 10;
constexpr int kRecords = 2000;  // per sub-stream
constexpr int kTopicId = 7;
constexpr int kRounds = 5;  // best and median of (the machine may be shared)

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Record i of sub-stream s.
std::string Record(int s, int i) {
  const long long n = static_cast<long long>(i) * kStreams + s + 1;
  algoutils::OJson record;
  record["Topic"] = "topicid" + std::to_string(kTopicId) + "_v" + std::to_string(s);
  record["hyperprediction"] = n % 50 == 0 ? std::string("n/a") : std::to_string(40 + n % 21);
  record["Unixtime"] = 1700000000000000000LL + n * 1000000LL;
  record["Identifier"] = "device-7";
  return algoutils::DumpJson(record);
}

bool Fill(const std::string& broker, const std::string& topic) {
  auto producer = kafkaproducer::Producer::Open({broker}, kafkaproducer::getkafkasaslconfig(0),
                                                kafkaproducer::Producer::Mode::kAsync, true);
  if (!producer.ok()) return false;
  for (int i = 0; i < kRecords; ++i) {
    for (int s = 0; s < kStreams; ++s) {
      kafkaproducer::ProducerMessage m{topic, Record(s, i), {}, 0, {}};
      if (!producer.value()->Enqueue(m).ok()) return false;
    }
  }
  return producer.value()->Flush(std::chrono::seconds(300)).ok() && producer.value()->failed() == 0;
}

// The rows of the first variable of the dataset file the call wrote.
int RowsOfFirstVariable() {
  std::FILE* f = std::fopen("models/anomaly_trainingdata_topicid7_.json", "r");
  if (f == nullptr) return -1;
  std::string text;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  auto literal = algoutils::ParseJson(text);
  if (!literal.ok() || !literal->is_string()) return -1;
  auto doc = algoutils::ParseJson(literal->get<std::string>());
  if (!doc.ok()) return -1;
  return (*doc)["RowsAlignedData"][0]["TrainingData"][0].value("rows", -1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string broker = argc > 1 ? argv[1] : "";
  if (broker.empty() && std::getenv("ZENTO_TEST_KAFKA") != nullptr) broker = std::getenv("ZENTO_TEST_KAFKA");
  if (broker.empty()) {
    std::fprintf(stderr, "usage: %s [BROKER] (or set ZENTO_TEST_KAFKA)\n", argv[0]);
    return 1;
  }
  algoutils::log::SetSink([](std::string_view) {});
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.ONPREM = "1";
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = broker;
    // The whole window of every sub-stream, past the default read cap.
    s.MAXCONSUMEMESSAGES = std::to_string(kStreams * kRecords);
    s.MAXPREPROCESSMESSAGES = std::to_string(kStreams * kRecords);
  });
  kafkaproducer::BuildStartupConfigurations();
  if (!kafkaproducer::OpenStartupProducers(false)) {
    std::fprintf(stderr, "no producer on %s\n", broker.c_str());
    return 1;
  }
  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *kafkaproducer::ConfigFor(0));
  if (!admin.ok()) return 1;
  const std::string topic = "benchanomaly" + algoutils::RandomAlphabetText(8);
  if (!admin.value()->CreateTopic(topic, 1, 1).ok()) return 1;
  auto t0 = Clock::now();
  if (!Fill(broker, topic)) {
    std::fprintf(stderr, "filling the topic failed\n");
    return 1;
  }
  std::printf("filled %d sub-streams x %d records in %.1f s\n", kStreams, kRecords, Seconds(t0));

  testsupport::StandInServer engine(
      [](const testsupport::StandInRequest&, testsupport::StandInAnswer& res) { res.body = "peer groups"; });

  std::vector<std::string> names;
  std::string list;
  for (int s = 0; s < kStreams; ++s) {
    names.push_back("v" + std::to_string(s));
    list += (s > 0 ? "," : "") + names.back();
  }
  const int window = kStreams * kRecords;
  streamreader::StreamReadRequest read;
  read.offset = -1;
  read.mpval = {topic};
  read.kafkacluster = broker;
  read.maxrows = window;
  read.FROMPREDICTIONOPT = 4;
  read.topicid = kTopicId;
  read.streamstojoin = names;

  std::string folder = (std::filesystem::temp_directory_path() / "bench-anomaly-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr || ::chdir(folder.c_str()) != 0) return 1;
  std::FILE* f = std::fopen("user.tok", "w");
  if (f == nullptr) return 1;
  std::fputs("bench-user-token-0123456789", f);
  std::fclose(f);
  zento::CounterStore store;
  zento::http::Request request;
  request.method = "GET";
  request.path = "/zentoanomalytrain";
  request.raw_query = "zentotoken=bench-user-token-0123456789&maintopic=" + topic +
                      "&topicid=" + std::to_string(kTopicId) + "&streamstoanalyse=" + list +
                      "&rollbackoffsets=" + std::to_string(window) +
                      "&vruxhost=http://127.0.0.1&vruxport=" + std::to_string(engine.port()) +
                      "&fullpathtotrainingdata=models";

  // Each sub-stream's records in the order written, as the read must give them.
  std::vector<std::pair<std::string, std::vector<std::string>>> written;
  for (int s = 0; s < kStreams; ++s) {
    written.push_back({"topicid" + std::to_string(kTopicId) + "_" + names[static_cast<size_t>(s)], {}});
    for (int i = 0; i < kRecords; ++i) written.back().second.push_back(Record(s, i));
  }
  std::vector<double> reads, calls, ratios;
  size_t envelope_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto r0 = Clock::now();
    const std::string envelope = streamreader::consumetopicstream(read).envelope;
    reads.push_back(Seconds(r0));
    envelope_bytes = envelope.size();
    if (const std::string wrong = verdict::SameMessages(envelope, written); !wrong.empty()) {
      verdict::Wrong("the sub-stream read alone: " + wrong);
    }

    zento::http::ResponseWriter w;
    auto c0 = Clock::now();
    store.zentoanomalytrain(w, request);
    calls.push_back(Seconds(c0));
    ratios.push_back(calls.back() / reads.back());
    verdict::Check(w.status() == 200 && w.body() == "peer groups",
                   "the call answered " + std::to_string(w.status()) + " " + w.body());
    verdict::ExpectCount(RowsOfFirstVariable(), kRecords, "values of the first variable in the dataset");
  }
  std::sort(reads.begin(), reads.end());
  std::sort(calls.begin(), calls.end());
  std::sort(ratios.begin(), ratios.end());
  const size_t mid = kRounds / 2;
  std::printf("%d sub-streams x %d records of topic id %d (%d values per variable in the dataset); %d rounds\n",
              kStreams, kRecords, kTopicId, RowsOfFirstVariable(), kRounds);
  std::printf("  sub-stream read alone   best %7.3f s, median %7.3f s  (%zu bytes of envelope)\n",
              reads.front(), reads[mid], envelope_bytes);
  std::printf("  anomaly training call   best %7.3f s, median %7.3f s\n", calls.front(), calls[mid]);
  // Each round's call beside the read just before it: the pair shares the
  // machine's load of that moment.
  const double ratio = verdict::Ratio(calls.front(), reads.front(), "the sub-stream read");
  std::printf("  ratio of bests %.2f, per-round ratios %.2f .. %.2f, median %.2f\n", ratio, ratios.front(),
              ratios.back(), ratios[mid]);
  std::filesystem::remove_all(folder);
  verdict::Targets targets;
  targets.AtMost("anomaly training call over the sub-stream read, ratio of the bests", ratio, 1.3, "x");
  return targets.Finish();
}
