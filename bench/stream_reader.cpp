// The stream reader on 3 topics x 6 partitions x 20,000 messages of 300 bytes,
// rollback window 2,000 per partition, beside kcat reading the same offset
// ranges (the newest 2,001 of each partition, one kcat per topic, all three at
// once, each ending after that many messages) in the same run. Also what
// client reuse saves: the cache of clients against a client per read, and one
// client per topic read against one per partition read, on the plain and (when
// the test broker has one) the TLS listener.
// Usage: bench_stream_reader [BROKER [WINDOW [OPTION ROUNDS]]] (default:
// $ZENTO_TEST_KAFKA). Run by hand against scripts/kafka.sh's broker; it fills
// fresh topics first (in a child process, so that the reader's peak memory is
// its own). With OPTION and ROUNDS it only reads with that read option, ROUNDS
// times on warm clients, printing each read's time and own peak resident size (for a
// profiler too: perf record, valgrind --tool=callgrind).
// Targets: option 0 at most 1.0 x kcat, option 4 at most 1.2 x, the first read
// (clients opened) at most 1.5 x kcat (which opens its client every run); the
// reader's peak RSS after its first read at most 2 x kcat's, flat after five
// reads (the highest own peak of rounds 6 to 10 within 5% of that of rounds 1
// to 5, both read options), and the resident memory once idle within 5 MiB
// of the start. Every read, kcat's included, must hold each offset of the window
// once: else the run fails (exit 1). It also prints each compared round's own
// peak for both options, so that a peak that drifts upward over the rounds
// can be told from one that only spreads around a level.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "algoutils/logline.h"
#include "algoutils/mallocarenas.h"
#include "algoutils/random.h"
#include "algoutils/settings.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/clientcache.h"
#include "kafkaproducer/producer.h"
#include "streamreader/fanout.h"
#include "streamreader/reader.h"
#include "verdict.h"

extern char** environ;

namespace {

constexpr int kTopics = 3;
constexpr int kPartitions = 6;
constexpr int kMessages = 20000;  // per partition
constexpr int kSize = 300;
// The window per partition: "bench_stream_reader [BROKER] [WINDOW]" (2,000
// by default; option 4 keeps the newest 2,000 of each partition).
int g_window = 2000;
constexpr int kRounds = 10;  // best of (the machine may be shared)

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A JSON message of exactly kSize bytes naming its topic, with a distinct time.
std::string Message(const std::string& topic, long long n) {
  std::string head = R"({"Topic":")" + topic + R"(","Unixtime":)" +
                     std::to_string(1700000000000000000LL + n) + R"(,"pad":")";
  return head + std::string(kSize - head.size() - 2, 'x') + "\"}";
}

// Deletes the topics this run filled when main returns: each run fills some
// 100 MB that the broker would otherwise keep, and later runs read beside it.
// (A failed check ends the run through std::exit and leaves them, to look
// at.)
struct DeleteFilledOnReturn {
  const std::string& broker;
  const std::vector<std::string>& topics;
  ~DeleteFilledOnReturn() {
    if (topics.empty()) return;
    auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *kafkaproducer::ConfigFor(0), std::chrono::seconds(10));
    if (!admin.ok()) return;
    for (const std::string& topic : topics) (void)admin.value()->DeleteTopic(topic);
  }
};

int Fill(const std::string& broker) {
  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *kafkaproducer::ConfigFor(0));
  if (!admin.ok()) return 1;
  auto producer = kafkaproducer::Producer::Open({broker}, kafkaproducer::getkafkasaslconfig(0),
                                                kafkaproducer::Producer::Mode::kAsync, true);
  if (!producer.ok()) return 1;
  long long n = 0;
  for (int t = 0; t < kTopics; ++t) {
    std::string topic = "bench-stream-" + algoutils::RandomAlphabetText(8);
    topic.erase(std::remove(topic.begin(), topic.end(), '-'), topic.end());
    if (!admin.value()->CreateTopic(topic, kPartitions, 1).ok()) return 1;
    for (int p = 0; p < kPartitions; ++p) {
      for (int i = 0; i < kMessages; ++i) {
        kafkaproducer::ProducerMessage m{topic, Message(topic, ++n), {}, p, {}};
        if (!producer.value()->Enqueue(m).ok()) return 1;
      }
    }
    std::printf("%s\n", topic.c_str());
  }
  if (!producer.value()->Flush(std::chrono::seconds(300)).ok()) return 1;
  return producer.value()->failed() == 0 ? 0 : 1;
}

