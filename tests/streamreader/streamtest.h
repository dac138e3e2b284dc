#pragma once
// Fixture of the stream reader tests: the real test broker as the configured
// cluster, plain client configurations, topics filled partition by partition,
// and the envelope read back per stream.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/settings.h"
#include "kafkaproducer/kafkatest.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"
#include "streamreader/clients.h"
#include "streamreader/reader.h"
#include "support/workdir.h"

namespace streamtest {

// (partition, offset) of each record read.
using Positions = std::set<std::pair<int, int64_t>>;

class StreamTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    broker_ = kafkatest::Env("ZENTO_TEST_KAFKA");
    algoutils::UpdateSettings([&](algoutils::Settings& s) {
      s.KAFKA_CONNECT_BOOTSTRAP_SERVERS = broker_;
      s.ONPREM = "1";
    });
    kafkaproducer::SetStartupConfigurations({kafkatest::PlainConfig(), kafkatest::PlainConfig(), {}, {}});
  }
  void TearDown() override {
    producer_.reset();
    streamreader::SetReadClientOpener(nullptr);
    WorkdirTest::TearDown();
  }

  std::string NewTopic(const std::string& prefix, int partitions) {
    std::string topic = kafkatest::UniqueTopic(prefix);
    kafkatest::CreateTopic(broker_, topic, partitions);
    return topic;
  }
  // Sends the values to one partition, in order.
  void Produce(const std::string& topic, int partition, const std::vector<std::string>& values) {
    if (!producer_) {
      auto p = kafkaproducer::InitKafkaEventClient({broker_}, kafkatest::PlainConfig(), 1);
      ASSERT_TRUE(p.ok()) << p.error().text;
      producer_ = p.value();
    }
    for (const auto& v : values) {
      auto sent = kafkaproducer::Startproducerfastbroker(producer_, topic, v, partition, 0, 0);
      ASSERT_TRUE(sent.ok()) << (sent.error ? sent.error->text : "");
      ASSERT_EQ(sent.partition, std::to_string(partition));
    }
  }
  // n messages {"Topic":name,"v":first..,"Unixtime":..} (distinct times).
  std::vector<std::string> Messages(const std::string& name, int n, int first = 0) {
    std::vector<std::string> out;
    for (int i = first; i < first + n; ++i) {
      out.push_back(R"({"Topic":")" + name + R"(","v":)" + std::to_string(i) +
                    R"(,"Unixtime":)" + std::to_string(1700000000000000000LL + ++stamp_) + "}");
    }
    return out;
  }

  // `each` messages (as Messages makes them, with a "pad" of `pad` bytes) in
  // every partition of the topic, sent at once.
  void FillPadded(const std::string& topic, int partitions, int each, size_t pad) {
    auto producer = kafkaproducer::Producer::Open({broker_}, kafkatest::PlainConfig(),
                                                  kafkaproducer::Producer::Mode::kAsync, true);
    ASSERT_TRUE(producer.ok()) << producer.error().text;
    const std::string padding(pad, 'p');
    for (int p = 0; p < partitions; ++p) {
      for (const std::string& m : Messages(topic, each, p * each)) {
        std::string value = m.substr(0, m.size() - 1) + R"(,"pad":")" + padding + "\"}";
        ASSERT_TRUE((*producer)->Enqueue({topic, std::move(value), {}, p, {}, {}}).ok());
      }
    }
    ASSERT_TRUE((*producer)->Flush(std::chrono::seconds(60)).ok());
  }

  streamreader::StreamReadRequest Request(std::vector<std::string> topics, int64_t maxrows,
                                          int option) {
    streamreader::StreamReadRequest r;
    r.mpval = std::move(topics);
    r.kafkacluster = broker_;
    r.maxrows = maxrows;
    r.FROMPREDICTIONOPT = option;
    return r;
  }

  // The envelope's objects by "StreamTopic"; fails the test when it is not
  // valid JSON.
  static std::map<std::string, algoutils::OJson> Objects(const std::string& envelope) {
    std::map<std::string, algoutils::OJson> out;
    auto parsed = algoutils::ParseJson("[" + envelope + "]");
    EXPECT_TRUE(parsed.ok()) << envelope;
    if (!parsed.ok()) return out;
    for (const auto& o : parsed.value()) {
      const auto& d = o["StreamTopicDetails"];
      out[d["StreamTopic"].get<std::string>()] = d;
    }
    return out;
  }
  static Positions PositionsOf(const algoutils::OJson& details) {
    Positions out;
    for (const auto& r : details["TopicReads"]) {
      out.emplace(r["Partition"].get<int>(), r["Offset"].get<int64_t>());
    }
    return out;
  }
  static Positions Range(int partition, int64_t first, int64_t last) {
    Positions out;
    for (int64_t o = first; o <= last; ++o) out.emplace(partition, o);
    return out;
  }

  std::string broker_;
  kafkaproducer::ProducerPtr producer_;
  long long stamp_ = 0;
};

}  // namespace streamtest
