#include "streamreader/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "algoutils/clock.h"
#include "kafkaconsumer/consumer.h"
#include "kafkaconsumer/formats.h"
#include "kafkaproducer/clientbudget.h"
#include "kafkaproducer/clientcache.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/producer.h"
#include "streamreader/streamtest.h"
#include "streamreader/training.h"
#include "support/heap.h"
#include "support/logcapture.h"

namespace streamreader {
namespace {

using streamtest::Positions;

using ReaderTest = streamtest::StreamTest;

TEST_F(ReaderTest, TopicModeReadsTheWindowOfEveryPartitionOfEveryTopic) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string three = NewTopic("rd-three", 3);
  const std::string empty = NewTopic("rd-empty", 1);
  const std::string unknown = kafkatest::UniqueTopic("rd-unknown");
  Produce(three, 0, Messages(three, 3));
  Produce(three, 1, Messages(three, 1));  // its only message is at offset 0
  Produce(three, 2, Messages(three, 6));

  // Window 2: the newest three offsets of each partition (or all it has).
  StreamReadResult got = consumetopicstream(Request({three, " " + empty, unknown}, 2, 4));
  auto objects = Objects(got.envelope);
  ASSERT_EQ(objects.size(), 3u) << got.envelope;
  Positions expected = Range(0, 0, 2);
  expected.emplace(1, 0);
  for (const auto& p : Range(2, 3, 5)) expected.insert(p);
  EXPECT_EQ(PositionsOf(objects[three]), expected);
  EXPECT_EQ(objects[three]["LastOffset"], 0);
  // Option 4 adds the reader's fields to each message.
  const auto& record = objects[three]["TopicReads"][0];
  EXPECT_EQ(record["Consumerid"], "StreamConsumerpred3");
  EXPECT_TRUE(record.contains("Generated"));

  EXPECT_EQ(objects[empty]["TopicReads"].size(), 0u);
  EXPECT_EQ(objects[empty]["LastOffset"], 0);
  EXPECT_EQ(objects[unknown]["TopicReads"].size(), 0u);
  EXPECT_EQ(objects[unknown]["LastOffset"], -1);

  // A read option outside the table reads nothing.
  auto none = Objects(consumetopicstream(Request({three}, 2, 99)).envelope);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[three]["TopicReads"].size(), 0u);
  EXPECT_EQ(consumetopicstream(Request({three}, 2, 99)).numpartitions, -1);
}

TEST_F(ReaderTest, SubStreamModeReadsEveryPartitionOfTheTopicItReads) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string main = NewTopic("rd-main", 3);
  const std::string other = NewTopic("rd-other", 1);
  for (int p = 0; p < 3; ++p) {
    Produce(main, p, Messages("topicid5_temp", 2, p * 10));
    Produce(main, p, Messages("topicid5_humidity", 1, p * 10));
    Produce(main, p, Messages("topicid6_temp", 1, p * 10));
  }
  StreamReadRequest r = Request({main, other}, 100, 7);
  r.topicid = 5;
  r.streamstojoin = {"Temp ", "Humidity", "Absent"};
  StreamReadResult got = consumetopicstream(r);
  auto objects = Objects(got.envelope);
  ASSERT_EQ(objects.size(), 2u) << got.envelope;  // nothing for "absent"
  EXPECT_EQ(got.numpartitions, 3);                // of the topic read, not the last listed
  std::multiset<int> temp;
  for (const auto& rec : objects["topicid5_temp"]["TopicReads"]) {
    EXPECT_EQ(rec["Topic"], "topicid5_temp");
    temp.insert(rec["v"].get<int>());
  }
  EXPECT_EQ(temp, (std::multiset<int>{0, 1, 10, 11, 20, 21}));
  EXPECT_EQ(objects["topicid5_humidity"]["TopicReads"].size(), 3u);
}

