#pragma once
// What the replication benchmarks share: source topics filled with numbered
// messages of 200 bytes, kcat piping a topic from one cluster to the other
// (the anchor), and the checks that a destination topic holds every message
// exactly once with its value, and that the service's copy recorded each
// message once where it landed.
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
#include "zento/transport/replicationnames.h"
#include "zento/transport/replicationrecords.h"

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

// Message n of a source topic: its topic and number, padded to kSize bytes.
inline std::string Message(const std::string& topic, long n) {
  std::string value = R"({"Topic":")" + topic + R"(","n":)" + std::to_string(n) + R"(,"pad":")";
  return value + std::string(kSize - value.size() - 2, 'x') + "\"}";
}

// Messages 0 to count - 1, message n in partition n % partitions at offset
// n / partitions: a partitioner of the producer's own would leave the
// partitions uneven.
inline void Fill(const std::string& broker, const std::string& topic, long count, int partitions) {
  auto producer = kafkaproducer::OpenOrderedProducer({broker}, kafkaproducer::getkafkasaslconfig(0), true, {});
  if (!producer.ok()) verdict::Wrong(producer.error().text);
  for (long n = 0; n < count; ++n) {
    kafkaproducer::ProducerMessage m{topic, Message(topic, n), std::nullopt, static_cast<int32_t>(n % partitions),
                                     std::nullopt};
    if (!producer.value()->Enqueue(m).ok()) verdict::Wrong("fill failed");
  }
  if (!producer.value()->Flush(std::chrono::minutes(5)).ok()) verdict::Wrong("fill flush failed");
  verdict::ExpectCount(verdict::MessagesIn(broker, topic), count, "messages in the source topic " + topic);
}

// Where a copy of message n landed on the destination.
struct Landing {
  int32_t partition = -1;
  int64_t offset = -1;
};

// Reads every partition of the destination topic: "" when it holds messages
// 0 to count - 1 of the source topic, each exactly once and each with the
// value sent, and nothing else; else what is wrong. With `landed` (the
// service's copy) each copy must also carry the origin header naming its
// source partition and offset, and `landed` gets where each message landed.
inline std::string EachOnce(const std::string& broker, const std::string& topic, const std::string& source,
                            int partitions, long count, std::vector<Landing>* landed = nullptr) {
  auto client = kafkaconsumer::OpenPartitionClient({broker}, kafkaproducer::getkafkasaslconfig(0));
  if (!client.ok()) return client.error().text;
  std::vector<char> seen(static_cast<size_t>(count), 0);
  if (landed != nullptr) landed->assign(static_cast<size_t>(count), Landing{});
  long read = 0, strays = 0, twice = 0, altered = 0, unorigined = 0;
  std::string example;
  for (int32_t p = 0; p < partitions; ++p) {
    auto marks = client.value()->Watermarks(topic, p, std::chrono::seconds(30));
    if (!marks.ok()) return "cannot read the offsets of " + topic + ": " + marks.error().text;
    auto status = kafkaconsumer::ReadPartitionRange(
        *client.value(), topic, p, marks->first, marks->second, landed != nullptr ? "zento-origin" : "",
        std::chrono::seconds(30), [&](const kafkaconsumer::RangeMessage& m) {
          ++read;
          const size_t at = m.value.find(R"("n":)");
          const long n = at == std::string_view::npos ? -1 : std::atol(std::string(m.value.substr(at + 4, 20)).c_str());
          if (n < 0 || n >= count) {
            ++strays;
            return true;
          }
          if (m.value != Message(source, n)) {
            if (altered++ == 0) example = "message " + std::to_string(n) + " reads " + std::string(m.value.substr(0, 80));
            return true;
          }
          if (seen[static_cast<size_t>(n)]++ > 0) {
            ++twice;
            return true;
          }
          if (landed == nullptr) return true;
          (*landed)[static_cast<size_t>(n)] = {p, m.offset};
          // "<source cluster id>/<topic>/<partition>/<offset>"
          const std::string origin =
              "/" + source + "/" + std::to_string(n % partitions) + "/" + std::to_string(n / partitions);
          const std::string_view header = m.header.value_or("");
          if (header.size() <= origin.size() || header.substr(header.size() - origin.size()) != origin) {
            if (unorigined++ == 0) example = "message " + std::to_string(n) + " has the origin \"" + std::string(header) + "\"";
          }
          return true;
        });
    if (!status.ok()) return "cannot read " + topic + ": " + status.error().text;
  }
  const long missing = static_cast<long>(std::count(seen.begin(), seen.end(), 0));
  if (read == count && strays == 0 && twice == 0 && missing == 0 && altered == 0 && unorigined == 0) return "";
  return topic + ": " + std::to_string(read) + " messages read, " + std::to_string(missing) + " missing, " +
         std::to_string(twice) + " more than once, " + std::to_string(altered) + " with another value, " +
         std::to_string(strays) + " not of the source, " + std::to_string(unorigined) + " without their origin" +
         (example.empty() ? "" : " (" + example + ")");
}

