#include "kafkaproducer/send.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "algoutils/clock.h"
#include "algoutils/logstream.h"
#include "algoutils/settings.h"
#include "kafkaproducer/handle.h"
#include "kafkaproducer/kafkatest.h"
#include "support/logcapture.h"

namespace kafkaproducer {
namespace {

using kafkatest::Env;

class SendTest : public testsupport::WorkdirTest {
 protected:
  void TearDown() override {
    SetStartupProducers({});
    algoutils::SetLogStreamSender(nullptr);
    testsupport::WorkdirTest::TearDown();
  }
  // Start-up's producers on the plaintext listener (ONPREM=1).
  void OpenPlainStartupProducers(const std::string& broker) {
    algoutils::UpdateSettings([&](algoutils::Settings& s) {
      s.ONPREM = "1";
      s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = broker;
    });
    BuildStartupConfigurations();
    ASSERT_TRUE(OpenStartupProducers(false));
  }
  int64_t HighWatermark(const std::string& broker, const std::string& topic, int32_t partition) {
    auto h = KafkaHandle::Create(RD_KAFKA_CONSUMER, {broker}, *kafkatest::PlainConfig());
    EXPECT_TRUE(h.ok());
    auto w = h.value()->Watermarks(topic, partition, std::chrono::seconds(10));
    EXPECT_TRUE(w.ok()) << w.error().text;
    return w.ok() ? w.value().second : -1;
  }
};

TEST_F(SendTest, SendsReturnPartitionAndIncreasingOffsets) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = kafkatest::UniqueTopic("send");
  kafkatest::CreateTopic(broker, topic, 1);
  OpenPlainStartupProducers(broker);
  auto opened = startupproducers();
  ASSERT_TRUE(opened->Mainproducerconn0 && opened->Mainproducerconn0a &&
              opened->Mainproducersync == opened->Mainproducerconn0);
  EXPECT_FALSE(opened->Mainproducerconn1);
  // Requests get a producer of their own; every other sender the shared one.
  ASSERT_TRUE(opened->Requestproducerconn0);
  EXPECT_NE(opened->Requestproducerconn0, opened->Mainproducerconn0);
  EXPECT_EQ(RequestProducerFor(0), opened->Requestproducerconn0);
  EXPECT_EQ(ProducerFor(0), opened->Mainproducerconn0);

  for (int i = 0; i < 3; ++i) {
    algoutils::SendOutcome out = Startproducerfast(ProducerFor(0), topic, "{\"i\":1}", "key");
    EXPECT_TRUE(out.ok()) << (out.error ? out.error->text : "");
    EXPECT_EQ(out.partition, "0");
    EXPECT_EQ(out.offset, std::to_string(i));
  }
  ProducerMessage prepared{topic, "{\"p\":2}", std::string("k2"), std::nullopt, std::nullopt};
  algoutils::SendOutcome one = Startproducerfastone(opened->Mainproducerconn0, prepared, "ignored");
  EXPECT_EQ(one.offset, "3");
  algoutils::SendOutcome broker_send =
      Startproducerfastbroker(opened->Mainproducerconn0, topic, "{\"b\":3}", 0, 99, 0);
  EXPECT_EQ(broker_send.offset, "4");  // the broker assigns the offset
  algoutils::SendOutcome request = Startproducerfast(RequestProducerFor(0), topic, "{\"r\":4}", "k");
  EXPECT_EQ(request.offset, "5");
  EXPECT_EQ(HighWatermark(broker, topic, 0), 6);
}

// A delivery report without an offset is no confirmation: the send fails as
// one whose outcome is unknown. (A producer that does not wait for the
// broker gets such reports for every message.)
TEST_F(SendTest, AReportWithoutAnOffsetIsNoConfirmation) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = kafkatest::UniqueTopic("nooffset");
  kafkatest::CreateTopic(broker, topic, 1);
  auto p = Producer::Open({broker}, kafkatest::PlainConfig(), Producer::Mode::kSync, false,
                          {{"acks", "0"}});
  ASSERT_TRUE(p.ok()) << p.error().text;
  algoutils::SendOutcome out = Startproducerfast(p.value(), topic, "{\"a\":1}", "k");
  EXPECT_FALSE(out.ok()) << "answered as sent at offset " << out.offset;
  ASSERT_TRUE(out.error);
  EXPECT_NE(out.error->text.find("did not confirm"), std::string::npos) << out.error->text;
}