// Each partition's records are handed over in its task; joined in the order
// given they are the stream's record list, in topic and sub-stream mode.
TEST_F(ReaderTest, PartsAreHandedOverInTheirTasks) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string three = NewTopic("rd-parts", 3);
  const std::string empty = NewTopic("rd-parts-empty", 1);
  for (int p = 0; p < 3; ++p) {
    Produce(three, p, Messages("topicid5_temp", 2 + p, p * 10));
    Produce(three, p, Messages("topicid5_humidity", 1, p * 10));
  }
  StreamReadRequest sub = Request({three}, 100, 7);
  sub.topicid = 5;
  sub.streamstojoin = {"temp", "humidity"};
  for (const StreamReadRequest& r : {Request({three, empty}, 100, 4), sub}) {
    std::mutex mutex;
    std::map<std::pair<size_t, size_t>, std::string> taken;
    bool unreachable = false;
    const std::vector<StreamParts> got = consumetopicstreamparts(
        r,
        [&](size_t task, size_t part, const std::string& records) {
          std::lock_guard<std::mutex> lock(mutex);
          EXPECT_TRUE(taken.emplace(std::make_pair(task, part), records).second);
        },
        &unreachable);
    EXPECT_FALSE(unreachable);
    ASSERT_EQ(got.size(), 2u) << r.topicid;
    size_t parts = 0;
    for (const StreamParts& s : got) {
      std::string joined;
      for (size_t part : s.parts) joined += taken.at({s.task, part});
      EXPECT_EQ(joined, s.result.jsonb) << s.result.topic;
      parts += s.parts.size();
    }
    EXPECT_EQ(parts, taken.size());
    EXPECT_EQ(got[0].parts.size() + got[1].parts.size(), r.topicid == 5 ? 6u : 3u);
  }
}

// An unchanged window reads the same on every call, whichever partition read
// ends first: streams in request order, records by partition, then offset.
// Partition 0 holds the most records, so its read tends to end last. Values
// grow with partition and offset.
TEST_F(ReaderTest, AnUnchangedWindowReadsTheSameOnEveryCall) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string three = NewTopic("rd-order", 3);
  const std::string second = NewTopic("rd-order2", 2);
  for (int p = 0; p < 3; ++p) {
    Produce(three, p, Messages("topicid5_temp", p == 0 ? 150 : 2, p * 1000));
    Produce(three, p, Messages("topicid5_humidity", 1, p * 1000 + 500));
  }
  Produce(second, 1, Messages(second, 2, 1000));
  Produce(second, 0, Messages(second, 40));
  StreamReadRequest sub = Request({three}, 200, 7);
  sub.topicid = 5;
  sub.streamstojoin = {"temp", "humidity"};
  // Per stream its name, the parts handed over and each record's value (which
  // tells its partition and offset): all but the reading time, which every
  // read makes anew.
  auto Canonical = [](const std::vector<StreamParts>& streams) {
    std::vector<std::string> out;
    for (const StreamParts& s : streams) {
      std::string text = s.result.topic + " parts";
      for (size_t part : s.parts) text += " " + std::to_string(part);
      auto records = algoutils::ParseJson("[" + s.result.jsonb.substr(0, s.result.jsonb.size() - 1) + "]");
      EXPECT_TRUE(records.ok()) << s.result.jsonb.substr(0, 200);
      if (!records.ok()) continue;
      text += " records";
      for (const auto& r : records.value()) {
        text += " " + r.at("v").dump();
      }
      out.push_back(std::move(text));
    }
    return out;
  };
  for (const StreamReadRequest& r : {Request({three, second}, 200, 4), sub}) {
    std::vector<std::string> first;
    for (int call = 0; call < 5; ++call) {
      const std::vector<StreamParts> got = consumetopicstreamparts(r, [](size_t, size_t, const std::string&) {});
      ASSERT_EQ(got.size(), 2u);
      const std::vector<std::string> canonical = Canonical(got);
      if (call == 0) {
        // Request order of the streams, partition then offset order of the records.
        EXPECT_EQ(got[0].result.topic, r.topicid == 5 ? "topicid5_temp" : three);
        EXPECT_EQ(got[1].result.topic, r.topicid == 5 ? "topicid5_humidity" : second);
        for (const StreamParts& s : got) {
          EXPECT_TRUE(std::is_sorted(s.parts.begin(), s.parts.end())) << s.result.topic;
          int64_t last = -1;
          auto records = algoutils::ParseJson("[" + s.result.jsonb.substr(0, s.result.jsonb.size() - 1) + "]");
          ASSERT_TRUE(records.ok());
          for (const auto& rec : records.value()) {
            EXPECT_LT(last, rec.at("v").get<int64_t>()) << s.result.topic;
            last = rec.at("v").get<int64_t>();
          }
        }
        first = canonical;
      }
      EXPECT_EQ(canonical, first) << "call " << call << " of option " << r.FROMPREDICTIONOPT;
    }
    // The envelope of the whole read follows the same order.
    const std::string envelope = consumetopicstream(r).envelope;
    const size_t a = envelope.find(r.topicid == 5 ? "\"topicid5_temp\"" : "\"" + three + "\"");
    const size_t b = envelope.find(r.topicid == 5 ? "\"topicid5_humidity\"" : "\"" + second + "\"");
    EXPECT_LT(a, b);
  }
}

