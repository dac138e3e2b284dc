// RTMS kernel benchmark: 3 streams x 2,000 messages of about 200 bytes, 10
// search items (half of them regular expressions), no entities. One pass of
// runrtms (search, window files, scores, messages to a discarding sender) on
// a fresh folder (every find new) and again on the same windows (every find
// known), beside the baseline of reading the same three windows as JSON.
// The target for the whole call is 1.5x the stream reads; the reads are not
// part of this kernel, so the JSON read of the windows stands in for the
// least any reader of them costs. Run: bench_rtms [repetitions]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algoutils/fanout.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "zento/textsearch/rtmspass.h"
#include "zento/textsearch/rtmstext.h"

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

std::string Envelope(const std::string& topic, std::mt19937& rng) {
  algoutils::OJson reads = algoutils::OJson::array();
  for (int i = 0; i < kMessages; ++i) {
    algoutils::OJson r;
    r["RTMSMessage"] = Message(rng);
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  algoutils::log::SetDebugLevel("0");  // INFO lines off, as in production runs
  algoutils::log::SetSink([](std::string_view) {});

  const fs::path root = fs::temp_directory_path() / ("bench-rtms-" + std::to_string(::getpid()));
  std::mt19937 rng(7);
  RtmsCall call;
  call.cluster = "bench:9092";
  call.rtmsstream = "syslog,auth,app";
  for (const char* topic : {"syslog", "auth", "app"}) call.reads.push_back({topic, Envelope(topic, rng)});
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
  settings.workers = algoutils::DefaultFanoutWorkers();
  const algoutils::MessageSender discard = [](const std::string&, const std::string&,
                                              const std::string&) {
    return algoutils::SendOutcome{std::nullopt, "0", "1"};
  };

  size_t bytes = 0;
  for (const StreamRead& r : call.reads) bytes += r.jsonb.size();

  std::vector<double> baseline, fresh, known;
  size_t messages = 0;
  for (int k = 0; k < repetitions; ++k) {
    auto t0 = Clock::now();
    size_t records = 0;
    for (const StreamRead& r : call.reads) {
      auto doc = nlohmann::json::parse("{ \"Preprocessdata\":[" + r.jsonb + "]}");
      records += doc["Preprocessdata"][0]["StreamTopicDetails"]["TopicReads"].size();
    }
    baseline.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (records != kStreams * kMessages) return 1;

    fs::remove_all(root);
    fs::create_directories(root / "rtms");
    OffsetSums sums;
    call.offsetsum = 100;
    t0 = Clock::now();
    RtmsOutcome first = runrtms(call, settings, discard, sums);
    fresh.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    messages = first.messages.size();
    call.offsetsum = 200;
    t0 = Clock::now();
    (void)runrtms(call, settings, discard, sums);
    known.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  fs::remove_all(root);

  const double base = Median(baseline);
  std::printf("windows: %d streams x %d messages, %.1f MB of envelopes; 10 items (5 expressions); "
              "%zu fan-out workers; median of %d\n",
              kStreams, kMessages, bytes / 1e6, settings.workers, repetitions);
  std::printf("baseline  JSON read of the 3 windows        %8.1f ms\n", base);
  std::printf("runrtms   fresh folder (every find new)     %8.1f ms  ratio %.2f  (%zu messages)\n",
              Median(fresh), Median(fresh) / base, messages);
  std::printf("runrtms   same windows (every find known)   %8.1f ms  ratio %.2f\n", Median(known),
              Median(known) / base);
  return 0;
}
