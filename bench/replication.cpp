// Replication between two clusters: a topic of COUNT messages of 200 bytes
// over 6 partitions copied by startmainstreamwrite (with its log record per
// message), beside kcat piping the same topic from one cluster to the other
// in the same run. Both rates swing from run to run with the brokers' own
// work (segment rolls, page-cache write-back), so the run has ROUNDS rounds,
// each on a topic of its own: kcat, then the copy. Prints messages/s of both
// per round, and the ratio of the medians and of the bests. Target: the
// ratio of the medians at least 0.5. Each round's copy must report every
// message copied and none failed, and the destination topic must hold them
// all; kcat's pipe must exit 0 and its destination hold them all too.
// Usage: bench_replication [FROM TO [COUNT [ROUNDS]]] (default:
// $ZENTO_TEST_KAFKA, $ZENTO_TEST_KAFKA2, 1000000, 3). Run by hand against
// scripts/kafka.sh and scripts/kafkacluster.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "algoutils/logline.h"
#include "algoutils/random.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/producer.h"
#include "zento/kafkadeletetopic.h"
#include "zento/transport/replicationplan.h"
#include "zento/transport/replicationrun.h"
#include "topiccount.h"
#include "verdict.h"

namespace {

constexpr int kSize = 200;
constexpr int kPartitions = 6;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

using verdict::Wrong;

// The messages on the cluster's topic, as the cluster's offsets tell.
int64_t Held(const std::string& broker, const std::string& topic) {
  return verdict::MessagesIn(broker, topic, *kafkaproducer::getkafkasaslconfig(0));
}

void CreateTopic(const std::string& broker, const std::string& topic, int replication) {
  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *kafkaproducer::getkafkasaslconfig(0));
  if (!admin.ok()) Wrong(admin.error().text);
  auto made = admin.value()->CreateTopic(topic, kPartitions, replication);
  if (!made.ok()) Wrong("cannot create " + topic + ": " + made.error().text);
}

void Fill(const std::string& broker, const std::string& topic, long count) {
  // Each message goes to the partition it names, so each partition holds a
  // sixth: a partitioner of its own would leave them uneven.
  auto producer = kafkaproducer::OpenOrderedProducer(
      {broker}, kafkaproducer::getkafkasaslconfig(0), true, {});
  if (!producer.ok()) Wrong(producer.error().text);
  std::string head = R"({"Topic":")" + topic + R"(","n":)";
  for (long i = 0; i < count; ++i) {
    std::string value = head + std::to_string(i) + R"(,"pad":")";
    value += std::string(kSize - value.size() - 2, 'x') + "\"}";
    kafkaproducer::ProducerMessage m{topic, value, std::nullopt,
                                     static_cast<int32_t>(i % kPartitions), std::nullopt};
    if (!producer.value()->Enqueue(m).ok()) Wrong("fill failed");
  }
  if (!producer.value()->Flush(std::chrono::minutes(5)).ok()) Wrong("fill flush failed");
}

double Ours(const std::string& from, const std::string& to, const std::string& topic, long count) {
  zento::KafkaDeleteTopic q;
  q.brokerlistfrom = from;
  q.brokerlistto = to;
  q.enabletlsfrom = q.enabletlsto = "0";
  q.brokercloudusernamepassfrom = q.brokercloudusernamepassto = "bench:bench";
  q.topiclist = topic;
  q.partitions = std::to_string(kPartitions);
  q.replicationfactorfrom = "1";
  auto plan = zento::transport::PlanReplication(q);
  if (!plan.ok()) Wrong(plan.error().text);
  auto t0 = Clock::now();
  auto totals = zento::transport::startmainstreamwrite(*plan);
  double secs = Seconds(t0);
  if (!totals.ok()) Wrong(totals.error().text);
  if (totals->copied != count || totals->failed != 0) {
    Wrong("copied " + std::to_string(totals->copied) + ", failed " + std::to_string(totals->failed) + " of " +
          std::to_string(count));
  }
  verdict::ExpectCount(Held(to, topic), count, "messages in the copy's destination topic " + topic);
  return static_cast<double>(count) / secs;
}

