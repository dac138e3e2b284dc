// A sorted read (read option 4) of windows larger than the pieces a read
// hands over: each partition's newest records go out in pieces as they are
// written, and make the list the whole read keeps, in partition, then time
// order.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "streamreader/reader.h"
#include "streamreader/streamtest.h"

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

}  // namespace
}  // namespace streamreader