// A read written out as it goes holds about the records it may read ahead
// (here 2 MB), not the window, and writes what the whole read returns. The
// bytes the heap holds are looked at as each piece is written.
TEST_F(ReaderTest, AReadWrittenOutAsItGoesHoldsAFewPartitionsNotTheWindow) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  constexpr int kPartitions = 48, kEach = 400;
  const std::string topic = NewTopic("rd-streamed", kPartitions);
  FillPadded(topic, kPartitions, kEach, 900);
  const StreamReadRequest r = Request({topic}, kEach, 0);
  (void)consumetopicstream(r);  // opens the read clients
  const size_t before = testsupport::HeapBytesInUse();
  size_t most = before, written = 0, records = 0;
  StreamReadResult streamed = consumetopicstreamto(
      r,
      [&](std::string_view piece) {
        most = std::max(most, testsupport::HeapBytesInUse());
        written += piece.size();
        for (size_t at = piece.find("\"Partition\":"); at != std::string_view::npos;
             at = piece.find("\"Partition\":", at + 1)) {
          ++records;
        }
      },
      size_t{2} << 20);
  EXPECT_EQ(records, static_cast<size_t>(kPartitions * kEach));
  EXPECT_EQ(streamed.numpartitions, kPartitions);
  EXPECT_TRUE(streamed.envelope.empty());
  std::printf("window %zu bytes; the heap held %zu bytes more at most while writing it\n", written,
              most - before);
  EXPECT_LT(most - before, written / 4);

  // Kept, the text is the envelope of the whole read (the time each record
  // was read aside).
  auto without_times = [](const std::string& s) {
    std::string out;
    size_t from = 0;
    for (size_t at = s.find("\"Generated\":\""); at != std::string::npos; at = s.find("\"Generated\":\"", from)) {
      out.append(s, from, at - from);
      from = s.find('"', at + 13) + 1;
    }
    return out.append(s, from);
  };
  std::string kept;
  (void)consumetopicstreamto(r, [&](std::string_view piece) { kept += piece; });
  EXPECT_EQ(without_times(kept), without_times(consumetopicstream(r).envelope));
}

// A read written out as it goes reads ahead of its writer while the writer
// takes, and holds back once the writer is seen to stop (its client does not
// read): while it stops at the first records for two seconds, partitions
// after the first begin only before it stopped (and its patience ran out)
// or after it went on, never in between; once it goes on every partition is
// read. Each partition's records carry when its read began.
TEST_F(ReaderTest, AReadWrittenOutAsItGoesHoldsBackWhileItsWriterStops) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  constexpr int kPartitions = 24, kEach = 400;
  const std::string topic = NewTopic("rd-ahead", kPartitions);
  FillPadded(topic, 1, kEach, 900);  // partition 0
  FillPadded(topic, kPartitions, 20, 100);
  const StreamReadRequest r = Request({topic}, kEach, 0);
  (void)consumetopicstream(r);  // opens the read clients
  std::string stopped_a_second;  // a second after the writer stopped
  std::string went_on;           // when the writer went on
  std::string text;
  (void)consumetopicstreamto(r, [&](std::string_view piece) {
    if (went_on.empty() && piece.find("\"Partition\":") != std::string_view::npos) {
      // The reader's clock.
      stopped_a_second = kafkaconsumer::FormatGenerated(algoutils::SystemClock().now() + std::chrono::seconds(1));
      std::this_thread::sleep_for(std::chrono::seconds(3));
      went_on = kafkaconsumer::FormatGenerated(algoutils::SystemClock().now());
    }
    text += piece;
  });
  auto objects = Objects(text);
  std::map<int, std::string> began;  // by partition
  for (const auto& record : objects[topic]["TopicReads"]) {
    began[record["Partition"].get<int>()] = record["Generated"].get<std::string>();
  }
  ASSERT_EQ(began.size(), static_cast<size_t>(kPartitions)) << text.substr(0, 400);
  int ahead = 0, while_stopped = 0;
  for (const auto& [partition, when] : began) {
    if (partition == 0) continue;
    if (when < went_on) ++ahead;
    if (when > stopped_a_second && when < went_on) ++while_stopped;
  }
  EXPECT_GT(ahead, 0) << "nothing was read ahead of a writer that took";
  EXPECT_EQ(while_stopped, 0) << "partitions began while the writer took nothing";
}