// Runs kcat once per topic, all at once, each under /usr/bin/time for its
// peak memory (a child's own figure would start from this process's), its
// output to a file of its own; each must exit 0 having printed every
// message of its topic's window. Seconds for the three.
double Kcat(const std::string& broker, const std::vector<std::string>& topics, long& rss_kb) {
  struct Run {
    pid_t pid = 0;
    std::string topic, report, output;
  };
  std::vector<Run> runs;
  const std::string stem =
      (std::filesystem::temp_directory_path() / ("bench-stream-kcat-" + std::to_string(getpid()) + "-")).string();
  auto t0 = Clock::now();
  for (const auto& t : topics) {
    Run run{0, t, stem + t + ".time", stem + t + ".out"};
    std::vector<std::string> cmd = {"/usr/bin/time", "-f", "%M", "-o", run.report, "kcat", "-C",
                                    "-b", broker, "-t", t, "-o",
                                    "-" + std::to_string(g_window + 1), "-c",
                                    std::to_string((g_window + 1) * kPartitions), "-q", "-f",
                                    "%s\n"};
    std::vector<char*> argv;
    for (auto& a : cmd) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, run.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int spawned = posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) verdict::AnchorFailed("cannot start kcat");
    runs.push_back(run);
  }
  std::string failed;
  for (const auto& run : runs) {
    int status = 0;
    waitpid(run.pid, &status, 0);
    if (status != 0) {
      failed += (failed.empty() ? "" : "; ") + ("kcat of " + run.topic + ": " + verdict::ExitText(status));
    }
  }
  double secs = Seconds(t0);
  const size_t expected = static_cast<size_t>((g_window + 1) * kPartitions);
  for (const auto& run : runs) {
    FILE* f = std::fopen(run.report.c_str(), "r");
    long kb = 0;
    if (f != nullptr && std::fscanf(f, "%ld", &kb) == 1) rss_kb = std::max(rss_kb, kb);
    if (f != nullptr) std::fclose(f);
    // Each line one message of its own topic.
    const std::string mark = "{\"Topic\":\"" + run.topic + "\"";
    size_t lines = 0, right = 0;
    char line[1024];
    f = std::fopen(run.output.c_str(), "r");
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
      ++lines;
      right += std::strncmp(line, mark.c_str(), mark.size()) == 0;
    }
    if (f != nullptr) std::fclose(f);
    if (lines != expected || right != expected) {
      failed += (failed.empty() ? "" : "; ") + ("kcat of " + run.topic + " printed " + std::to_string(lines) +
                                                " lines, " + std::to_string(right) + " of them its messages, of " +
                                                std::to_string(expected));
    }
    std::filesystem::remove(run.report);
    std::filesystem::remove(run.output);
  }
  if (!failed.empty()) verdict::AnchorFailed(failed);
  return secs;
}

// The records of an envelope, counted by the field the reader adds to each
// (parsing the whole envelope here would dwarf the reader's own memory).
size_t Records(std::string_view envelope) { return verdict::Occurrences(envelope, "\"Partition\":"); }

// Every offset of every window once (option 4 keeps the newest 2,000 of
// each partition): else the figures mean nothing.
size_t Expected(int option) {
  const int kept = option == 4 ? std::min(g_window, 2000) : g_window + 1;
  return static_cast<size_t>(kTopics * kPartitions * kept);
}

double Ours(const std::string& broker, int enabletls, const std::vector<std::string>& topics,
            int option, size_t& records) {
  streamreader::StreamReadRequest r;
  r.mpval = topics;
  r.kafkacluster = broker;
  r.enabletls = enabletls;
  r.maxrows = g_window;
  r.FROMPREDICTIONOPT = option;
  // The envelope written out as it is read, as kcat prints its messages:
  // counted, not kept (a piece never splits a record).
  records = 0;
  auto t0 = Clock::now();
  (void)streamreader::consumetopicstreamto(r, [&](std::string_view piece) { records += Records(piece); });
  const double secs = Seconds(t0);
  if (option == 0 || option == 4) {
    verdict::ExpectCount(records, Expected(option), "records of an option " + std::to_string(option) + " read");
  }
  return secs;
}

