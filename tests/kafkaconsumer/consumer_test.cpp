/*
 * Runs partition reads against a Kafka broker and checks which records come back, where the read
 * stops and how long it takes. A typical test creates a topic of its own, produces numbered
 * records into its single partition, fills a ConsumeRequest with an offset window and passes it to
 * the fixture's Read, which leases a client and calls Startconsumer. The returned list is then
 * turned back into record numbers, so order and completeness can be compared directly. Further
 * tests cover reads that are stopped, that reach no broker or that hand messages to a callback,
 * and the SHA-1 helper is checked without a broker.
 */
#include "kafkaconsumer/consumer.h"

#include <gtest/gtest.h>

#include <thread>

#include "algoutils/json.h"
#include "algoutils/stopflag.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/kafkatest.h"
#include "kafkaproducer/send.h"
#include "support/logcapture.h"

namespace kafkaconsumer {
namespace {

using kafkaproducer::ClientConfigPtr;

class ConsumerTest : public testsupport::WorkdirTest {
 protected:
  // A one-partition topic holding the given values at offsets 0, 1, ...
  std::string TopicWith(const std::string& broker, const std::vector<std::string>& values,
                        int partitions = 1) {
    std::string topic = kafkatest::UniqueTopic("read");
    kafkatest::CreateTopic(broker, topic, partitions);
    auto p = kafkaproducer::InitKafkaEventClient({broker}, kafkatest::PlainConfig(), 1);
    // Expectations in this helper use EXPECT, because the ASSERT macros return without a value and
    // so cannot stand in a function that returns one.
    EXPECT_TRUE(p.ok());
    for (const auto& v : values) {
      EXPECT_TRUE(kafkaproducer::Startproducerfastbroker(p.value(), topic, v, 0, 0, 0).ok());
    }
    return topic;
  }
  // Reads of one test share their client through the cache, as the reads of
  // one cluster do in the service.
  ConsumeResult Read(const std::string& broker, ConsumeRequest r) {
    // The configuration is kept in the fixture so that a test can look at it after the read; each
    // call replaces it, so only the last read's settings remain.
    config_ = kafkatest::PlainConfig();
    auto client = LeasePartitionClient({broker}, *config_, clients_);
    EXPECT_TRUE(client.ok());
    // The request is taken by value, so the caller's copy can be changed and used for a further
    // read without carrying the cluster along.
    r.kafkacluster = broker;
    return Startconsumer(client->handle(), config_, r);
  }
  static std::string Own(const std::string& topic, int i) {
    // Own("t", 2) gives {"Topic":"t","i":2,"Unixtime":1002}: the number identifies the record, and
    // the time rises with it, so read order and time order agree.
    return R"({"Topic":")" + topic + R"(","i":)" + std::to_string(i) +
           R"(,"Unixtime":)" + std::to_string(1000 + i) + "}";
  }
  // The "i" of every record, in list order.
  static std::vector<int> Items(const std::string& list) {
    std::vector<int> out;
    // Each record in the list ends with a comma, so the last one is cut before the brackets go on:
    // {"i":0},{"i":3}, becomes [{"i":0},{"i":3}] and yields 0 and 3. An empty list becomes []
    // instead of wrapping around at size() - 1.
    auto parsed = algoutils::ParseJson("[" + list.substr(0, list.empty() ? 0 : list.size() - 1) + "]");
    EXPECT_TRUE(parsed.ok()) << list;
    if (parsed.ok()) {
      for (const auto& r : parsed.value()) out.push_back(r.value("i", -1));
    }
    return out;
  }
  ClientConfigPtr config_;
  // Googletest builds a new fixture for each test, so cached clients are shared by the reads of
  // one test and not carried into the next.
  kafkaproducer::ClientCache clients_{kafkaproducer::ClientCache::Limits{4, std::chrono::seconds(300), std::chrono::seconds(0)}};
};

TEST_F(ConsumerTest, ReadsWindowsIncludingFirstAndLastMessage) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  std::vector<std::string> values;
  for (int i = 0; i < 10; ++i) values.push_back("");
  std::string topic = kafkatest::UniqueTopic("read");
  for (int i = 0; i < 10; ++i) values[static_cast<size_t>(i)] = Own(topic, i);
  kafkatest::CreateTopic(broker, topic, 1);
  auto p = kafkaproducer::InitKafkaEventClient({broker}, kafkatest::PlainConfig(), 0);
  ASSERT_TRUE(p.ok());
  for (const auto& v : values) ASSERT_TRUE(kafkaproducer::Startproducerfast(p.value(), topic, v, "k").ok());