// A read whose streams keep their records holds the window once: each
// stream's partition reads are let go as its list is joined, not kept until
// the whole read ends. Eight topics of 32 partitions are read in order, at
// most 32 partitions at a time, so the first streams are joined while the
// last are read; the heap is looked at as each partition's records are handed over.
TEST_F(ReaderTest, AReadThatKeepsItsStreamsHoldsTheWindowOnce) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  constexpr int kTopics = 8, kPartitions = 32, kEach = 64;
  std::vector<std::string> topics;
  for (int t = 0; t < kTopics; ++t) {
    topics.push_back(NewTopic("rd-kept", kPartitions));
    FillPadded(topics.back(), kPartitions, kEach, 900);
  }
  const StreamReadRequest r = Request(topics, kEach, 0);
  (void)consumetopicstreamresults(r);  // opens the read clients
  std::mutex mutex;
  const size_t before = testsupport::HeapBytesInUse();
  size_t most = before;
  const std::vector<StreamParts> got = consumetopicstreamparts(r, [&](size_t, size_t, const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    most = std::max(most, testsupport::HeapBytesInUse());
  });
  ASSERT_EQ(got.size(), static_cast<size_t>(kTopics));
  size_t window = 0;
  for (const StreamParts& s : got) window += s.result.jsonb.size();
  std::printf("window %zu bytes; the heap held %zu bytes more at most while reading it\n", window,
              most - before);
  EXPECT_LT(most - before, window * 3 / 2);
}

TEST_F(ReaderTest, UnreachableClusterAndVanishedBroker) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = NewTopic("rd-gone", 2);
  Produce(topic, 0, Messages(topic, 3));
  {
    testsupport::LogCapture logs;
    StreamReadRequest r = Request({topic}, 10, 4);
    r.kafkacluster = "127.0.0.1:1";
    StreamReadResult got = consumetopicstream(r);
    EXPECT_EQ(got.envelope, "");
    EXPECT_EQ(got.numpartitions, -1);
    EXPECT_EQ(got.failure, "the cluster does not answer");
    EXPECT_TRUE(logs.Contains("consumetopicstream Cannot connect to Kafka cluster administrator"));
    EXPECT_EQ(getlastoffsetadd("127.0.0.1:1", {topic}, 0), 0);
  }
  // The broker is gone once the topics were described: every partition read
  // fails, the topic still gets its (empty) object.
  SetReadClientOpener([](const std::string&, int enabletls) {
    auto c = kafkaconsumer::OpenPartitionClient({"127.0.0.1:1"}, kafkaproducer::ConfigFor(enabletls));
    if (!c.ok()) return algoutils::Result<ReadClient>(c.error());
    return algoutils::Result<ReadClient>(ReadClient(std::move(c.value())));
  });
  StreamReadResult got = consumetopicstream(Request({topic}, 10, 4));
  auto objects = Objects(got.envelope);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[topic]["TopicReads"].size(), 0u);
  EXPECT_EQ(got.failure, "no partition could be read");
}

// A spent client budget fails the read with the budget's text, and says
// nothing of the cluster: no unreachable report.
TEST_F(ReaderTest, AReadPastTheClientBudgetSaysSo) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = NewTopic("rd-budget", 2);
  testsupport::LogCapture logs;
  // A client an earlier test left idle would be lent without the budget.
  kafkaproducer::SetSharedClientLimits({});
  kafkaproducer::SetClientThreadBudget({.total = 1});  // below any client's threads
  StreamReadResult got = consumetopicstream(Request({topic}, 10, 4));
  kafkaproducer::SetClientThreadBudget({});
  EXPECT_EQ(got.envelope, "");
  EXPECT_TRUE(got.unreachable);
  EXPECT_NE(got.failure.find("as many Kafka client threads as it may (1)"), std::string::npos) << got.failure;
  EXPECT_FALSE(logs.Contains("Cannot connect to Kafka cluster administrator"));
}

