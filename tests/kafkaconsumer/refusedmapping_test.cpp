// Kept records when the system maps no more memory, and handling that fails
// inside the Kafka library's callbacks: the records stay kept, the read ends
// with an error, and nothing is thrown through the library.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kafkaconsumer/consumer.h"
#include "kafkaconsumer/rangereader.h"
#include "kafkaconsumer/recordstore.h"
#include "kafkaconsumer/sortjson.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/kafkatest.h"
#include "kafkaproducer/send.h"
#include "support/workdir.h"

namespace kafkaconsumer {
namespace {

// The system refuses every mapping while it lives.
class MappingRefused {
 public:
  MappingRefused() {
    SetPageMapper([](size_t) -> void* { return nullptr; });
  }
  ~MappingRefused() { SetPageMapper(nullptr); }
};

// A list of records as a capped read keeps them, small and large (a large
// one is held on its own), times out of order, so that records are dropped
// out of order and the store closes gaps.
std::vector<std::string> MappedOrNotRecords() {
  std::vector<std::string> out;
  for (int i = 0; i < 3000; ++i) {
    const long long time = 1700000000000000000LL + (i * 7919) % 3000;
    const std::string pad(i % 50 == 0 ? size_t{20000} : static_cast<size_t>(100 + i % 300), 'p');
    out.push_back(R"({"Topic":"t","i":)" + std::to_string(i) + R"(,"Unixtime":)" + std::to_string(time) +
                  R"(,"pad":")" + pad + "\"}");
  }
  return out;
}

std::string NewestOf(const std::vector<std::string>& records) {
  NewestRecords newest(500);
  for (const std::string& r : records) newest.Add(r);
  return newest.Take();
}

TEST(RefusedMappingTest, KeptRecordsLiveOnTheHeapInstead) {
  const std::vector<std::string> records = MappedOrNotRecords();
  const std::string mapped = NewestOf(records);
  ASSERT_FALSE(mapped.empty());
  std::string unmapped;
  {
    MappingRefused refused;
    unmapped = NewestOf(records);

    // The store itself: every kept record reads back, dropped ones give
    // their room back.
    RecordStore store;
    std::vector<RecordStore::Ref> refs;
    for (size_t i = 0; i < records.size(); ++i) {
      refs.push_back(store.Add(records[i], i, [&](size_t owner, const RecordStore::Ref& now) { refs[owner] = now; }));
    }
    for (size_t i = 0; i < records.size(); i += 2) store.Drop(refs[i]);
    size_t live = 0;
    for (size_t i = 1; i < records.size(); i += 2) {
      ASSERT_EQ(store.Text(refs[i]), records[i]) << i;
      live += records[i].size();
    }
    EXPECT_EQ(store.live(), live);
    store.Clear();
    EXPECT_EQ(store.bytes(), 0u);
  }
  EXPECT_EQ(unmapped, mapped);
}

// A taker that throws inside the library's callback (a replication sink, a
// range reader's taker) ends its read with an error; without the guard the
// exception would cross the library's C code and end the process.
TEST(RefusedMappingTest, AHandlerThatThrowsEndsTheReadNotTheProcess) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  testsupport::TempWorkdir workdir;
  const std::string topic = kafkatest::UniqueTopic("throws");
  kafkatest::CreateTopic(broker, topic, 1);
  {
    auto p = kafkaproducer::InitKafkaEventClient({broker}, kafkatest::PlainConfig(), 1);
    ASSERT_TRUE(p.ok());
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(kafkaproducer::Startproducerfastbroker(p.value(), topic, R"({"a":)" + std::to_string(i) + "}", 0, 0, 0).ok());
    }
  }
  auto client = OpenPartitionClient({broker}, kafkatest::PlainConfig());
  ASSERT_TRUE(client.ok());

  ConsumeRequest r;
  r.topic = topic;
  r.smainoffset = 4;
  r.formattype = -999;
  r.consumerid = r.comingfrom = "brokermigration";
  r.kafkacluster = broker;
  int handed = 0;
  r.topicreads = [&](ReplicationMessage) {
    if (++handed == 3) throw std::runtime_error("no room");
  };
  const ConsumeResult res = Startconsumer(*client.value(), kafkatest::PlainConfig(), r);
  EXPECT_EQ(handed, 3);
  ASSERT_TRUE(res.error);
  EXPECT_TRUE(res.records.empty());

  int taken = 0;
  const algoutils::Status range =
      ReadPartitionRange(*client.value(), topic, 0, 0, 5, "", std::chrono::seconds(10), [&](const RangeMessage&) -> bool {
        if (++taken == 2) throw std::bad_alloc();
        return true;
      });
  EXPECT_EQ(taken, 2);
  EXPECT_FALSE(range.ok());
}

}  // namespace
}  // namespace kafkaconsumer