// Sends waiting on the gathering producer at once each get an offset of their
// own, and nothing is stored twice.
TEST_F(SendTest, ConcurrentSendsOnTheGatheringProducerEachLandOnce) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = kafkatest::UniqueTopic("gather");
  kafkatest::CreateTopic(broker, topic, 1);
  auto p = OpenGatheringProducer({broker}, kafkatest::PlainConfig(), kRequestLinger);
  ASSERT_TRUE(p.ok()) << p.error().text;
  constexpr int kThreads = 16, kEach = 25;
  std::mutex mutex;
  std::set<std::string> offsets;
  std::vector<std::string> errors;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        algoutils::SendOutcome out = Startproducerfast(p.value(), topic, "{}", "k");
        std::lock_guard<std::mutex> lock(mutex);
        if (out.ok()) {
          offsets.insert(out.offset);
        } else {
          errors.push_back(out.error ? out.error->text : "no offset");
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(offsets.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(HighWatermark(broker, topic, 0), kThreads * kEach);
}

TEST_F(SendTest, ManualPartitioningHonoursOnlyCompletePartitionAndOffset) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = kafkatest::UniqueTopic("manual");
  kafkatest::CreateTopic(broker, topic, 4);
  Openconnectionkeepalive holder;
  auto manual = holder.Openconntoproducer({broker}, kafkatest::PlainConfig(), 1);
  ASSERT_TRUE(manual.ok()) << manual.error().text;
  EXPECT_EQ(holder.Connvalueproducer, manual.value());

  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Startproducerfastbroker(manual.value(), topic, "{}", 2, 7, 0).partition, "2");
  }
  // Without a partition, offset or with a partition change the partitioner
  // chooses: twenty keyless sends do not all land on partition 2.
  struct Case {
    int32_t partition;
    int64_t offset;
    int perc;
  };
  for (const Case& c : {Case{-1, 7, 0}, Case{2, -1, 0}, Case{2, 7, 1}}) {
    std::set<std::string> partitions;
    for (int i = 0; i < 20; ++i) {
      algoutils::SendOutcome out =
          Startproducerfastbroker(manual.value(), topic, "{}", c.partition, c.offset, c.perc);
      EXPECT_TRUE(out.ok()) << (out.error ? out.error->text : "");
      partitions.insert(out.partition);
    }
    EXPECT_GT(partitions.size(), 1u) << c.partition << "/" << c.offset << "/" << c.perc;
  }
  // A producer opened without manual partitioning ignores the partition.
  auto automatic = holder.Openconntoproducer({broker}, kafkatest::PlainConfig(), 0);
  ASSERT_TRUE(automatic.ok());
  std::set<std::string> partitions;
  for (int i = 0; i < 20; ++i) {
    partitions.insert(Startproducerfastbroker(automatic.value(), topic, "{}", 2, 7, 0).partition);
  }
  EXPECT_GT(partitions.size(), 1u);
}

