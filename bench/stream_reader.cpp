// The stream reader on 3 topics x 6 partitions x 20,000 messages of 300 bytes,
// rollback window 2,000 per partition, beside kcat reading the same offset
// ranges (the newest 2,001 of each partition, one kcat per topic, all three at
// once, each ending after that many messages) in the same run; both write
// what they read to a file. Also what client reuse saves: the cache of
// clients against a client per read, and one client per topic read against
// one per partition read, on the plain and (when the test broker has one)
// the TLS listener.
// Usage: bench_stream_reader [BROKER [WINDOW [OPTION ROUNDS]]] (default:
// $ZENTO_TEST_KAFKA). Run by hand against scripts/kafka.sh's broker; it fills
// fresh topics first (in a child process, so that the reader's peak memory is
// its own). With OPTION and ROUNDS it only reads with that read option, ROUNDS
// times on warm clients, printing each read's time and own peak resident size (for a
// profiler too: perf record, valgrind --tool=callgrind).
// Targets, each the best of ten runs against kcat's best of ten in the same
// rounds: option 0 at most 1.0 x kcat, option 4 at most 1.2 x, a read that
// opens its clients (the cache off) at most 1.5 x kcat (which opens its
// client every run); the reader's peak RSS after its first read at most 2 x
// kcat's, flat after five reads (the highest own peak of rounds 6 to 10
// within 5% of that of rounds 1 to 5, both read options), and its own
// (anonymous) resident memory once idle at most 4 MiB above the start: the
// windows (14 MiB of records each) and the clients given back (clients left
// open hold 6 MiB), what the allocator and the Kafka library keep for the
// next read staying (2.2 to 2.7 MiB here in every version measured). The resident size with the
// library code that the reads paged in from files (about 8 MiB more, never
// given back while the process runs) is printed, not judged. Every read,
// kcat's included, must hold each offset of the window
// once, with the message written there, in order (streams, partitions, then
// offsets; kcat each partition's offsets), and nothing else: else the run
// fails (exit 1). It also prints each compared round's own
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
#include "windowcheck.h"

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

// The message the fill wrote at that offset of topic t's partition: the
// fill numbers the messages across topics and partitions from 1.
std::string Written(const std::vector<std::string>& topics, size_t t, int32_t partition, int64_t offset) {
  return Message(topics[t], static_cast<long long>(t) * kPartitions * kMessages +
                                static_cast<long long>(partition) * kMessages + offset + 1);
}

// How many of each partition's newest offsets a read gives: the window and
// the offset before it (option 4 keeps the newest 2,000 of each partition).
int64_t Kept(int option) { return option == 4 ? std::min(g_window, 2000) : g_window + 1; }

// The check of a read of the topics' newest `kept` offsets per partition.
verdict::WindowCheck NewestOffsets(const std::vector<std::string>& topics, int64_t kept) {
  std::vector<verdict::WindowStream> streams;
  for (const auto& t : topics) streams.push_back({t, kPartitions, kMessages - kept, kMessages});
  return verdict::WindowCheck(
      streams, [&topics](size_t t, int32_t partition, int64_t offset) { return Written(topics, t, partition, offset); });
}

// A file of this run in the temporary folder.
std::string ScratchFile(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("bench-stream-" + std::to_string(getpid()) + "-" + name))
      .string();
}