  struct Case {
    // Both ends of the window are inclusive: 3 to 6 returns four records.
    int64_t first, last;
    std::vector<int> items;
    int64_t lastoffset;
  };
  const Case cases[] = {
      {0, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 9},  // the whole partition
      {0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 9}, // up to the end offset itself
      {3, 6, {3, 4, 5, 6}, 6},
      {9, 9, {9}, 9},                             // only the newest
      {0, 0, {0}, 0},
  };
  for (const Case& c : cases) {
    ConsumeRequest r;
    r.topic = topic;
    r.offset = c.first;
    r.smainoffset = c.last;
    r.consumerid = "StreamConsumer";
    auto start = std::chrono::steady_clock::now();
    ConsumeResult res = Read(broker, r);
    // The window 0 to 10 names an offset at which no message exists yet, since ten messages fill 0
    // to 9. The time limit shows that such a read ends at the partition's end instead of waiting
    // for offset 10.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(res.error);
    EXPECT_EQ(Items(res.records), c.items) << c.first << "-" << c.last;
    EXPECT_EQ(res.lastoffset, c.lastoffset);
  }
  // config_ is the object handed to the last Startconsumer call, so these are the values found in
  // it once the read has returned.
  EXPECT_EQ(config_->Get("client.id"), "quild-zento");
  EXPECT_EQ(config_->Get("max.in.flight.requests.per.connection"), "10");
}

TEST_F(ConsumerTest, ConsumeCapKeepsOnlyTheNewest) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  std::string topic = kafkatest::UniqueTopic("cap");
  std::vector<std::string> values;
  for (int i = 0; i < 30; ++i) values.push_back(Own(topic, i));
  kafkatest::CreateTopic(broker, topic, 1);
  auto p = kafkaproducer::InitKafkaEventClient({broker}, kafkatest::PlainConfig(), 0);
  ASSERT_TRUE(p.ok());
  for (const auto& v : values) kafkaproducer::Startproducerfast(p.value(), topic, v, "k");
  ConsumeRequest r;
  r.topic = topic;
  r.offset = 0;
  r.smainoffset = 29;
  r.consumerid = "StreamConsumer";
  // The cap counts back from the last offset, and both ends are kept: 29 - 5 = 24, so the records
  // 24 to 29 remain, six and not five.
  r.maxconsumemessages = "5";
  ConsumeResult res = Read(broker, r);
  EXPECT_EQ(Items(res.records), (std::vector<int>{24, 25, 26, 27, 28, 29}));
  EXPECT_EQ(res.lastoffset, 29);
  EXPECT_EQ(res.messages, 6);  // reads no more than it keeps
}

TEST_F(ConsumerTest, CapsPerReadKind) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  // Sixty records whose "Unixtime" runs backwards: the newest by time are the
  // first ones written.
  std::string topic = kafkatest::UniqueTopic("kinds_x");
  std::vector<std::string> values;
  for (int i = 0; i < 60; ++i) {
    values.push_back(R"({"Topic":")" + topic + R"(","i":)" + std::to_string(i) +
                     R"(,"Unixtime":)" + std::to_string(5000 - i) + "}");
  }
  kafkatest::CreateTopic(broker, topic, 1);
  auto p = kafkaproducer::InitKafkaEventClient({broker}, kafkatest::PlainConfig(), 0);
  ASSERT_TRUE(p.ok());
  for (const auto& v : values) kafkaproducer::Startproducerfast(p.value(), topic, v, "k");

  struct Case {
    std::string comingfrom, filter, training, prediction, preprocess;
    size_t count;
    // A capped list is ordered by "Unixtime", so it ends with record 0, whose time is 5000. An
    // uncapped list stays in read order and ends with record 59, whose time is 4941. The last
    // record therefore tells whether the cap was applied.
    int newest;  // "i" of the last record
  };
  // The filter topicid-1001_x is not the topic's name, yet it takes in all sixty records: what
  // follows the id is looked for in the topic's name, which is made from "kinds_x".
  const Case cases[] = {
      {"", "", "", "", "", 60, 59},  // no cap, read order
      {"zentovruxtraining", "", "7", "", "", 7, 0},
      {"getpredictioninputdata", topic, "", "", "", 50, 0},  // 50 when empty
      {"getpredictioninputdata", "topicid-1001_x", "", "3", "", 60, 59},  // not capped
      {"preprocessproducetotopicstream", "", "", "", "4", 4, 0},
      {"preprocessproducetotopicstream", "", "", "", "lots", 60, 59},  // not a number: 0
  };
  for (const Case& c : cases) {
    ConsumeRequest r;
    r.topic = topic;
    r.offset = 0;
    r.smainoffset = 59;
    r.comingfrom = c.comingfrom;
    r.filter = c.filter;
    r.maxtrainingrows = c.training;
    r.maxpredictionrows = c.prediction;
    r.maxpreprocessmessages = c.preprocess;
    // The record layouts these kinds use: sub-stream selection for the
    // prediction input, offset records otherwise.
    r.formattype = c.comingfrom == "getpredictioninputdata" ? 3 : 0;
    r.consumerid = "StreamConsumerpred";
    ConsumeResult res = Read(broker, r);
    std::vector<int> items = Items(res.records);
    EXPECT_EQ(items.size(), c.count) << c.comingfrom << " " << c.filter;
    // back() on an empty vector is undefined, and the failed size check above does not end the
    // loop.
    if (!items.empty()) {
      EXPECT_EQ(items.back(), c.newest) << c.comingfrom;
    }
  }
}