// A topic read of a small read gives its odd partitions a client of their
// own (two broker threads take the fetched records apart instead of one);
// a read of more topics keeps to one client a topic, so that a read never
// holds more clients than the cache keeps. Every partition is read either
// way.
TEST_F(ReaderTest, ASmallReadTakesTwoClientsATopicALargeOneOne) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  std::atomic<int> opened{0};
  SetReadClientOpener([&opened](const std::string& cluster, int enabletls) {
    ++opened;
    return LeaseReadClient(cluster, enabletls);
  });
  struct Case {
    const char* name;
    int topics;
    int partitions;
    int clients;
  } cases[] = {
      {"one topic of four partitions", 1, 4, 2},
      {"four topics of two", 4, 2, 8},
      {"five topics of two", 5, 2, 5},
      {"one topic of one partition", 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> topics;
    for (int t = 0; t < c.topics; ++t) {
      topics.push_back(NewTopic("rd-clients", c.partitions));
      for (int p = 0; p < c.partitions; ++p) Produce(topics.back(), p, Messages(topics.back(), 1));
    }
    opened = 0;
    StreamReadResult got = consumetopicstream(Request(topics, 10, 0));
    EXPECT_EQ(opened.load(), c.clients);
    auto objects = Objects(got.envelope);
    for (const std::string& topic : topics) {
      EXPECT_EQ(objects[topic]["TopicReads"].size(), static_cast<size_t>(c.partitions)) << topic;
    }
  }
}

// A read holds a bounded number of clients at once, one for each topic (or
// sub-stream) it reads, each given back as soon as that topic's partitions
// are read, not at the end of the read: sixteen at most, and on a cluster
// named by many addresses (each address one more thread of every client)
// one. A topic or sub-stream named twice is read once, with one client, and
// answered once. Every topic is read either way.
TEST_F(ReaderTest, AReadHoldsABoundedNumberOfClientsOneForEachTopicNamed) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  std::atomic<int> opened{0};
  std::atomic<int> live{0};
  std::atomic<int> most_live{0};
  SetReadClientOpener([&](const std::string& cluster, int enabletls) -> algoutils::Result<ReadClient> {
    auto client = LeaseReadClient(cluster, enabletls);
    if (!client.ok()) return client.error();
    ++opened;
    for (int now = ++live, seen = most_live; now > seen && !most_live.compare_exchange_weak(seen, now);) {
    }
    ReadClient held = client.value();
    return ReadClient(held.get(), [held, &live](kafkaproducer::KafkaHandle*) mutable {
      --live;
      held.reset();
    });
  });
  std::vector<std::string> topics;
  for (int t = 0; t < 24; ++t) {
    topics.push_back(NewTopic("rd-bound", 1));
    Produce(topics.back(), 0, Messages(topics.back(), 2));
  }
  std::string many_addresses;  // the broker, named 64 times
  for (int a = 0; a < 64; ++a) many_addresses += (a ? "," : "") + broker;
  std::vector<std::string> repeated = {topics[0], topics[1], " " + topics[0], topics[1]};
  StreamReadRequest substreams = Request({topics[2]}, 10, 7);
  substreams.topicid = 5;
  substreams.streamstojoin = {"Temp", "temp ", "TEMP"};
  Produce(topics[2], 0, Messages("topicid5_temp", 2));
  struct Case {
    const char* name;
    StreamReadRequest request;
    int objects;
    int opened;
    int most_live;
  } cases[] = {
      {"24 topics", Request(topics, 10, 0), 24, 24, 16},
      {"24 topics on 64 addresses", Request(topics, 10, 0), 24, 24, 1},
      {"two topics named twice", Request(repeated, 10, 0), 2, 2, 2},
      {"a sub-stream named thrice", substreams, 1, 1, 1},
  };
  cases[1].request.kafkacluster = many_addresses;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opened = 0;
    most_live = 0;
    StreamReadResult got = consumetopicstream(c.request);
    int objects = 0;
    for (size_t at = got.envelope.find("StreamTopicDetails"); at != std::string::npos;
         at = got.envelope.find("StreamTopicDetails", at + 1)) {
      ++objects;
    }
    EXPECT_EQ(objects, c.objects) << got.envelope.substr(0, 300);
    EXPECT_EQ(opened.load(), c.opened);
    EXPECT_LE(most_live.load(), c.most_live);
    EXPECT_EQ(live.load(), 0);
  }
  // Each topic read gives its records once.
  auto objects = Objects(consumetopicstream(Request(repeated, 10, 0)).envelope);
  EXPECT_EQ(objects[topics[0]]["TopicReads"].size(), 2u);
}