TEST_F(SendTest, StartupProducersShareTheLastSizeLimit) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = kafkatest::UniqueTopic("size");
  kafkatest::CreateTopic(broker, topic, 1);
  OpenPlainStartupProducers(broker);
  ClientConfigPtr config = ConfigFor(0);
  EXPECT_EQ(config->MaxMessageBytes(), 1000000);
  EXPECT_EQ(config->Get("message.send.max.retries"), "3");
  EXPECT_EQ(config->Get("max.in.flight.requests.per.connection"), "100");

  testsupport::LogCapture capture;
  const std::string big(1500000, 'x');
  const ProducerPtr producer = startupproducers()->Mainproducerconn0;
  algoutils::SendOutcome out = Startproducerfast(producer, topic, big, "k");
  EXPECT_FALSE(out.ok());
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->code, kafkaproducer::KafkaErrc::kSendFailed);
  EXPECT_EQ(out.partition, "-1");
  EXPECT_EQ(out.offset, "-1");
  EXPECT_TRUE(capture.Contains("WARN [Startproducerfast Sending message - " + topic + ":"))
      << capture.Lines().back();
  EXPECT_FALSE(Startproducerfastone(producer, ProducerMessage{topic, big, {}, {}, {}}).ok());
  EXPECT_TRUE(capture.Contains("Sending message  - topic=" + topic + " - "));
  EXPECT_TRUE(Startproducerfast(producer, topic, std::string(900000, 'y'), "k").ok());
}

TEST_F(SendTest, SendWithoutProducerIsAnError) {
  testsupport::LogCapture capture;
  struct Case {
    const char* helper;
    algoutils::SendOutcome out;
  };
  const Case cases[] = {
      {"Startproducerfast", Startproducerfast(nullptr, "t", "{}", "k")},
      {"Startproducerfastone", Startproducerfastone(nullptr, ProducerMessage{"t", "{}", {}, {}, {}})},
      {"Startproducerfastbroker", Startproducerfastbroker(nullptr, "t", "{}", 0, 0, 0)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.out.error) << c.helper;
    EXPECT_EQ(c.out.error->code, kafkaproducer::KafkaErrc::kNoProducer) << c.helper;
    EXPECT_EQ(c.out.error->text, "Producer not initialized") << c.helper;
    EXPECT_EQ(c.out.partition, "-1");
    EXPECT_EQ(c.out.offset, "-1");
    EXPECT_TRUE(capture.Contains(std::string(c.helper) + " Producer not initialized"));
  }
  // With ONPREM=1 only the plain pair exists; a TLS request finds none.
  EXPECT_FALSE(Startproducerfast(ProducerFor(1), "t", "{}", "k").ok());
  EXPECT_FALSE(RequestProducerFor(1));
}

// Requests fall back to the shared producer when theirs was not opened, and
// when it has failed for good.
TEST_F(SendTest, RequestsFallBackToTheSharedProducer) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = kafkatest::UniqueTopic("fallback");
  kafkatest::CreateTopic(broker, topic, 1);
  auto shared = InitKafkaEventClient({broker}, kafkatest::PlainConfig(), 0);
  ASSERT_TRUE(shared.ok()) << shared.error().text;
  StartupProducers producers;
  producers.Mainproducerconn0 = shared.value();
  SetStartupProducers(producers);
  EXPECT_EQ(RequestProducerFor(0), shared.value());
  EXPECT_FALSE(RequestProducerFor(1));

  auto gathering = OpenGatheringProducer({broker}, kafkatest::PlainConfig(), kRequestLinger);
  ASSERT_TRUE(gathering.ok()) << gathering.error().text;
  producers.Requestproducerconn0 = gathering.value();
  SetStartupProducers(producers);
  EXPECT_EQ(RequestProducerFor(0), gathering.value());
  gathering.value()->RaiseFatal("refused by the cluster");
  EXPECT_FALSE(Startproducerfast(gathering.value(), topic, "{}", "k").ok());
  EXPECT_EQ(RequestProducerFor(0), shared.value());
  EXPECT_TRUE(Startproducerfast(RequestProducerFor(0), topic, "{}", "k").ok());
}