TEST_F(ConsumerTest, NonJsonAndEmptyMessagesDoNotStopTheRead) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  std::string topic = kafkatest::UniqueTopic("mixed");
  kafkatest::CreateTopic(broker, topic, 1);
  auto p = kafkaproducer::InitKafkaEventClient({broker}, kafkatest::PlainConfig(), 0);
  ASSERT_TRUE(p.ok());
  for (const std::string& v : {Own(topic, 0), std::string("plain text"), std::string(""),
                              Own(topic, 3), std::string("{broken")}) {
    ASSERT_TRUE(kafkaproducer::Startproducerfast(p.value(), topic, v, "k").ok());
  }
  // Starts after the messages are produced, so the lines checked below come from the read and not
  // from the producer.
  testsupport::LogCapture capture;
  ConsumeRequest r;
  r.topic = topic;
  r.offset = 0;
  r.smainoffset = 4;
  r.consumerid = "StreamConsumerpred";
  ConsumeResult res = Read(broker, r);
  EXPECT_EQ(Items(res.records), (std::vector<int>{0, 3}));
  // Offset 4 holds the broken text, so a message that gives no record still moves the last offset
  // forward.
  EXPECT_EQ(res.lastoffset, 4);
  EXPECT_TRUE(capture.Contains("No data found in topic: " + topic));
  EXPECT_TRUE(capture.Contains("SKIPPING INVALID JSON in topic: " + topic));
}

TEST_F(ConsumerTest, BadStartsGiveEmptyResults) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  std::string topic = kafkatest::UniqueTopic("bad");
  std::vector<std::string> values;
  for (int i = 0; i < 5; ++i) values.push_back(Own(topic, i));
  kafkatest::CreateTopic(broker, topic, 1);
  auto p = kafkaproducer::InitKafkaEventClient({broker}, kafkatest::PlainConfig(), 0);
  ASSERT_TRUE(p.ok());
  for (const auto& v : values) kafkaproducer::Startproducerfast(p.value(), topic, v, "k");

  struct Case {
    const char* name;
    std::string topic;
    int32_t partition;
    int64_t first, last;
    std::string line;
    std::vector<int> items;
    // Equals the requested first offset in each row but BeyondTheEnd, so a refused start of -3
    // comes back as -3, while a start at 20 in a partition of five messages comes back as 0.
    int64_t lastoffset;
  };
  const Case cases[] = {
      {"NegativePartition", topic, -1, 0, 4, "Invalid offset or partition: Topic=" + topic + ", Partition=-1", {}, 0},
      {"NegativeOffset", topic, 0, -3, 4, "Invalid offset or partition", {}, -3},
      {"UnknownTopic", "no-such-" + topic, 0, 0, 100, "Either topic does not exist", {}, 0},
      {"UnknownPartition", topic, 7, 0, 4, "Still no data found", {}, 0},
      {"OffsetsTopic", "__consumer_offsets", 0, 0, 4, "Either topic does not exist", {}, 0},
      // Beyond the end: the forward search fails and the rewind opens at
      // -2 (the oldest), but nothing there reaches the first offset; the
      // read ends after the idle time.
      {"BeyondTheEnd", topic, 0, 20, 30, "Will try rewinding offsets", {}, 0},
  };
  for (const Case& c : cases) {
    testsupport::LogCapture capture;
    ConsumeRequest r;
    r.topic = c.topic;
    r.partition = c.partition;
    r.offset = c.first;
    r.smainoffset = c.last;
    r.consumerid = "StreamConsumerpred";
    auto start = std::chrono::steady_clock::now();
    ConsumeResult res = Read(broker, r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.name;
    EXPECT_FALSE(res.error) << c.name;
    EXPECT_EQ(Items(res.records), c.items) << c.name;
    EXPECT_EQ(res.lastoffset, c.lastoffset) << c.name;
    EXPECT_TRUE(capture.Contains(c.line)) << c.name;
  }
}