// The partitions of the three topics read with one client per topic read (as
// the reader does) or with one client per partition read (run with the cache
// off, so that every read opens its clients).
double ByClients(const std::string& broker, int enabletls, const std::vector<std::string>& topics,
                 bool per_partition, size_t& bytes) {
  struct Read {
    std::string topic;
    int partition;  // -1: all
  };
  std::vector<Read> reads;
  for (const auto& t : topics) {
    if (per_partition) {
      for (int p = 0; p < kPartitions; ++p) reads.push_back({t, p});
    } else {
      reads.push_back({t, -1});
    }
  }
  std::vector<size_t> sizes(reads.size());
  std::vector<size_t> counts(reads.size());
  auto t0 = Clock::now();
  streamreader::RunTasks(reads.size(), reads.size(), [&](size_t i) {
    streamreader::ChannelRequest r;
    r.enabletls = enabletls;
    r.numpartitions = kPartitions;
    r.maxrows = g_window;
    r.kafkacluster = broker;
    r.topic = reads[i].topic;
    r.consumerid = "StreamConsumer";
    const std::string records = streamreader::consumelinuxchannels(r, reads[i].partition).records;
    sizes[i] = records.size();
    counts[i] = Records(records);
  });
  double secs = Seconds(t0);
  bytes = 0;
  for (size_t s : sizes) bytes += s;
  size_t records = 0;
  for (size_t c : counts) records += c;
  verdict::ExpectCount(records, Expected(0), std::string("records read with a client per ") +
                                                 (per_partition ? "partition" : "topic"));
  return secs;
}

// Resident memory now (not the peak), in kB.
// A field of /proc/self/status in kB: VmRSS, or RssAnon (the memory of its
// own, without the library code paged in by the first read).
long CurrentRssKb(const char* field = "VmRSS") {
  FILE* f = std::fopen("/proc/self/status", "r");
  long kb = -1;
  char line[256];
  while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
    const size_t n = std::strlen(field);
    if (std::strncmp(line, field, n) == 0 && line[n] == ':' && std::sscanf(line + n + 1, "%ld", &kb) == 1) break;
  }
  if (f != nullptr) std::fclose(f);
  return kb;
}

long SelfRssKb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The peak resident size read by read: Lap() gives the peak since the last
// lap and starts the next one (the kernel's high-water mark is reset through
// /proc/self/clear_refs, which getrusage's figure follows too), Peak() the
// peak since the meter was made, laps included.
class PeakMeter {
 public:
  PeakMeter() : peak_(SelfRssKb()) {}
  long Lap() {
    const long lap = CurrentRssKb("VmHWM");
    peak_ = std::max(peak_, lap);
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    const bool written = f != nullptr && std::fputs("5", f) >= 0;
    const bool closed = f != nullptr && std::fclose(f) == 0;
    resets_ = resets_ && written && closed;
    return lap;
  }
  long Peak() const { return std::max(peak_, CurrentRssKb("VmHWM")); }
  // False when the mark could not be reset: laps are then peaks so far.
  bool resets() const { return resets_; }

 private:
  long peak_;
  bool resets_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  algoutils::LimitMallocArenas();  // as the service runs
  const bool fill = argc > 1 && std::string(argv[1]) == "fill";
  std::string broker = argc > (fill ? 2 : 1) ? argv[fill ? 2 : 1] : "";
  if (broker.empty() && std::getenv("ZENTO_TEST_KAFKA") != nullptr) {
    broker = std::getenv("ZENTO_TEST_KAFKA");
  }
  if (broker.empty()) {
    std::fprintf(stderr, "usage: %s [BROKER] (or set ZENTO_TEST_KAFKA)\n", argv[0]);
    return 1;
  }
  algoutils::log::SetSink([](std::string_view) {});
  algoutils::UpdateSettings([&](algoutils::Settings& s) {
    s.ONPREM = "1";
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = broker;
  });
  kafkaproducer::BuildStartupConfigurations();
  if (fill) return Fill(broker);
  if (argc > 2) g_window = std::max(1, std::min(kMessages - 1, std::atoi(argv[2])));
  const int profile_option = argc > 4 ? std::atoi(argv[3]) : -1;
  const int profile_rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 0;

