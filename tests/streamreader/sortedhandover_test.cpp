// A sorted read (read option 4) of windows larger than the pieces a read
// hands over: each partition's newest records go out in pieces as they are
// written, and make the list the whole read keeps, in partition, then time
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kafkaconsumer/recordstore.h"
#include "streamreader/reader.h"
#include "streamreader/streamtest.h"
#include "support/heap.h"

namespace streamreader {
namespace {

class SortedHandoverTest : public streamtest::StreamTest {};

TEST_F(SortedHandoverTest, TheNewestOfEachPartitionGoOutInOrder) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  constexpr int kPartitions = 3, kEach = 3000, kKept = 2000;  // kept: the sorted read's default cap
  const std::string topic = NewTopic("rd-kept", kPartitions);
  FillPadded(topic, kPartitions, kEach, 200);
  // Times rise with the offsets: the newest kKept of each partition, oldest first.
  std::vector<std::pair<int, int64_t>> expected;
  for (int p = 0; p < kPartitions; ++p) {
    for (int64_t o = kEach - kKept; o < kEach; ++o) expected.emplace_back(p, o);
  }
  for (size_t ahead : {size_t{1} << 20, kStreamedBytesAhead}) {
    SCOPED_TRACE(ahead);
    std::string written;
    (void)consumetopicstreamto(Request({topic}, kEach, 4), [&](std::string_view piece) { written += piece; }, ahead);
    const auto objects = Objects(written);
    ASSERT_EQ(objects.count(topic), 1u) << written.substr(0, 300);
    std::vector<std::pair<int, int64_t>> read;
    for (const auto& r : objects.at(topic)["TopicReads"]) read.emplace_back(r["Partition"].get<int>(), r["Offset"].get<int64_t>());
    EXPECT_EQ(read, expected);
  }
}

// What the partitions of a sorted read keep until their reads end counts
// against the bytes the read may hold ahead of the partition being written:
// the partitions behind it wait instead of each keeping its newest records
// at once. Four partitions are read at once, each keeping 2,000 records of
// 4 kB (some 8 MB a partition); with 1 MiB ahead, the read holds the
// partition being written, what the others kept before they waited, and
// what their clients fetched ahead: far less than the four keep.
TEST_F(SortedHandoverTest, WhatThePartitionsKeepCountsAgainstTheBytesAhead) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  constexpr int kPartitions = 4, kEach = 3000, kKept = 2000;
  constexpr size_t kPad = 4000;
  const std::string topic = NewTopic("rd-keptbound", kPartitions);
  FillPadded(topic, kPartitions, kEach, kPad);
  // The kept records on the heap, where they are counted.
  kafkaconsumer::SetPageMapper([](size_t) -> void* { return nullptr; });
  const size_t before = testsupport::HeapBytesInUse();
  std::atomic<bool> reading{true};
  std::atomic<size_t> peak{before};
  std::thread sampler([&] {
    while (reading) {
      const size_t now = testsupport::HeapBytesInUse();
      peak = std::max(peak.load(), now);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Counted as they go, not kept: the answer itself would be counted too.
  // A piece holds whole records.
  size_t records = 0;
  (void)consumetopicstreamto(Request({topic}, kEach, 4), [&](std::string_view piece) {
    for (size_t at = piece.find(R"("Partition":)"); at != std::string_view::npos;
         at = piece.find(R"("Partition":)", at + 1)) {
      ++records;
    }
  }, size_t{1} << 20);
  reading = false;
  sampler.join();
  kafkaconsumer::SetPageMapper(nullptr);
  EXPECT_EQ(records, static_cast<size_t>(kPartitions * kKept));
  const size_t partition_kept = kKept * kPad;
  EXPECT_LT(peak - before, 3 * partition_kept)
      << "held " << (peak - before) << " bytes while a partition keeps " << partition_kept;
}

}  // namespace
}  // namespace streamreader
