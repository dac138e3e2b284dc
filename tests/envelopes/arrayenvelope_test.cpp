// The preprocessed-row envelope: built, cleaned and produced on the shared
// producer, against the real broker.
#include "envelopes/arrayenvelope.h"

#include "algoutils/json.h"
#include "kafkaproducer/kafkatest.h"
#include "support/logcapture.h"

namespace {

// SetUp fetches the broker address and installs producers for it after the base fixture is ready.
// TearDown undoes this in reverse.
class PreprocessEnvelopeTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    ZENTO_NEED_SERVICE(broker_, "ZENTO_TEST_KAFKA");
    ASSERT_TRUE(kafkatest::ServeFromTestBroker(broker_));
  }
  void TearDown() override {
    // The startup producers outlive a single test, so they are replaced by an empty set before the
    // base fixture goes down; otherwise the next test would start with this one's.
    kafkaproducer::SetStartupProducers({});
    WorkdirTest::TearDown();
  }
  std::string NewTopic(const std::string& prefix) {
    const std::string topic = kafkatest::UniqueTopic(prefix);
    kafkatest::CreateTopic(broker_, topic, 1);
    return topic;
  }
  std::vector<kafkatest::ReadMessage> Read(const std::string& topic) {
    return kafkatest::ReadTopic(broker_, topic);
  }
  // The plain shared producer (null: none, so every send fails).
  static void UseProducer(kafkaproducer::ProducerPtr p) {
    // The whole set is replaced, not just one slot: what SetUp installed is dropped and only
    // Mainproducerconn0 is filled from the argument.
    kafkaproducer::StartupProducers producers;
    producers.Mainproducerconn0 = std::move(p);
    kafkaproducer::SetStartupProducers(producers);
  }
  std::string broker_;
};

TEST_F(PreprocessEnvelopeTest, PublishesTheRowsAsOneCleanedEnvelope) {
  const std::string topic = NewTopic("env");
  const std::vector<std::string> rows = {
      R"({"hyperprediction":"1.50","Topic":"topicid3_a_preprocessed_Avg","Numberofmessages":12})",
      "{\"hyperprediction\":\"x\",\"Topic\":\"b\",\"Note\":\"tab\\there \\\"q\\\" caf\xC3\xA9\xE2\x80\x8B\"}",
  };
  testsupport::LogCapture logs;
  // An empty row list gives an empty string and sends nothing; the count of exactly one message
  // after the next call proves it.
  EXPECT_EQ(envelopes::formatjsonforpreprocessproducer(topic, {}, "id", 3, 0), "");
  std::string env = envelopes::formatjsonforpreprocessproducer(topic, rows, "id", 3, 0);
  auto messages = Read(topic);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].value, env);
  auto parsed = algoutils::ParseJson(env);
  ASSERT_TRUE(parsed.ok()) << env;
  // The key stored inside the body must equal the key of the Kafka message that carries it.
  EXPECT_EQ((*parsed)["kafkakey"], messages[0].key);
  EXPECT_EQ((*parsed)["Topicid"], 3);
  // The first row comes through unchanged. In the second, the escaped tab and the zero-width space
  // (bytes E2 80 8B) are gone, so "tab\there" becomes "tabhere", while the escaped quotes and the
  // two-byte é stay.
  EXPECT_TRUE(env.ends_with(R"({"hyperprediction":"1.50","Topic":"topicid3_a_preprocessed_Avg","Numberofmessages":12},)"
                            "{\"hyperprediction\":\"x\",\"Topic\":\"b\",\"Note\":\"tabhere \\\"q\\\" caf\xC3\xA9\"} ] }"))
      << env;
  EXPECT_TRUE(logs.Contains("startpreprocessing Success writing preprocess to maintopic=" + topic));

  UseProducer(nullptr);
  env = envelopes::formatjsonforpreprocessproducer(topic, rows, "id", 3, 0);
  // A failed send still returns the envelope, so the result alone does not tell success from
  // failure; here the log line does, and the topic still holds just the first message.
  EXPECT_FALSE(env.empty());
  EXPECT_TRUE(logs.Contains("startpreprocessing Cannot write to Kafka topic=" + topic));
  EXPECT_EQ(Read(topic).size(), 1u);
}

}  // namespace