// Runs kcat once per topic, all at once, each under /usr/bin/time for its
// peak memory (a child's own figure would start from this process's), its
// output to a file of its own; each must exit 0 having printed each offset
// of its topic's window once, with its message. Seconds for the three.
double Kcat(const std::string& broker, const std::vector<std::string>& topics, long& rss_kb) {
  struct Run {
    pid_t pid = 0;
    std::string topic, report, output;
  };
  std::vector<Run> runs;
  auto t0 = Clock::now();
  for (const auto& t : topics) {
    Run run{0, t, ScratchFile(t + ".time"), ScratchFile(t + ".out")};
    std::vector<std::string> cmd = {"/usr/bin/time", "-f", "%M", "-o", run.report, "kcat", "-C",
                                    "-b", broker, "-t", t, "-o",
                                    "-" + std::to_string(g_window + 1), "-c",
                                    std::to_string((g_window + 1) * kPartitions), "-q", "-f",
                                    "%p\t%o\t%s\n"};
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
  verdict::WindowCheck check = NewestOffsets(topics, g_window + 1);
  for (const auto& run : runs) {
    FILE* f = std::fopen(run.report.c_str(), "r");
    long kb = 0;
    if (f != nullptr && std::fscanf(f, "%ld", &kb) == 1) rss_kb = std::max(rss_kb, kb);
    if (f != nullptr) std::fclose(f);
    if (!check.File(run.output, [&](std::string_view piece) { check.KcatLines(piece, run.topic); })) {
      failed += (failed.empty() ? "" : "; ") + ("no output of kcat of " + run.topic);
    }
    std::filesystem::remove(run.report);
    std::filesystem::remove(run.output);
  }
  if (const std::string wrong = check.Verdict(); !wrong.empty()) {
    failed += (failed.empty() ? "" : "; ") + ("kcat printed " + wrong);
  }
  if (!failed.empty()) verdict::AnchorFailed(failed);
  return secs;
}

// One read, its envelope written to a file as it is read, as kcat prints
// its messages (a piece never splits a record). The check of the file comes
// apart: CheckOurs, once the read's own peak is taken.
double Ours(const std::string& broker, int enabletls, const std::vector<std::string>& topics, int option) {
  streamreader::StreamReadRequest r;
  r.mpval = topics;
  r.kafkacluster = broker;
  r.enabletls = enabletls;
  r.maxrows = g_window;
  r.FROMPREDICTIONOPT = option;
  auto t0 = Clock::now();
  std::FILE* out = std::fopen(ScratchFile("read").c_str(), "wb");
  if (out == nullptr) verdict::Wrong("cannot write " + ScratchFile("read"));
  bool written = true;
  (void)streamreader::consumetopicstreamto(
      r, [&](std::string_view piece) { written = std::fwrite(piece.data(), 1, piece.size(), out) == piece.size() && written; });
  written = std::fclose(out) == 0 && written;
  const double secs = Seconds(t0);
  verdict::Check(written, "cannot write " + ScratchFile("read"));
  return secs;
}

// The envelope of the last read: each offset of each partition's window once,
// with its message, in order. Its records.
size_t CheckOurs(const std::vector<std::string>& topics, int option) {
  verdict::WindowCheck check = NewestOffsets(topics, Kept(option));
  const std::string path = ScratchFile("read");
  verdict::Check(check.File(path, [&](std::string_view piece) { check.Envelope(piece); }), "no envelope in " + path);
  std::filesystem::remove(path);
  if (const std::string wrong = check.Verdict(); !wrong.empty()) {
    verdict::Wrong("the option " + std::to_string(option) + " read: " + wrong);
  }
  return check.records();
}

// A read and its check.
double OursChecked(const std::string& broker, int enabletls, const std::vector<std::string>& topics, int option,
                   size_t& records) {
  const double secs = Ours(broker, enabletls, topics, option);
  records = CheckOurs(topics, option);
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
  std::vector<std::string> lists(reads.size());
  auto t0 = Clock::now();
  streamreader::RunTasks(reads.size(), reads.size(), [&](size_t i) {
    streamreader::ChannelRequest r;
    r.enabletls = enabletls;
    r.numpartitions = kPartitions;
    r.maxrows = g_window;
    r.kafkacluster = broker;
    r.topic = reads[i].topic;
    r.consumerid = "StreamConsumer";
    lists[i] = streamreader::consumelinuxchannels(r, reads[i].partition).records;
  });
  double secs = Seconds(t0);
  bytes = 0;
  verdict::WindowCheck check = NewestOffsets(topics, Kept(0));
  for (size_t i = 0; i < reads.size(); ++i) {
    bytes += lists[i].size();
    check.Records(lists[i], reads[i].topic);
  }
  if (const std::string wrong = check.Verdict(); !wrong.empty()) {
    verdict::Wrong(std::string("the reads with a client per ") + (per_partition ? "partition" : "topic") + ": " +
                   wrong);
  }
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
    Reset();
    return lap;
  }
  // Starts the next lap without counting what came since the last one: this
  // program's checks of a read, not the reader's work.
  void Skip() { Reset(); }
  long Peak() const { return std::max(peak_, CurrentRssKb("VmHWM")); }
  // False when the mark could not be reset: laps are then peaks so far.
  bool resets() const { return resets_; }

 private:
  void Reset() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    const bool written = f != nullptr && std::fputs("5", f) >= 0;
    const bool closed = f != nullptr && std::fclose(f) == 0;
    resets_ = resets_ && written && closed;
  }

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
    meter.Skip();
    const double first = Ours(broker, 0, topics, profile_option);  // opens the clients
    const long first_peak = meter.Lap();
    records = CheckOurs(topics, profile_option);
    std::vector<double> times;
    std::vector<long> peaks;
    for (int round = 0; round < profile_rounds; ++round) {
      meter.Skip();
      times.push_back(Ours(broker, 0, topics, profile_option));
      peaks.push_back(meter.Lap());
      records = CheckOurs(topics, profile_option);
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
  const long file_before = CurrentRssKb("RssFile");

  // Reads that open their clients (the cache off: each read opens and
  // closes its own, as kcat opens its client every run) against kcat, in
  // turns. The process's first read is the first of them.
  double kcat_cold = 1e9, cold0 = 1e9, first0 = 0, first_kcat = 0;
  long kcat_rss = 0, rss_read0 = 0;
  size_t records0 = 0, records4 = 0;
  kafkaproducer::SetSharedClientLimits(cache_off);
  for (int round = 0; round < kRounds; ++round) {
    const double k = Kcat(broker, topics, kcat_rss);
    meter.Skip();
    const double o = Ours(broker, 0, topics, 0);
    (void)meter.Lap();
    if (round == 0) first0 = o, first_kcat = k, rss_read0 = meter.Peak();
    records0 = CheckOurs(topics, 0);
    kcat_cold = std::min(kcat_cold, k);
    cold0 = std::min(cold0, o);
  }
  kafkaproducer::SetSharedClientLimits(cache_on);

  // The reader against kcat with the cache as the service runs it (the first
  // read opens the clients, later ones find them).
  double kcat = 1e9, ours4 = 1e9, ours0 = 1e9;
  long rss_read4 = 0;
  // Each round's own peaks: whether the peak moves from round to round, and
  // whether it drifts upward or only spreads.
  std::vector<long> peaks0, peaks4;
  for (int round = 0; round < kRounds; ++round) {
    kcat = std::min(kcat, Kcat(broker, topics, kcat_rss));
    meter.Skip();
    ours0 = std::min(ours0, Ours(broker, 0, topics, 0));
    peaks0.push_back(meter.Lap());
    records0 = CheckOurs(topics, 0);
    meter.Skip();
    ours4 = std::min(ours4, Ours(broker, 0, topics, 4));
    peaks4.push_back(meter.Lap());
    if (round == 0) rss_read4 = meter.Peak();
    records4 = CheckOurs(topics, 4);
  }
  meter.Skip();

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
      r.uncached = std::min(r.uncached, OursChecked(cluster, enabletls, topics, 0, records));
      r.per_topic = std::min(r.per_topic, ByClients(cluster, enabletls, topics, false, bytes));
      r.per_partition = std::min(r.per_partition, ByClients(cluster, enabletls, topics, true, bytes));
      kafkaproducer::SetSharedClientLimits(cache_on);
      (void)OursChecked(cluster, enabletls, topics, 0, records);  // fills the cache
      r.cached = std::min(r.cached, OursChecked(cluster, enabletls, topics, 0, records));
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
  const long file_idle = CurrentRssKb("RssFile");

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
  // kcat opens its client on every run: a read that opens its clients is
  // the like, in the same rounds.
  const double ratio_cold = verdict::Ratio(cold0, kcat_cold, "kcat");
  std::printf("  read opening its clients (cache off)   %7.3f s   ratio %.2f to kcat's %.3f s of the same rounds\n",
              cold0, ratio_cold, kcat_cold);
  std::printf("  the process's first read               %7.3f s   (kcat's run before it %.3f s)\n", first0,
              first_kcat);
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
  std::printf("    of which its own (anonymous) %.1f MiB before reading, %.1f MiB once idle; paged in from files "
              "(library code) %.1f MiB before, %.1f MiB once idle\n",
              static_cast<double>(anon_before) / 1024, static_cast<double>(anon_idle) / 1024,
              static_cast<double>(file_before) / 1024, static_cast<double>(file_idle) / 1024);

  verdict::Targets targets;
  targets.AtMost("option 0 over kcat", ratio0, 1.0, "x");
  targets.AtMost("option 4 over kcat", ratio4, 1.2, "x");
  targets.AtMost("read opening its clients over kcat", ratio_cold, 1.5, "x");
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
  targets.AtMost("own (anonymous) resident once idle above the start",
                 static_cast<double>(anon_idle - anon_before) / 1024, 4, "MiB");
  return targets.Finish();
}
