/*
 * Turns a rollback count into one start offset per partition. setupgroupoffsetcalls leases one
 * client for the cluster and fans out over the partitions. Each call of
 * getlastoffsetforgroupchannels asks that shared client for a partition's watermarks and leaves
 * the arithmetic to GroupRollbackOffset. A partition whose query fails yields 0 without stopping
 * the others, so the result keeps its one entry per partition.
 */
#include "kafkaconsumer/groupoffsets.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "algoutils/fanout.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "kafkaconsumer/consumer.h"
#include "kafkaproducer/clientconfig.h"

namespace kafkaconsumer {

namespace log = algoutils::log;

int64_t GroupRollbackOffset(int64_t newest, int64_t oldest, int64_t rollback) {
  // With newest 100 and rollback 5 this gives 94, five before the last message at 99; a rollback
  // of 500 is cut to 0. The oldest offset then raises the result: with oldest 96 the start is 96.
  const int64_t back = newest > 0 ? std::max<int64_t>(newest - rollback - 1, 0) : 0;
  return std::max(back, oldest);
}

int64_t getlastoffsetforgroupchannels(kafkaproducer::KafkaHandle& client, int32_t partition,
                                      int64_t rollback, const std::string& topic) {
  log::InfoAlways("getlastoffsetforgroupchannels");
  auto marks = client.Watermarks(topic, partition, std::chrono::seconds(10));
  if (!marks.ok()) {
    algoutils::ReportError("getlastoffsetchannel Error=" + marks.error().text);
    return 0;
  }
  const auto [oldest, newest] = *marks;
  const int64_t start = GroupRollbackOffset(newest, oldest, rollback);
  char line[200];
  std::snprintf(line, sizeof line, "Partition=%d, Lastoffset=%s, Rollback=%lld, FinaloffsetRolledBack=%lld",
                partition, newest > 0 ? std::to_string(newest - 1).c_str() : "",
                static_cast<long long>(rollback), static_cast<long long>(start));
  log::InfoAlways(std::string("getlastoffsetforgroupchannels ") + line);
  return start;
}

std::optional<std::vector<int64_t>> setupgroupoffsetcalls(int numpartitions, int64_t rollback,
                                                          int enabletls,
                                                          const std::string& kafkacluster,
                                                          const std::string& topic) {
  if (numpartitions < 1) return std::nullopt;
  auto client = LeasePartitionClient(kafkaproducer::SplitBrokers(kafkacluster),
                                     *kafkaproducer::ConfigFor(enabletls));
  if (!client.ok()) {
    log::Error("setupgroupoffsetcalls Cannot open client - " + client.error().text);
    return std::nullopt;
  }
  std::vector<int64_t> offsets(static_cast<size_t>(numpartitions), 0);
  // Each call writes only its own element of a vector that already has its full size, so the
  // workers need no lock; the vector must not grow in here.
  algoutils::ParallelFor(offsets.size(), algoutils::DefaultFanoutWorkers(), [&](size_t p) {
    offsets[p] = getlastoffsetforgroupchannels(client->handle(), static_cast<int32_t>(p), rollback, topic);
  });
  return offsets;
}

}  // namespace kafkaconsumer