TEST_F(SendTest, UnknownTopicFailsWithinTheTimeOut) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  auto p = InitKafkaEventClient({broker}, kafkatest::PlainConfig(), 0);
  ASSERT_TRUE(p.ok());
  auto start = std::chrono::steady_clock::now();
  algoutils::SendOutcome out = Startproducerfast(p.value(), kafkatest::UniqueTopic("none"), "{}", "k");
  EXPECT_FALSE(out.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(SendTest, UnreachableClusterTriesTwiceThenGivesUp) {
  testsupport::LogCapture capture;
  std::vector<std::chrono::milliseconds> pauses;
  auto saved = algoutils::SystemClock().sleep;
  algoutils::SystemClock().sleep = [&](std::chrono::milliseconds d) { pauses.push_back(d); };
  algoutils::UpdateSettings([](algoutils::Settings& s) {
    s.ONPREM = "1";
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = "127.0.0.1:1";
  });
  BuildStartupConfigurations();
  EXPECT_FALSE(OpenStartupProducers(false));
  algoutils::SystemClock().sleep = saved;
  EXPECT_FALSE(startupproducers()->Mainproducersync);
  EXPECT_FALSE(startupproducers()->Mainproducerconn0a);
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_EQ(pauses[0], std::chrono::seconds(10));
  EXPECT_TRUE(capture.Contains("Cannot open connection to Sync Producer - "));
  EXPECT_TRUE(capture.Contains(".  Going to try again in 10 seconds."));
  EXPECT_TRUE(capture.Contains("Cannot open connection to Async Producer - "));
}

// Start-up's producers and the log-stream record, on the plain cluster
// (ONPREM=1) and on the TLS one (ONPREM empty: client certificate).
TEST_F(SendTest, StartupRecordReachesTheLogStreamTopic) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  for (const std::string onprem : {"1", ""}) {
    SCOPED_TRACE("ONPREM=" + onprem);
    algoutils::Settings s = algoutils::settings();
    kafkatest::UseTestCertificates(s);
    s.ONPREM = onprem;
    const bool enabletls = onprem.empty();
    s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = enabletls ? Env("ZENTO_TEST_KAFKA_SSL") : broker;
    s.LOGSTREAMTOPIC = kafkatest::UniqueTopic("logstream");
    algoutils::PublishSettings(s);
    kafkatest::CreateTopic(broker, s.LOGSTREAMTOPIC, 1);
    BuildStartupConfigurations();
    ASSERT_TRUE(OpenStartupProducers(enabletls));
    auto opened = startupproducers();
    EXPECT_EQ(opened->Mainproducersync, enabletls ? opened->Mainproducerconn1 : opened->Mainproducerconn0);
    EXPECT_TRUE(enabletls ? opened->Mainproducerconn1a != nullptr : opened->Mainproducerconn0a != nullptr);
    algoutils::SetLogStreamSender(MainLogStreamSender());
    testsupport::LogCapture capture;
    algoutils::Writezentocloudlogs(s.LOGSTREAMTOPIC,
                                   algoutils::BuildLogRecord("ZENTO CONNECTED TO KAFKA: HOST="),
                                   algoutils::LogStreamSender());
    EXPECT_EQ(FlushStartupProducers(std::chrono::seconds(30)), 0u);
    EXPECT_TRUE(capture.Contains("Log written to " + s.LOGSTREAMTOPIC));
    EXPECT_EQ(HighWatermark(broker, s.LOGSTREAMTOPIC, 0), 1);
    SetStartupProducers({});
  }
}

TEST_F(SendTest, AsynchronousProducerDeliversQueuedMessages) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = kafkatest::UniqueTopic("async");
  kafkatest::CreateTopic(broker, topic, 2);
  Openconnectionkeepalive holder;
  auto p = holder.Openconntoproducerasync({broker}, kafkatest::PlainConfig());
  ASSERT_TRUE(p.ok()) << p.error().text;
  EXPECT_EQ(holder.Connvalueproducerasync, p.value());
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(p.value()->Enqueue(ProducerMessage{topic, "{\"n\":1}", {}, {}, {}}).ok());
  }
  ASSERT_TRUE(p.value()->Flush(std::chrono::seconds(30)).ok());
  EXPECT_EQ(p.value()->delivered(), 1000u);
  EXPECT_EQ(HighWatermark(broker, topic, 0) + HighWatermark(broker, topic, 1), 1000);
}

