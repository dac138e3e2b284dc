// One "/preprocesscustomjson" call in statistics mode over 20,000 nested JSON
// records of about 1 KB (200 devices, 3 subtopics; 10 partitions x 2,000),
// from the request to the last preprocessed message produced, beside the
// stream reader alone reading the same window in the same run. Target: the
// call at most 2 x the read. The read must hold each offset once with its
// record, in order, and each call must publish the messages the driver
// published here on the same window (but the time and key of sending).
// Usage: bench_customjson [BROKER] (default: $ZENTO_TEST_KAFKA). Run by hand
// against scripts/kafka.sh's broker; it fills a fresh topic first.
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
#include "algoutils/urltext.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"
#include "streamreader/reader.h"
#include "algoutils/jsonpath.h"
#include "algoutils/topicids.h"
#include "zento/counterstore.h"
#include "zento/customjson/driver.h"
#include "zento/customjson/tables.h"
#include "zento/customjson/window.h"
#include "routebench.h"

namespace {

constexpr int kPartitions = 10;
constexpr int kPerPartition = 2000;  // the reader's window of each partition
constexpr int kDevices = 200;
constexpr int kRounds = 3;  // best of (the machine may be shared)
const char* const kSubtopics[] = {"temperature", "pressure", "humidity"};
constexpr const char* kCriteria =
    "uid=device.serial,filter:type=reading~subtopics=measure.code~values=measure.value"
    "~identifiers=device.site~datetime=time~msgid=id~latlong=device.geo.lat:device.geo.lon";

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A reading of about 1 KB: the measure, the device with its place, and notes.
std::string Reading(long long n) {
  algoutils::OJson r;
  r["type"] = "reading";
  r["id"] = "msg-" + std::to_string(n);
  r["time"] = "2024-05-01T10:" + std::to_string(10 + n % 50) + ":" + std::to_string(10 + n % 50) + ".123Z";
  r["device"] = {{"serial", "dev-" + std::to_string(n % kDevices)},
                 {"site", "plant-" + std::to_string(n % 7)},
                 {"geo", {{"lat", 45.0 + static_cast<double>(n % 100) / 1000}, {"lon", -75.0}}},
                 {"firmware", {{"version", "4.2.1"}, {"build", n % 1000}}}};
  r["measure"] = {{"code", kSubtopics[(n / kDevices) % 3]}, {"value", 20 + n % 17}, {"unit", "si"}};
  r["notes"] = std::string(600, static_cast<char>('a' + n % 26));
  return algoutils::DumpJson(r);
}

bool Fill(const std::string& broker, const std::string& topic) {
  auto producer = kafkaproducer::Producer::Open({broker}, kafkaproducer::getkafkasaslconfig(0),
                                                kafkaproducer::Producer::Mode::kAsync, true);
  if (!producer.ok()) return false;
  for (int p = 0; p < kPartitions; ++p) {
    for (int i = 0; i < kPerPartition; ++i) {
      kafkaproducer::ProducerMessage m{topic, Reading(static_cast<long long>(p) * kPerPartition + i), {}, p, {}};
      if (!producer.value()->Enqueue(m).ok()) return false;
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
  const std::string topic = "benchcj" + algoutils::RandomIdentifier(8);
  const std::string out = "benchcjout" + algoutils::RandomIdentifier(8);
  if (!admin.value()->CreateTopic(topic, kPartitions, 1).ok() || !admin.value()->CreateTopic(out, 1, 1).ok()) return 1;
  auto t0 = Clock::now();
  if (!Fill(broker, topic)) {
    std::fprintf(stderr, "filling the topic failed\n");
    return 1;
  }
  std::printf("filled %d partitions x %d records of %zu bytes in %.1f s\n", kPartitions, kPerPartition,
              Reading(0).size(), Seconds(t0));

  streamreader::StreamReadRequest read;
  read.mpval = {topic};
  read.kafkacluster = broker;
  read.maxrows = kPerPartition;
  read.FROMPREDICTIONOPT = 4;

  routebench::ScratchFolder folder;
  if (!folder.ok()) return 1;
  zento::CounterStore store;
  zento::http::Request request;
  request.method = "GET";
  request.path = "/preprocesscustomjson";
  request.raw_query = std::string("zentotoken=") + routebench::kToken + "&topicname=" + topic + "&preprocesslogic=avg,max" +
                      "&maxrows=" + std::to_string(kPerPartition) + "&preprocesstopic=" + out +
                      "&jsoncriteria=" + algoutils::EscapeQueryComponent(kCriteria);

  // Where the time of a call goes: parsing the window's records (the call
  // parses each partition's records while others are still read), the
  // driver on the parsed window with a sender that answers at once, and the
  // same driver producing for real, whose messages are what every call must
  // publish.
  double parse = 1e9, compute = 1e9, produce = 1e9;
  routebench::TopicGrowth published(broker, out);
  std::vector<std::string> per_run;  // what one driver run publishes
  {
    const std::vector<streamreader::sname> streams = streamreader::consumetopicstreamresults(read);
    zento::customjson::DriverRequest run;
    run.jsoncriteria = kCriteria;
    run.maintopic = out;
    run.preprocesslogic = "avg,max";
    run.rawtopic = run.mainsourcetopic = topic;
    zento::customjson::DriverServices services = zento::customjson::ServicesFor(out, 0);
    zento::customjson::DriverServices quiet = services;
    quiet.send_all = nullptr;
    quiet.send = [](const std::string&, const std::string&, const std::string&) {
      return algoutils::SendOutcome{std::nullopt, "0", "0"};
    };
    for (int round = 0; round < kRounds; ++round) {
      auto p0 = Clock::now();
      auto window = zento::customjson::ParseWindow(streams);
      parse = std::min(parse, Seconds(p0));
      verdict::Check(window.ok(), "the window does not parse");
      run.window = std::move(*window);
      auto q0 = Clock::now();
      verdict::Check(zento::customjson::parsecustomjson(run, quiet).ok(), "the driver failed");
      compute = std::min(compute, Seconds(q0));
      auto s0 = Clock::now();
      verdict::Check(zento::customjson::parsecustomjson(run, services).ok(), "the producing driver failed");
      produce = std::min(produce, Seconds(s0));
      run.window.reset();
      std::vector<std::string> gained = published.Gained();
      verdict::Check(!gained.empty(), "a driver run published nothing");
      if (!per_run.empty()) routebench::ExpectSamePublished(gained, per_run, "a driver run published");
      per_run = std::move(gained);
    }
  }

  const routebench::BesideReader t = routebench::TimeBesideReader(
      read, kRounds, {{topic, kPartitions, 0, kPerPartition}},
      [](size_t, int32_t partition, int64_t offset) {
        return Reading(static_cast<long long>(partition) * kPerPartition + offset);
      },
      [&] {
        zento::http::ResponseWriter w;
        store.preprocesscustomjson(w, request);
        routebench::ExpectAnsweredNothing(w);
      },
      [&] { routebench::ExpectSamePublished(published.Gained(), per_run, "a call published"); });
  std::printf("%d records (%d devices x 3 subtopics), keywords avg,max; best of %d\n", kPartitions * kPerPartition,
              kDevices, kRounds);
  std::printf("  stream reader alone          %7.3f s   (%zu bytes of envelope)\n", t.reader, t.envelope_bytes);
  const double ratio = verdict::Ratio(t.call, t.reader, "the stream reader");
  std::printf("  custom-JSON call, produced   %7.3f s   ratio %.2f   (%lld messages)\n", t.call, ratio,
              static_cast<long long>(per_run.size()));
  std::printf("  of which: window parse %.3f s; driver on the parsed window %.3f s without producing, %.3f s producing\n",
              parse, compute, produce);
  verdict::Targets targets;
  targets.AtMost("custom-JSON call over the stream reader", ratio, 2, "x");
  return targets.Finish();
}
