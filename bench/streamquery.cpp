// One "/streamquery" call over 10 preprocessed streams x 2,000-message
// windows with conditions of three comparisons each, from the request to the
// last result message produced, beside the stream reader alone reading the
// same windows in the same run. Target: the call at most 1.3 x the read. The
// read must hold each offset once with its message, in order, the
// conditions must each give a result when evaluated here, and each call must
// publish those results' messages (but the time and key of sending).
// Usage: bench_streamquery [BROKER] (default: $ZENTO_TEST_KAFKA). Run by hand
// against scripts/kafka.sh's broker; it fills fresh topics first.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/urltext.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientconfig.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"
#include "streamreader/reader.h"
#include "zento/analytics/queryrun.h"
#include "routebench.h"
#include "zento/counterstore.h"

namespace {

constexpr int kStreams = 10;
constexpr int kMessages = 2000;  // the window of each stream
constexpr int kRounds = 5;       // best of (the machine may be shared)

using Clock = std::chrono::steady_clock;
using routebench::Joined;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Preprocessed message n (from 1) as the preprocessing route writes them,
// values between 40 and 60 with a spike now and then.
std::string Preprocessed(const std::string& topic, long long n) {
  const long long t = 1700000000000000000LL + n * 1000000000LL;
  algoutils::OJson m;
  m["hyperprediction"] = std::to_string(n % 97 == 0 ? 400 + n % 13 : 40 + n % 21) + ".000";
  m["Topic"] = topic;
  m["Type"] = "External";
  m["ProducerId"] = "bench";
  m["TimeStamp"] = "2023-11-14 22:13:20";
  m["Unixtime"] = t;
  m["kafkakey"] = "KJW-" + std::to_string(n);
  m["Preprocesstype"] = "Max";
  m["WindowStartTime"] = "2023-11-14 22:13:20.0 +0000 UTC";
  m["WindowEndTime"] = "2023-11-14 22:14:20.0 +0000 UTC";
  m["WindowStartUnixTime"] = std::to_string(t - 60000000000LL);
  m["WindowEndUnixTime"] = std::to_string(t);
  m["Conditions"] = "";
  m["Identifier"] = "device-7,line-2";
  m["PreprocessIdentifier"] = "";
  m["Numberofmessages"] = 100;
  return algoutils::DumpJson(m);
}

// The message the fill wrote at that offset of stream t (one partition).
std::string Written(const std::vector<std::string>& topics, size_t t, int64_t offset) {
  return Preprocessed(topics[t], static_cast<long long>(t) * kMessages + offset + 1);
}

bool Fill(const std::string& broker, const std::vector<std::string>& topics) {
  auto producer = kafkaproducer::Producer::Open({broker}, kafkaproducer::getkafkasaslconfig(0),
                                                kafkaproducer::Producer::Mode::kAsync, true);
  if (!producer.ok()) return false;
  for (size_t t = 0; t < topics.size(); ++t) {
    for (int i = 0; i < kMessages; ++i) {
      kafkaproducer::ProducerMessage pm{topics[t], Written(topics, t, i), {}, 0, {}};
      if (!producer.value()->Enqueue(pm).ok()) return false;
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
  for (int i = 0; i < kStreams; ++i) streams.push_back(routebench::NewTopic(*admin.value(), "benchquery", 1));
  const std::string out = routebench::NewTopic(*admin.value(), "benchqueryout", 1);
  if (out.empty() || std::count(streams.begin(), streams.end(), "") > 0) return 1;
  auto t0 = Clock::now();
  if (!Fill(broker, streams)) {
    std::fprintf(stderr, "filling the topics failed\n");
    return 1;
  }
  std::printf("filled %d topics x %d preprocessed messages in %.1f s\n", kStreams, kMessages, Seconds(t0));

  // Four conditions of three comparisons: ranges, alternatives across
  // streams, and two sub-queries.
  const std::string& a = streams[0];
  const std::string& b = streams[1];
  const std::string& c = streams[2];
  const std::vector<std::string> conditions = {
      a + " > 45 and " + a + " < 55 and " + a + " >= 46",
      a + " > 300 or " + b + " > 300 or " + c + " > 300",
      b + " <= 41 or " + c + " = 50 or " + streams[3] + " >= 59",
      streams[4] + " > 50 and " + streams[4] + " < 60 and " + streams[4] + " > 51:" + streams[5] + " > 0 or " +
          streams[6] + " > 0 or " + streams[7] + " > 0",
  };

  streamreader::StreamReadRequest read;
  read.mpval = streams;
  read.kafkacluster = broker;
  read.maxrows = kMessages;
  read.FROMPREDICTIONOPT = 4;

  routebench::ScratchFolder folder;
  if (!folder.ok()) return 1;
  zento::CounterStore store;
  zento::http::Request request;
  request.method = "GET";
  request.path = "/streamquery";
  request.raw_query = std::string("zentotoken=") + routebench::kToken + "&topicname=" + Joined(streams, ",") +
                      "&streamstojoin=" + Joined(streams, ",") + "&wherecondition=" +
                      Joined(std::vector<std::string>(kStreams, "n/a"), ",") + "&maxrows=" +
                      std::to_string(kMessages) + "&preprocessconditions=" +
                      algoutils::EscapeQueryComponent(Joined(conditions, ";")) + "&preprocesstopic=" + out;

  // Where the time of a call goes besides the read: the kernels alone, the
  // pieces read here on one thread (the call reads them on the streams' own
  // read tasks).
  double pieces_time = 1e9, kernels = 1e9;
  std::vector<std::string> expected;
  {
    const std::vector<std::string> elements = streamreader::consumetopicstreamelements(read);
    zento::analytics::StreamQueryRequest q;
    q.topicname = Joined(streams, ",");
    q.streamstojoin = q.topicname;
    q.wherecondition = Joined(std::vector<std::string>(kStreams, "n/a"), ",");
    q.preprocessconditions = Joined(conditions, ";");
    q.preprocesstopic = out;
    const zento::analytics::QueryPieceShape shape = zento::analytics::QueryShapeOf(q);
    for (int round = 0; round < kRounds; ++round) {
      auto p0 = Clock::now();
      std::vector<zento::analytics::QueryPiece> pieces;
      for (const std::string& element : elements) pieces.push_back(zento::analytics::ReadQueryPiece(element, shape));
      pieces_time = std::min(pieces_time, Seconds(p0));
      auto k0 = Clock::now();
      const auto results = zento::analytics::EvaluateQueries(std::move(pieces), q);
      kernels = std::min(kernels, Seconds(k0));
      verdict::ExpectCount(results.size(), conditions.size(), "results of the conditions");
      // What a call must publish: these results' messages.
      expected.clear();
      for (const auto& result : results) {
        expected.push_back(routebench::Comparable(
            algoutils::DumpJson(zento::analytics::BuildQueryMessage(result, q, zento::analytics::StampNow()))));
      }
      std::sort(expected.begin(), expected.end());
    }
  }

  routebench::TopicGrowth published(broker, out);
  std::vector<verdict::WindowStream> windows;
  for (const auto& topic : streams) windows.push_back({topic, 1, 0, kMessages});
  const routebench::BesideReader t = routebench::TimeBesideReader(
      read, kRounds, windows,
      [&](size_t stream, int32_t, int64_t offset) { return Written(streams, stream, offset); },
      [&] {
        zento::http::ResponseWriter w;
        store.streamqueryprocessing(w, request);
        routebench::ExpectAnsweredNothing(w);
      },
      [&] { routebench::ExpectSamePublished(published.Gained(), expected, "a call published"); });
  std::printf("%d preprocessed streams x %d messages, %zu conditions of three comparisons; best of %d\n", kStreams,
              kMessages, conditions.size(), kRounds);
  const double ratio = verdict::Ratio(t.call, t.reader, "the stream reader");
  std::printf("  stream reader alone             %7.3f s   (%zu bytes of envelope)\n", t.reader, t.envelope_bytes);
  std::printf("  stream query call, published    %7.3f s   ratio %.2f\n", t.call, ratio);
  std::printf("  stream pieces read, one thread  %7.3f s\n", pieces_time);
  std::printf("  filter and evaluation           %7.3f s\n", kernels);
  verdict::Targets targets;
  targets.AtMost("stream query call over the stream reader", ratio, 1.3, "x");
  return targets.Finish();
}