// A hand-over of many messages: all to the partition asked for, each report
// to its own target; a message over the size limit fails at once and gets no
// report, the others still go.
TEST_F(SendTest, BatchGoesToItsPartitionAndReportsToEachTarget) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  // Messages with headers take the one-by-one hand-over; the outcome is the same.
  for (const bool with_headers : {false, true}) {
    SCOPED_TRACE(with_headers ? "with headers" : "without headers");
    const std::string topic = kafkatest::UniqueTopic("batch");
    kafkatest::CreateTopic(broker, topic, 3);
    auto config = kafkatest::PlainConfig();
    config->SetMaxMessageBytes(1000);
    auto p = Producer::Open({broker}, config, Producer::Mode::kAsync, false);
    ASSERT_TRUE(p.ok()) << p.error().text;
    struct Target : DeliveryTarget {
      std::atomic<int> calls{0};
      std::atomic<int32_t> partition{-1};
      std::atomic<int64_t> offset{-1};
      std::atomic<bool> persisted{false};
      std::string value;
      void Delivered(const DeliveryReport& r) override {
        partition = r.partition;
        offset = r.offset;
        persisted = !r.error && r.persistence == Persistence::kPersisted;
        value = r.value;
        ++calls;
      }
    };
    std::vector<ProducerMessage> msgs = {
        {"", "a", "k", {}, {}}, {"", std::string(2000, 'x'), {}, {}, {}}, {"", "b", {}, {}, {}}};
    if (with_headers) {
      for (auto& m : msgs) m.headers = {{"origin", "east/1/7"}};
    }
    std::array<Target, 3> targets;
    const std::vector<DeliveryTarget*> to = {&targets[0], &targets[1], &targets[2]};
    auto out = p.value()->EnqueueBatchTo(topic, 2, msgs, to);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0].ok());
    EXPECT_FALSE(out[1].ok());
    EXPECT_TRUE(out[2].ok());
    ASSERT_TRUE(p.value()->Flush(std::chrono::seconds(30)).ok());
    EXPECT_EQ(targets[0].calls, 1);
    EXPECT_EQ(targets[1].calls, 0);
    EXPECT_EQ(targets[2].calls, 1);
    EXPECT_EQ(targets[0].partition, 2);
    EXPECT_EQ(targets[2].partition, 2);
    EXPECT_EQ(targets[0].offset, 0);
    EXPECT_EQ(targets[2].offset, 1);
    EXPECT_TRUE(targets[0].persisted);
    EXPECT_EQ(targets[2].value, "b");
    EXPECT_EQ(HighWatermark(broker, topic, 2), 2);
  }
}

// Log-stream records must never wait for room in the client's queue: a full
// queue fails the record at once.
TEST_F(SendTest, ReportedEnqueueFailsAtOnceWhenTheQueueIsFull) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = kafkatest::UniqueTopic("full");
  kafkatest::CreateTopic(broker, topic, 1);
  auto config = kafkatest::PlainConfig();
  config->Set("queue.buffering.max.messages", "1");
  // The first message stays queued (a linger below the send time-out, 30 s).
  config->Set("linger.ms", "20000");
  auto p = Producer::Open({broker}, config, Producer::Mode::kAsync, false);
  ASSERT_TRUE(p.ok()) << p.error().text;
  std::atomic<int> delivered{0};
  auto count = [&](const algoutils::SendOutcome& out) {
    if (out.ok()) ++delivered;
  };
  ASSERT_TRUE(p.value()->EnqueueReported(ProducerMessage{topic, "{}", {}, {}, {}}, count).ok());
  auto started = std::chrono::steady_clock::now();
  auto second = p.value()->EnqueueReported(ProducerMessage{topic, "{}", {}, {}, {}}, count);
  EXPECT_FALSE(second.ok());
  // A wait for room would last until the linger ends.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(p.value()->Unsent(), 1u);
  ASSERT_TRUE(p.value()->Flush(std::chrono::seconds(30)).ok());
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(p.value()->Unsent(), 0u);
}

