#pragma once
// What the replication benchmarks share: source topics filled with numbered
// messages of 200 bytes, kcat piping a topic from one cluster to the other
// (the anchor), and the check that a destination topic holds every message
// exactly once.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kafkaconsumer/consumer.h"
#include "kafkaconsumer/rangereader.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/producer.h"
#include "topiccount.h"
#include "verdict.h"

namespace replbench {

constexpr int kSize = 200;

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// User and system time of this process (RUSAGE_SELF) or of its waited-for
// children (RUSAGE_CHILDREN).
inline double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline void CreateTopic(const std::string& broker, const std::string& topic, int partitions, int replication) {
  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *kafkaproducer::getkafkasaslconfig(0));
  if (!admin.ok()) verdict::Wrong(admin.error().text);
  auto made = admin.value()->CreateTopic(topic, partitions, replication);
  if (!made.ok()) verdict::Wrong("cannot create " + topic + ": " + made.error().text);
}

// Messages 0 to count - 1, message i in partition i % partitions: a
// partitioner of the producer's own would leave the partitions uneven.
inline void Fill(const std::string& broker, const std::string& topic, long count, int partitions) {
  auto producer = kafkaproducer::OpenOrderedProducer({broker}, kafkaproducer::getkafkasaslconfig(0), true, {});
  if (!producer.ok()) verdict::Wrong(producer.error().text);
  std::string head = R"({"Topic":")" + topic + R"(","n":)";
  for (long i = 0; i < count; ++i) {
    std::string value = head + std::to_string(i) + R"(,"pad":")";
    value += std::string(kSize - value.size() - 2, 'x') + "\"}";
    kafkaproducer::ProducerMessage m{topic, value, std::nullopt, static_cast<int32_t>(i % partitions), std::nullopt};
    if (!producer.value()->Enqueue(m).ok()) verdict::Wrong("fill failed");
  }
  if (!producer.value()->Flush(std::chrono::minutes(5)).ok()) verdict::Wrong("fill flush failed");
  verdict::ExpectCount(verdict::MessagesIn(broker, topic), count, "messages in the source topic " + topic);
}

// Reads every partition of the topic: "" when messages 0 to count - 1 (by
// their "n") are each there exactly once and nothing else is, else what is
// wrong.
inline std::string EachOnce(const std::string& broker, const std::string& topic, int partitions, long count) {
  auto client = kafkaconsumer::OpenPartitionClient({broker}, kafkaproducer::getkafkasaslconfig(0));
  if (!client.ok()) return client.error().text;
  std::vector<char> seen(static_cast<size_t>(count), 0);
  long read = 0;
  long strays = 0;
  long twice = 0;
  for (int32_t p = 0; p < partitions; ++p) {
    auto marks = client.value()->Watermarks(topic, p, std::chrono::seconds(30));
    if (!marks.ok()) return "cannot read the offsets of " + topic + ": " + marks.error().text;
    auto status = kafkaconsumer::ReadPartitionRange(
        *client.value(), topic, p, marks->first, marks->second, "", std::chrono::seconds(30),
        [&](const kafkaconsumer::RangeMessage& m) {
          ++read;
          const size_t at = m.value.find(R"("n":)");
          const long n = at == std::string_view::npos ? -1 : std::atol(std::string(m.value.substr(at + 4, 20)).c_str());
          if (n < 0 || n >= count) {
            ++strays;
          } else if (seen[static_cast<size_t>(n)]++ > 0) {
            ++twice;
          }
          return true;
        });
    if (!status.ok()) return "cannot read " + topic + ": " + status.error().text;
  }
  const long missing = static_cast<long>(std::count(seen.begin(), seen.end(), 0));
  if (read == count && strays == 0 && twice == 0 && missing == 0) return "";
  return topic + ": " + std::to_string(read) + " messages read, " + std::to_string(missing) + " missing, " +
         std::to_string(twice) + " more than once, " + std::to_string(strays) + " not of the source";
}

struct Rate {
  double per_second = 0;
  double cpu = 0;  // seconds
};

// kcat piping the whole topic to `topic`-kcat on the destination, made as
// the copy makes its destination topic (same partitions, factor 2), with
// acks from all replicas as the copy's producer asks; the destination must
// hold each message once.
inline Rate KcatPipe(const std::string& from, const std::string& to, const std::string& topic, int partitions,
                     long count) {
  const std::string target = topic + "-kcat";
  CreateTopic(to, target, partitions, 2);
  const std::string cmd = "kcat -C -b " + from + " -t " + topic + " -o beginning -e -q -c " + std::to_string(count) +
                          " | kcat -P -b " + to + " -t " + target + " -X acks=all";
  const auto t0 = Clock::now();
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  const int rc = std::system(cmd.c_str());
  const double secs = Seconds(t0);
  const double cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
  if (rc != 0) verdict::AnchorFailed("the kcat pipe: " + verdict::ExitText(rc));
  if (const std::string wrong = EachOnce(to, target, partitions, count); !wrong.empty()) {
    verdict::AnchorFailed("the kcat pipe's destination topic " + wrong);
  }
  return {static_cast<double>(count) / secs, cpu};
}

// Removes the topic from the source and every topic whose name begins with
// it from the destination (the copy, the kcat copy, the log and exception
// topics). The destination's run-state topic stays, with a record of each
// topic copied.
inline void RemoveTopics(const std::string& from, const std::string& to, const std::string& topic) {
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

// FROM TO [COUNT [ROUNDS]], by default $ZENTO_TEST_KAFKA, $ZENTO_TEST_KAFKA2,
// `count` and 3; ends the run with the usage on anything else.
struct Args {
  std::string from;
  std::string to;
  long count = 0;
  int rounds = 3;
};

inline Args ReadArgs(int argc, char** argv, long count) {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr ? v : "");
  };
  Args a;
  a.from = argc > 2 ? argv[1] : env("ZENTO_TEST_KAFKA");
  a.to = argc > 2 ? argv[2] : env("ZENTO_TEST_KAFKA2");
  a.count = argc > 3 ? std::atol(argv[3]) : count;
  a.rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  if (a.from.empty() || a.to.empty() || a.count <= 0 || a.rounds <= 0) {
    std::fprintf(stderr, "usage: %s FROM TO [COUNT [ROUNDS]] (or set ZENTO_TEST_KAFKA, ZENTO_TEST_KAFKA2)\n",
                 argv[0]);
    std::exit(1);
  }
  return a;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace replbench