// The service's stop (SIGTERM, SIGINT) ends a read that would otherwise wait
// out its idle time for offsets that never come.
TEST_F(ConsumerTest, StopRequestEndsARunningRead) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  std::string topic = TopicWith(broker, {"{\"a\":1}", "{\"a\":2}"});
  ConsumeRequest r;
  r.topic = topic;
  r.offset = 0;
  r.smainoffset = 100;
  r.consumerid = "StreamConsumerpred";
  // Read blocks this thread, so the stop has to come from another one; the delay gives the read
  // time to take the two messages and begin waiting for offsets up to 100.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    algoutils::RequestStop();
  });
  auto start = std::chrono::steady_clock::now();
  ConsumeResult res = Read(broker, r);
  auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  // The request outlives the read and would end the reads of later tests as well. It is cleared
  // only after the join, since the stopper could otherwise set it again afterwards.
  algoutils::ClearStopRequest();
  // Half the idle time is the limit, so a read that merely ran into its idle timeout fails here.
  EXPECT_LT(took, kIdleTimeout / 2);
  EXPECT_FALSE(res.error);
}

TEST_F(ConsumerTest, UnreachableClusterGivesAnEmptyResult) {
  ConsumeRequest r;
  r.topic = "t";
  r.offset = 2;
  r.smainoffset = 10;
  // Creating a Kafka client does not wait for a connection, so opening succeeds here and the
  // missing broker shows only in the read itself.
  auto client = OpenPartitionClient({"127.0.0.1:1"}, kafkatest::PlainConfig());
  ASSERT_TRUE(client.ok());
  auto start = std::chrono::steady_clock::now();
  ConsumeResult res = Startconsumer(*client.value(), kafkatest::PlainConfig(), r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(res.records, "");
  EXPECT_EQ(res.lastoffset, 2);
}

TEST_F(ConsumerTest, ReplicationReadsHandEachMessageOver) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  std::string topic = TopicWith(broker, {"{\"a\":1}", "{\"a\":2}", "{\"a\":3}"});
  std::vector<ReplicationMessage> handed;
  ConsumeRequest r;
  r.topic = topic;
  r.offset = 0;
  // The three messages have the offsets 0 to 2; 3 is the end offset, the one the next message
  // would get.
  r.smainoffset = 3;  // the newest offset
  r.formattype = -999;
  r.consumerid = r.comingfrom = "brokermigration";
  r.topicid = -999;
  r.topicreads = [&](ReplicationMessage m) { handed.push_back(std::move(m)); };
  ConsumeResult res = Read(broker, r);
  ASSERT_EQ(handed.size(), 3u);
  EXPECT_EQ(handed[2].Msg, "{\"a\":3}");
  EXPECT_EQ(handed[2].Fromoffset, 2);
  // Offsets start at 0 but the consumption count starts at 1, so the third message carries offset
  // 2 and count 3.
  EXPECT_EQ(handed[2].ConsumptionCount, 3);
  EXPECT_EQ(handed[0].Checksum, "9f89c740ceb46d7418c924a78ac57941d5e96520");  // SHA-1 of {"a":1}
  // The replication layout replaces the list with each message, so only the last one is left,
  // without the trailing comma of the other lists.
  EXPECT_EQ(res.records, "{\"a\":3}");

  // The last-record lookup reads the newest message only.
  r.comingfrom = r.consumerid = "brokermigrationlastjson";
  // Without a callback the message is taken from the result's records alone.
  r.topicreads = nullptr;
  r.offset = 2;
  res = Read(broker, r);
  EXPECT_EQ(res.records, "{\"a\":3}");
  EXPECT_EQ(res.lastoffset, 2);
}

// The million-byte value spans many of SHA-1's 64-byte blocks, while the empty and the three-byte
// values consist of little but padding.
TEST(Sha1HexTest, KnownDigestsOnAnyThread) {
  const struct {
    std::string value;
    const char* digest;
  } cases[] = {{"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
               {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
               {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}};
  // Each thread keeps its own digest state: a second thread hashes the same.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      std::string got;
      if (round == 0) {
        got = Sha1Hex(c.value);
      } else {
        // Joining at once makes the thread's write to got visible before it is compared, and each
        // value gets a thread with fresh state.
        std::thread([&] { got = Sha1Hex(c.value); }).join();
      }
      EXPECT_EQ(got, c.digest) << c.value.size() << " bytes, round " << round;
    }
  }
}

}  // namespace
}  // namespace kafkaconsumer
