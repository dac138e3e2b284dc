// The preprocessed-row envelope: built, cleaned and produced on the shared
// producer, against the real broker.
#include "algoutils/json.h"
#include "support/logcapture.h"
#include "zento/arrayenvelope.h"
#include "zento/transport/transport_fixture.h"

namespace {
using namespace transporttest;

class PreprocessEnvelopeTest : public TransportTest {};

TEST_F(PreprocessEnvelopeTest, PublishesTheRowsAsOneCleanedEnvelope) {
  const std::string topic = NewTopic("env");
  // The second row carries what cleaning must tell apart: an escaped tab and a zero-width space
  // (E2 80 8B), which are dropped, and escaped quotes and a two-byte é, which stay.
  const std::vector<std::string> rows = {
      R"({"hyperprediction":"1.50","Topic":"topicid3_a_preprocessed_Avg","Numberofmessages":12})",
      "{\"hyperprediction\":\"x\",\"Topic\":\"b\",\"Note\":\"tab\\there \\\"q\\\" caf\xC3\xA9\xE2\x80\x8B\"}",
  };
  testsupport::LogCapture logs;
  // Without rows the call returns an empty string and sends nothing, which the single message read
  // below confirms.
  EXPECT_EQ(zento::formatjsonforpreprocessproducer(topic, {}, "id", 3, 0), "");
  std::string env = zento::formatjsonforpreprocessproducer(topic, rows, "id", 3, 0);
  auto messages = Read(topic);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].value, env);
  auto parsed = algoutils::ParseJson(env);
  ASSERT_TRUE(parsed.ok()) << env;
  EXPECT_EQ((*parsed)["kafkakey"], messages[0].key);
  EXPECT_EQ((*parsed)["Topicid"], 3);
  // Only the tail is compared, because the envelope also holds the message key, which the caller
  // does not supply.
  EXPECT_TRUE(env.ends_with(R"({"hyperprediction":"1.50","Topic":"topicid3_a_preprocessed_Avg","Numberofmessages":12},)"
                            "{\"hyperprediction\":\"x\",\"Topic\":\"b\",\"Note\":\"tabhere \\\"q\\\" caf\xC3\xA9\"} ] }"))
      << env;
  EXPECT_TRUE(logs.Contains("startpreprocessing Success writing preprocess to maintopic=" + topic));

  // With no producer the envelope is still built and returned; the failure shows only in the log
  // and in the unchanged message count.
  UseProducer(nullptr);
  env = zento::formatjsonforpreprocessproducer(topic, rows, "id", 3, 0);
  EXPECT_FALSE(env.empty());
  EXPECT_TRUE(logs.Contains("startpreprocessing Cannot write to Kafka topic=" + topic));
  EXPECT_EQ(Read(topic).size(), 1u);
}

}  // namespace
