// Replication between two clusters: a topic of COUNT messages of 200 bytes
// over 6 partitions copied by startmainstreamwrite (with its log record per
// message), beside kcat piping the same topic from one cluster to the other
// in the same run. Both rates swing from run to run with the brokers' own
// work (segment rolls, page-cache write-back), so the run has ROUNDS rounds,
// each on a topic of its own, kcat and the copy taking turns to go first
// (what runs second finds the destination still busy with the first one's
// writes). Prints messages/s and the CPU time of both per round, and the
// ratio of the medians and of the bests. Target: the ratio of the medians at
// least 1.0. Each round's copy must report every message copied, none failed
// and no partition stopped short; the destination topic must hold each
// message exactly once, with its value and the origin header naming its
// source partition and offset, and the log topics one record per message
// naming where its copy landed (the exception topics none). kcat's pipe
// must exit 0 and its destination hold each message exactly once, with its
// value, too.
// Usage: bench_replication [FROM TO [COUNT [ROUNDS]]] (default:
// $ZENTO_TEST_KAFKA, $ZENTO_TEST_KAFKA2, 1000000, 3). Run by hand against
// scripts/kafka.sh and scripts/kafkacluster.sh.
#include <cstdio>
#include <string>
#include <vector>

#include "algoutils/logline.h"
#include "algoutils/random.h"
#include "replicationbench.h"
#include "verdict.h"
#include "zento/kafkadeletetopic.h"
#include "zento/transport/replicationplan.h"
#include "zento/transport/replicationrun.h"

namespace {

constexpr int kPartitions = 6;

using replbench::Rate;

Rate Ours(const std::string& from, const std::string& to, const std::string& topic, long count) {
  zento::KafkaDeleteTopic q;
  q.brokerlistfrom = from;
  q.brokerlistto = to;
  q.enabletlsfrom = q.enabletlsto = "0";
  q.brokercloudusernamepassfrom = q.brokercloudusernamepassto = "bench:bench";
  q.topiclist = topic;
  q.partitions = std::to_string(kPartitions);
  q.replicationfactorfrom = "1";
  auto plan = zento::transport::PlanReplication(q);
  if (!plan.ok()) verdict::Wrong(plan.error().text);
  const auto t0 = replbench::Clock::now();
  const double cpu0 = replbench::CpuSeconds(RUSAGE_SELF);
  auto totals = zento::transport::startmainstreamwrite(*plan);
  const double secs = replbench::Seconds(t0);
  const double cpu = replbench::CpuSeconds(RUSAGE_SELF) - cpu0;
  if (!totals.ok()) verdict::Wrong(totals.error().text);
  if (totals->copied != count || totals->failed != 0 || !totals->stopped.empty()) {
    verdict::Wrong("copied " + std::to_string(totals->copied) + ", failed " + std::to_string(totals->failed) +
                   " of " + std::to_string(count) +
                   (totals->stopped.empty() ? "" : ": " + zento::transport::IncompleteRunAnswer(totals->stopped)));
  }
  return {static_cast<double>(count) / secs, cpu};
}

}  // namespace

int main(int argc, char** argv) {
  const replbench::Args args = replbench::ReadArgs(argc, argv, 1000000);
  const std::string& from = args.from;
  const std::string& to = args.to;
  const long count = args.count;
  const int rounds = args.rounds;
  algoutils::log::SetSink([](std::string_view) {});
  std::printf("%ld messages of %d bytes over %d partitions, %s -> %s, %d rounds\n", count, replbench::kSize,
              kPartitions, from.c_str(), to.c_str(), rounds);
  std::vector<double> ours;
  std::vector<double> base;
  for (int round = 1; round <= rounds; ++round) {
    const std::string topic = "bench-repl-" + algoutils::RandomIdentifier(8);
    replbench::CreateTopic(from, topic, kPartitions, 1);
    replbench::Fill(from, topic, count, kPartitions);
    Rate kcat, copy;
    if (round % 2 == 1) {
      kcat = replbench::KcatPipe(from, to, topic, kPartitions, count);
      copy = Ours(from, to, topic, count);
    } else {
      copy = Ours(from, to, topic, count);
      kcat = replbench::KcatPipe(from, to, topic, kPartitions, count);
    }
    replbench::ExpectCopied(to, topic, kPartitions, count);
    base.push_back(kcat.per_second);
    ours.push_back(copy.per_second);
    std::printf("round %d: %-22s %10.0f messages/s (CPU %5.2f s)   %-10s %10.0f messages/s (CPU %5.2f s)   "
                "ratio %.2f\n",
                round, "startmainstreamwrite", copy.per_second, copy.cpu, "kcat pipe", kcat.per_second, kcat.cpu,
                copy.per_second / kcat.per_second);
    std::fflush(stdout);
    replbench::RemoveTopics(from, to, topic);
  }
  const double base_median = replbench::Median(base);
  const double ratio = verdict::Ratio(replbench::Median(ours), base_median, "the kcat pipe");
  const double best = *std::max_element(ours.begin(), ours.end());
  const double base_best = *std::max_element(base.begin(), base.end());
  std::printf("median: %10.0f against %10.0f messages/s, ratio %.2f\n", replbench::Median(ours), base_median, ratio);
  std::printf("best:   %10.0f against %10.0f messages/s, ratio %.2f\n", best, base_best, best / base_best);
  verdict::Targets targets;
  targets.AtLeast("copy over the kcat pipe, ratio of the medians", ratio, 1.0);
  return targets.Finish();
}