// The copy's records on the destination: per source partition, its log
// topics hold one record per message, each naming its source offset once,
// taken ("GOOD-PRODUCED") where its copy landed; its exception topics hold
// nothing. "" when so, else what is wrong.
inline std::string LoggedOnce(const std::string& to, const std::string& topic, int partitions, long count,
                              const std::vector<Landing>& landed) {
  auto admin = kafkaproducer::ClusterAdmin::Open({to}, *kafkaproducer::getkafkasaslconfig(0));
  if (!admin.ok()) return admin.error().text;
  auto listed = admin.value()->ListTopics();
  if (!listed.ok()) return "cannot list the topics: " + listed.error().text;
  auto client = kafkaconsumer::OpenPartitionClient({to}, kafkaproducer::getkafkasaslconfig(0));
  if (!client.ok()) return client.error().text;
  std::vector<char> logged(static_cast<size_t>(count), 0);
  long records = 0, unreadable = 0, strays = 0, twice = 0, failed = 0, misplaced = 0;
  for (const auto& d : *listed) {
    for (int32_t p = 0; p < partitions; ++p) {
      if (zento::transport::IsExceptionTopicOf(d.name, topic, p)) {
        const int64_t held = verdict::MessagesIn(to, d.name);
        if (held != 0) return "the exception topic " + d.name + " holds " + std::to_string(held) + " records";
      }
      if (!zento::transport::IsLogTopicOf(d.name, topic, p)) continue;
      for (int32_t q = 0; q < d.partitions; ++q) {
        auto marks = client.value()->Watermarks(d.name, q, std::chrono::seconds(30));
        if (!marks.ok()) return "cannot read the offsets of " + d.name + ": " + marks.error().text;
        auto status = kafkaconsumer::ReadPartitionRange(
            *client.value(), d.name, q, marks->first, marks->second, "", std::chrono::seconds(30),
            [&](const kafkaconsumer::RangeMessage& m) {
              ++records;
              const auto record = zento::transport::ReadLogRecord(m.value);
              if (!record) {
                ++unreadable;
                return true;
              }
              const long n = static_cast<long>(record->from_offset) * partitions + p;
              if (record->topic != topic || record->from_partition != p || record->from_offset < 0 || n >= count) {
                ++strays;
              } else if (logged[static_cast<size_t>(n)]++ > 0) {
                ++twice;
              } else if (!record->good) {
                ++failed;
              } else if (record->to_partition != landed[static_cast<size_t>(n)].partition ||
                         record->to_offset != landed[static_cast<size_t>(n)].offset) {
                ++misplaced;
              }
              return true;
            });
        if (!status.ok()) return "cannot read " + d.name + ": " + status.error().text;
      }
    }
  }
  const long missing = static_cast<long>(std::count(logged.begin(), logged.end(), 0));
  if (records == count && unreadable == 0 && strays == 0 && twice == 0 && failed == 0 && misplaced == 0 &&
      missing == 0) {
    return "";
  }
  return "log records of " + topic + ": " + std::to_string(records) + " read, " + std::to_string(missing) +
         " messages without one, " + std::to_string(twice) + " more than once, " + std::to_string(failed) +
         " not taken, " + std::to_string(misplaced) + " naming another place than the copy's, " +
         std::to_string(unreadable) + " unreadable, " + std::to_string(strays) + " of another message";
}

struct Rate {
  double per_second = 0;
  double cpu = 0;  // seconds
};

// kcat piping the whole topic to `topic`-kcat on the destination, made as
// the copy makes its destination topic (same partitions, factor 2), with
// acks from all replicas as the copy's producer asks; the consumer ends
// after the count of messages (-c, as the copy ends at the offsets it
// selected; -e would add the wait for every partition's end). The
// destination must hold each message once, with its value.
inline Rate KcatPipe(const std::string& from, const std::string& to, const std::string& topic, int partitions,
                     long count) {
  const std::string target = topic + "-kcat";
  CreateTopic(to, target, partitions, 2);
  const std::string cmd = "kcat -C -b " + from + " -t " + topic + " -o beginning -q -c " + std::to_string(count) +
                          " | kcat -P -b " + to + " -t " + target + " -X acks=all";
  const auto t0 = Clock::now();
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  const int rc = std::system(cmd.c_str());
  const double secs = Seconds(t0);
  const double cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
  if (rc != 0) verdict::AnchorFailed("the kcat pipe: " + verdict::ExitText(rc));
  if (const std::string wrong = EachOnce(to, target, topic, partitions, count); !wrong.empty()) {
    verdict::AnchorFailed("the kcat pipe's destination topic " + wrong);
  }
  return {static_cast<double>(count) / secs, cpu};
}

// The service's copy of the topic: each message once, with its value and
// origin, and its log record naming where it landed; else the run fails.
inline void ExpectCopied(const std::string& to, const std::string& topic, int partitions, long count) {
  std::vector<Landing> landed;
  if (const std::string wrong = EachOnce(to, topic, topic, partitions, count, &landed); !wrong.empty()) {
    verdict::Wrong("the copy's destination topic " + wrong);
  }
  if (const std::string wrong = LoggedOnce(to, topic, partitions, count, landed); !wrong.empty()) {
    verdict::Wrong("the copy's " + wrong);
  }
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
// `count` and `rounds`; ends the run with the usage on anything else.
struct Args {
  std::string from;
  std::string to;
  long count = 0;
  int rounds = 3;
};

inline Args ReadArgs(int argc, char** argv, long count, int rounds = 3) {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr ? v : "");
  };
  Args a;
  a.from = argc > 2 ? argv[1] : env("ZENTO_TEST_KAFKA");
  a.to = argc > 2 ? argv[2] : env("ZENTO_TEST_KAFKA2");
  a.count = argc > 3 ? std::atol(argv[3]) : count;
  a.rounds = argc > 4 ? std::atoi(argv[4]) : rounds;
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