double Kcat(const std::string& from, const std::string& to, const std::string& topic,
            long count) {
  // The destination topic as the copy makes it: same partitions, factor 2.
  const std::string target = topic + "-kcat";
  CreateTopic(to, target, 2);
  const std::string cmd = "kcat -C -b " + from + " -t " + topic + " -o beginning -e -q -c " +
                          std::to_string(count) + " | kcat -P -b " + to + " -t " + target +
                          " -X acks=all";
  auto t0 = Clock::now();
  int rc = std::system(cmd.c_str());
  double secs = Seconds(t0);
  if (rc != 0) verdict::AnchorFailed("the kcat pipe: " + verdict::ExitText(rc));
  if (const int64_t held = Held(to, target); held != count) {
    verdict::AnchorFailed("the kcat pipe's destination topic holds " + std::to_string(held) + " of " +
                          std::to_string(count) + " messages");
  }
  return static_cast<double>(count) / secs;
}

// Removes the run's topics from both clusters (the copy, the kcat copy and
// every log and exception topic), so repeated runs start from the same state.
void RemoveTopics(const std::string& from, const std::string& to, const std::string& topic) {
  auto source = kafkaproducer::ClusterAdmin::Open({from}, *kafkaproducer::getkafkasaslconfig(0));
  if (source.ok()) (void)source.value()->DeleteTopic(topic);
  auto target = kafkaproducer::ClusterAdmin::Open({to}, *kafkaproducer::getkafkasaslconfig(0));
  if (!target.ok()) return;
  auto listed = target.value()->ListTopics();
  if (!listed.ok()) return;
  for (const auto& d : *listed) {
    if (d.name.rfind(topic, 0) == 0) (void)target.value()->DeleteTopic(d.name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr ? v : "");
  };
  const std::string from = argc > 2 ? argv[1] : env("ZENTO_TEST_KAFKA");
  const std::string to = argc > 2 ? argv[2] : env("ZENTO_TEST_KAFKA2");
  const long count = argc > 3 ? std::atol(argv[3]) : 1000000;
  if (from.empty() || to.empty() || count <= 0) {
    std::fprintf(stderr, "usage: %s FROM TO [COUNT [ROUNDS]] (or set ZENTO_TEST_KAFKA, ZENTO_TEST_KAFKA2)\n",
                 argv[0]);
    return 1;
  }
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  if (rounds <= 0) {
    std::fprintf(stderr, "ROUNDS must be positive\n");
    return 1;
  }
  algoutils::log::SetSink([](std::string_view) {});
  std::printf("%ld messages of %d bytes over %d partitions, %s -> %s, %d rounds\n", count, kSize,
              kPartitions, from.c_str(), to.c_str(), rounds);
  std::vector<double> ours;
  std::vector<double> base;
  for (int round = 1; round <= rounds; ++round) {
    const std::string topic = "bench-repl-" + algoutils::RandomIdentifier(8);
    CreateTopic(from, topic, 1);
    Fill(from, topic, count);
    verdict::ExpectCount(Held(from, topic), count, "messages in the source topic " + topic);
    base.push_back(Kcat(from, to, topic, count));
    ours.push_back(Ours(from, to, topic, count));
    std::printf("round %d: %-22s %10.0f messages/s   %-10s %10.0f messages/s   ratio %.2f\n", round,
                "startmainstreamwrite", ours.back(), "kcat pipe", base.back(), ours.back() / base.back());
    std::fflush(stdout);
    RemoveTopics(from, to, topic);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  const double base_median = median(base);
  const double base_best = *std::max_element(base.begin(), base.end());
  const double ratio = median(ours) / base_median;
  std::printf("median: %10.0f against %10.0f messages/s, ratio %.2f\n", median(ours), base_median, ratio);
  std::printf("best:   %10.0f against %10.0f messages/s, ratio %.2f\n",
              *std::max_element(ours.begin(), ours.end()), base_best,
              *std::max_element(ours.begin(), ours.end()) / base_best);
  verdict::Targets targets;
  targets.AtLeast("copy over the kcat pipe, ratio of the medians", ratio, 0.5);
  return targets.Finish();
}