// A send to a topic before it exists is refused, and the producer marks the
// topic unknown. Once the topic is created, the next send goes through at
// once, on every kind of producer and send the service uses.
TEST_F(SendTest, TopicCreatedAfterARefusedSendTakesTheNextSend) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = kafkatest::UniqueTopic("late");
  auto sync = InitKafkaEventClient({broker}, kafkatest::PlainConfig(), 0);
  auto gathering = OpenGatheringProducer({broker}, kafkatest::PlainConfig(), kRequestLinger);
  auto async = Producer::Open({broker}, kafkatest::PlainConfig(), Producer::Mode::kAsync, false);
  ASSERT_TRUE(sync.ok() && gathering.ok() && async.ok());

  struct Report : DeliveryTarget {
    std::promise<bool> delivered;
    void Delivered(const DeliveryReport& r) override { delivered.set_value(!r.error); }
  };
  struct Kind {
    const char* name;
    std::function<bool()> send;
  };
  const std::vector<Kind> kinds = {
      {"synchronous", [&] { return Startproducerfast(sync.value(), topic, "{}", "k").ok(); }},
      {"gathering", [&] { return Startproducerfast(gathering.value(), topic, "{}", "k").ok(); }},
      {"queued with a report",
       [&] {
         std::promise<bool> done;
         auto st = async.value()->EnqueueReported(ProducerMessage{topic, "{}", {}, {}, {}},
                                                  [&](const algoutils::SendOutcome& o) { done.set_value(o.ok()); });
         return st.ok() && done.get_future().get();
       }},
      {"batch",
       [&] {
         Report report;
         const std::vector<ProducerMessage> msgs = {{"", "{}", {}, {}, {}}};
         const std::vector<DeliveryTarget*> to = {&report};
         auto out = async.value()->EnqueueBatchTo(topic, std::nullopt, msgs, to);
         return out[0].ok() && report.delivered.get_future().get();
       }},
  };
  // The refusals run side by side: each waits out the library's grace for a
  // topic it has not seen.
  std::vector<std::future<bool>> refused;
  for (const Kind& k : kinds) refused.push_back(std::async(std::launch::async, k.send));
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_FALSE(refused[i].get()) << kinds[i].name;

  kafkatest::CreateTopic(broker, topic, 1);
  for (const Kind& k : kinds) EXPECT_TRUE(k.send()) << k.name;
  EXPECT_EQ(HighWatermark(broker, topic, 0), static_cast<int64_t>(kinds.size()));
}

// Closing a producer whose reports are all in returns at once: its poller is
// woken rather than left to wait out its interval (100 ms), which every
// close (the end of a copy between clusters, a request's own producer) paid.
TEST_F(SendTest, ClosingAnIdleProducerDoesNotWaitOutItsPoller) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = kafkatest::UniqueTopic("close");
  kafkatest::CreateTopic(broker, topic, 1);
  // A poller interval far longer than any close: a close that waited it out
  // would take 20 s, one that wakes the poller a fraction of a second, on a
  // loaded machine too.
  constexpr auto kInterval = std::chrono::seconds(20);
  SetPollerInterval(kInterval);
  struct RestoreInterval {
    ~RestoreInterval() { SetPollerInterval(std::chrono::milliseconds(100)); }
  } restore;
  constexpr int kProducers = 3;
  for (int i = 0; i < kProducers; ++i) {
    auto p = OpenOrderedProducer({broker}, kafkatest::PlainConfig(), false);
    ASSERT_TRUE(p.ok()) << p.error().text;
    // A report just came: the poller starts a fresh wait after it.
    ASSERT_TRUE(p.value()->Send(ProducerMessage{topic, "{\"n\":1}", {}, {}, {}}).ok());
    ProducerPtr last = std::move(p.value());
    const auto t0 = std::chrono::steady_clock::now();
    last.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kInterval / 2) << "close " << i;
  }
  EXPECT_EQ(HighWatermark(broker, topic, 0), kProducers);
}

}  // namespace
}  // namespace kafkaproducer