  std::string self = std::filesystem::canonical("/proc/self/exe").string();
  std::vector<std::string> topics;
  const DeleteFilledOnReturn delete_filled{broker, topics};
  {
    auto t0 = Clock::now();
    FILE* p = popen((self + " fill " + broker).c_str(), "r");
    char line[256];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
      std::string t(line);
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
      if (!t.empty()) topics.push_back(t);
    }
    if (p == nullptr || pclose(p) != 0 || topics.size() != kTopics) {
      std::fprintf(stderr, "filling the topics failed\n");
      return 1;
    }
    std::printf("filled %d topics x %d partitions x %d messages of %d bytes in %.1f s\n", kTopics,
                kPartitions, kMessages, kSize, Seconds(t0));
  }
  // The TLS listener's client configuration, when the broker has one.
  const char* tls_broker = std::getenv("ZENTO_TEST_KAFKA_SSL");
  if (tls_broker != nullptr) {
    auto tls = std::make_shared<kafkaproducer::ClientConfig>();
    tls->Set("security.protocol", "ssl");
    tls->Set("ssl.ca.location", std::getenv("ZENTO_TEST_KAFKA_CA"));
    tls->Set("ssl.certificate.location", std::getenv("ZENTO_TEST_KAFKA_CLIENT_CERT"));
    tls->Set("ssl.key.location", std::getenv("ZENTO_TEST_KAFKA_CLIENT_KEY"));
    kafkaproducer::SetStartupConfigurations(
        {tls, kafkaproducer::startupconfigs()->kafkaconfig0, std::nullopt, std::nullopt});
  }
  if (profile_rounds > 0) {
    // Each read's time and its own peak resident size, so that a change can
    // be judged read by read.
    PeakMeter meter;
    const long base = CurrentRssKb();
    size_t records = 0;
    (void)meter.Lap();
    const double first = Ours(broker, 0, topics, profile_option, records);  // opens the clients
    const long first_peak = meter.Lap();
    std::vector<double> times;
    std::vector<long> peaks;
    for (int round = 0; round < profile_rounds; ++round) {
      times.push_back(Ours(broker, 0, topics, profile_option, records));
      peaks.push_back(meter.Lap());
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("option %d: first read %.3f s (peak %ld MiB, %ld MiB before); warm reads: best %.3f s, median "
                "%.3f s, %zu records; peak per warm read, MiB:",
                profile_option, first, first_peak / 1024, base / 1024, sorted.front(), sorted[sorted.size() / 2],
                records);
    for (long kb : peaks) std::printf(" %ld", kb / 1024);
    std::printf("; resident after them %.1f MiB (anonymous %.1f, files %.1f)\n",
                static_cast<double>(CurrentRssKb()) / 1024, static_cast<double>(CurrentRssKb("RssAnon")) / 1024,
                static_cast<double>(CurrentRssKb("RssFile")) / 1024);
    return 0;
  }
  const kafkaproducer::ClientCache::Limits cache_on;
  kafkaproducer::ClientCache::Limits cache_off;
  cache_off.capacity = 0;
  PeakMeter meter;
  const long rss_before = meter.Peak();
  const long resident_before = CurrentRssKb();
  const long anon_before = CurrentRssKb("RssAnon");

  // The reader against kcat, with the cache as the service runs it (the
  // first read opens the clients, later ones find them).
  double kcat = 1e9, ours4 = 1e9, ours0 = 1e9, first0 = 0;
  long kcat_rss = 0, rss_read0 = 0, rss_read4 = 0;
  size_t records4 = 0, records0 = 0;
  // Each round's own peaks: whether the peak moves from round to round, and
  // whether it drifts upward or only spreads.
  std::vector<long> peaks0, peaks4;
  for (int round = 0; round < kRounds; ++round) {
    kcat = std::min(kcat, Kcat(broker, topics, kcat_rss));
    (void)meter.Lap();
    double o0 = Ours(broker, 0, topics, 0, records0);
    peaks0.push_back(meter.Lap());
    if (round == 0) first0 = o0, rss_read0 = meter.Peak();
    ours0 = std::min(ours0, o0);
    ours4 = std::min(ours4, Ours(broker, 0, topics, 4, records4));
    peaks4.push_back(meter.Lap());
    if (round == 0) rss_read4 = meter.Peak();
  }

  // The reader's peak as the service runs it: every compared round done.
  const long rss_rounds = meter.Peak();

  // Client reuse: no cache (every read opens its clients) against the cache,
  // and, without the cache, a client per partition read against one per topic.
  struct Reuse {
    double cached = 1e9, uncached = 1e9, per_topic = 1e9, per_partition = 1e9;
  };
  auto reuse = [&](const std::string& cluster, int enabletls) {
    Reuse r;
    size_t records = 0, bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
      kafkaproducer::SetSharedClientLimits(cache_off);
      r.uncached = std::min(r.uncached, Ours(cluster, enabletls, topics, 0, records));
      r.per_topic = std::min(r.per_topic, ByClients(cluster, enabletls, topics, false, bytes));
      r.per_partition = std::min(r.per_partition, ByClients(cluster, enabletls, topics, true, bytes));
      kafkaproducer::SetSharedClientLimits(cache_on);
      (void)Ours(cluster, enabletls, topics, 0, records);  // fills the cache
      r.cached = std::min(r.cached, Ours(cluster, enabletls, topics, 0, records));
    }
    return r;
  };
  const Reuse plain = reuse(broker, 0);
  std::optional<Reuse> tls;
  if (tls_broker != nullptr) tls = reuse(tls_broker, 1);
  const long rss_after = meter.Peak();
  const long resident_after = CurrentRssKb();
  // Idle as the service gets: the cache's clients expired (closed here at
  // once), the fan-out workers gone after their idle time, and freed memory
  // handed back as the service's trim loop does.
  kafkaproducer::SetSharedClientLimits(cache_on);
  std::this_thread::sleep_for(std::chrono::seconds(11));
  algoutils::TrimMemory();
  const long resident_idle = CurrentRssKb();
  const long anon_idle = CurrentRssKb("RssAnon");

  std::printf("window %d per partition (%d offsets read each), best of %d rounds, broker %s\n",
              g_window, g_window + 1, kRounds, broker.c_str());
  std::printf("  kcat, one per topic, at once         %7.3f s   peak RSS %4ld MiB per kcat\n",
              kcat, kcat_rss / 1024);
  auto line = [&](const char* name, double secs, size_t records) {
    const double ratio = verdict::Ratio(secs, kcat, "kcat");
    std::printf("  %-38s %7.3f s   ratio %.2f   %zu records\n", name, secs, ratio, records);
    return ratio;
  };
  const double ratio0 = line("consumetopicstream, option 0", ours0, records0);
  const double ratio4 = line("consumetopicstream, option 4 (sorted)", ours4, records4);
  // kcat opens its client on every run: the reader's first read is the like.
  std::printf("  first read (clients opened)            %7.3f s   ratio %.2f to kcat (cold)\n", first0,
              first0 / kcat);
  auto reuse_lines = [&](const char* listener, const Reuse& r) {
    std::printf("  %s: read with cached clients      %7.3f s, without cache %7.3f s  (%.2fx)\n",
                listener, r.cached, r.uncached, r.uncached / r.cached);
    std::printf("  %s: without cache, a client per topic read %7.3f s, per partition read %7.3f s  "
                "(%.2fx)\n",
                listener, r.per_topic, r.per_partition, r.per_partition / r.per_topic);
  };
  reuse_lines("plain", plain);
  if (tls) reuse_lines("TLS  ", *tls);
  std::printf("  reader peak RSS: %ld MiB before reading, %ld MiB after the first option 0 read, "
              "%ld MiB after the first option 4 read, %ld MiB after the %d compared rounds, "
              "%ld MiB after the client-reuse runs\n",
              rss_before / 1024, rss_read0 / 1024, rss_read4 / 1024, rss_rounds / 1024, kRounds,
              rss_after / 1024);
  auto round_peaks = [&](const char* name, const std::vector<long>& peaks) {
    std::printf("  %s peak RSS, %s:", meter.resets() ? "each round's own" : "(the mark could not be reset) the",
                name);
    for (long kb : peaks) std::printf(" %ld", kb / 1024);
    std::printf(" MiB\n");
  };
  round_peaks("option 0", peaks0);
  round_peaks("option 4", peaks4);
  std::printf("  resident: %.1f MiB before reading, %.1f MiB after every read, %.1f MiB once idle "
              "(clients expired, memory trimmed)\n",
              static_cast<double>(resident_before) / 1024, static_cast<double>(resident_after) / 1024,
              static_cast<double>(resident_idle) / 1024);
  std::printf("  anonymous resident: %.1f MiB before reading, %.1f MiB once idle\n",
              static_cast<double>(anon_before) / 1024, static_cast<double>(anon_idle) / 1024);

  verdict::Targets targets;
  targets.AtMost("option 0 over kcat", ratio0, 1.0, "x");
  targets.AtMost("option 4 over kcat", ratio4, 1.2, "x");
  targets.AtMost("first read (clients opened) over kcat", first0 / kcat, 1.5, "x");
  targets.AtMost("peak RSS after the first option 0 read over kcat's",
                 verdict::Ratio(static_cast<double>(rss_read0), static_cast<double>(kcat_rss), "kcat's peak RSS"),
                 2, "x");
  // Flat after five reads: the rounds after the fifth peak where the first
  // five did (the allocator's arenas settle within the first few reads).
  auto highest = [&](size_t from, size_t to) {
    long most = 0;
    for (size_t k = from; k < to && k < peaks0.size(); ++k) most = std::max({most, peaks0[k], peaks4[k]});
    return static_cast<double>(most);
  };
  targets.AtMost("highest peak of rounds 6 to 10 over that of rounds 1 to 5",
                 verdict::Ratio(highest(5, static_cast<size_t>(kRounds)), highest(0, 5), "the first rounds' peak"), 1.05, "x");
  targets.AtMost("resident once idle above the start", static_cast<double>(resident_idle - resident_before) / 1024,
                 5, "MiB");
  return targets.Finish();
}