// A read fails only when nothing could be read: a window with nothing new,
// a sub-stream without records, or one topic of several that the cluster
// does not have is a read that ran.
TEST_F(ReaderTest, AReadFailsOnlyWhenNothingCouldBeRead) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string full = NewTopic("rd-fail-full", 2);
  const std::string empty = NewTopic("rd-fail-empty", 2);
  const std::string unknown = kafkatest::UniqueTopic("rd-fail-unknown");
  Produce(full, 1, Messages("topicid5_temp", 2));
  StreamReadRequest substream = Request({full}, 10, 7);
  substream.topicid = 5;
  substream.streamstojoin = {"absent"};
  StreamReadRequest unknown_main = substream;
  unknown_main.mpval = {unknown};
  struct Case {
    const char* name;
    StreamReadRequest request;
    std::string failure;
  } cases[] = {
      {"records", Request({full}, 10, 0), ""},
      {"no records", Request({empty}, 10, 0), ""},
      {"one topic unknown", Request({unknown, empty}, 10, 0), ""},
      {"a sub-stream without records", substream, ""},
      {"a read option that reads nothing", Request({full}, 10, 99), ""},
      {"every topic unknown", Request({unknown, kafkatest::UniqueTopic("rd-fail-unknown")}, 10, 0),
       "no topic read has partitions on the cluster"},
      {"sub-streams of an unknown topic", unknown_main, "no topic read has partitions on the cluster"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(consumetopicstream(c.request).failure, c.failure);
  }
}

TEST_F(ReaderTest, NewestOffsetsAddUpOverPartitionsAndTopics) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string four = NewTopic("rd-sum", 4);
  const std::string one = NewTopic("rd-sum1", 1);
  const int filled[] = {10, 0, 5, 7};
  for (int p = 0; p < 4; ++p) Produce(four, p, Messages(four, filled[p]));
  Produce(one, 0, Messages(one, 3));
  EXPECT_EQ(getlastoffsetadd(broker_, {four}, 0), 22);
  EXPECT_EQ(getlastoffsetadd(broker_, {four, one, kafkatest::UniqueTopic("rd-none")}, 0), 25);
}

TEST_F(ReaderTest, TrainingEnvelope) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string join = NewTopic("rd-join", 3);
  // Joined-stream snapshots: lists of stream objects.
  auto snapshot = [](const std::string& stream, int v) {
    return R"([{"StreamTopicDetails":{"StreamTopic":")" + stream +
           R"(","LastOffset":0,"TopicReads":[{"Topic":")" + stream + R"(","hyperprediction":)" +
           std::to_string(v) + "}]}}]";
  };
  Produce(join, 0, {snapshot("topicid7_temp", 1), snapshot("topicid8_temp", 2)});
  Produce(join, 2, {snapshot("topicid7_temp", 3)});

  auto read = [&](int mpartition, int topicid, const std::string& consumerid) {
    std::string e = consumetopicstreamtraining(0, join, broker_, consumerid, 0, 0, 100,
                                               mpartition, topicid);
    auto parsed = algoutils::ParseJson(e);
    EXPECT_TRUE(parsed.ok()) << e;
    return parsed.ok() ? parsed.value() : algoutils::OJson();
  };
  auto keys = [](const algoutils::OJson& e) {
    std::set<std::string> out;
    for (const auto& [k, v] : e["TopicReads"].items()) out.insert(k);
    return out;
  };
  auto all = read(-1, -999, "c1");
  EXPECT_EQ(all["LastOffset"], 0);
  EXPECT_EQ(all["Consumerid"], "c1");
  EXPECT_EQ(keys(all), (std::set<std::string>{"Dataset_0_0", "Dataset_0_1", "Dataset_2_0"}));
  EXPECT_EQ(all["TopicReads"]["Dataset_2_0"][0]["StreamTopicDetails"]["StreamTopic"],
            "topicid7_temp");
  EXPECT_EQ(keys(read(2, -999, "c1")), (std::set<std::string>{"Dataset_2_0"}));
  EXPECT_EQ(keys(read(-1, 7, "c\"2")),
            (std::set<std::string>{"topicid7_Dataset_0_0", "topicid7_Dataset_2_0"}));
  EXPECT_EQ(read(-1, 7, "c\"2")["Consumerid"], "c\"2");

  // A topic the cluster does not have: no partitions, nothing read.
  auto none = algoutils::ParseJson(consumetopicstreamtraining(
      0, kafkatest::UniqueTopic("rd-nojoin"), broker_, "c1", 0, 0, 100, -1, -999));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value()["LastOffset"], -1);
  EXPECT_TRUE(none.value()["TopicReads"].empty());
  EXPECT_EQ(consumetopicstreamtraining(0, join, "127.0.0.1:1", "c1", 0, 0, 100, -1, -999), "");
}

}  // namespace
}  // namespace streamreader
