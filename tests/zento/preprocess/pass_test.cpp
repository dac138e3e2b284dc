/*
 * Checks which messages one preprocessing pass publishes, to which topics and in what order. Each
 * test fills a PassRequest, passes it to startpreprocessing with the senders of a Recorder, and
 * reads back what was recorded. The topic id, output topic and array flag of the request decide
 * whether results go to the streams' own topics, to one shared topic or into a single envelope.
 * Recordings accumulate, so a test that reuses its Recorder for a second pass clears sent first.
 */
#include "zento/preprocess/pass.h"

#include <gtest/gtest.h>

#include <mutex>

#include "preprocesskernels/preprocessfixture.h"
#include "support/logcapture.h"

namespace {

using namespace preprocesstest;
using zento::preprocess::PassRequest;
using zento::preprocess::PassSenders;
using zento::preprocess::startpreprocessing;

struct Sent {
  std::string topic, key, value;
};
struct Envelope {
  std::string topic;
  std::vector<std::string> messages;
  std::string identifier;
  int64_t topicid;
};

// Records what the pass sends; a topic in `failing` refuses every send.
struct Recorder {
  std::vector<Sent> sent;
  std::vector<Envelope> envelopes;
  std::set<std::string> failing;

  // The lambdas capture this, so the Recorder must stay alive and in place for as long as the
  // senders are used.
  PassSenders Senders() {
    PassSenders s;
    s.send = [this](const std::string& topic, const std::string& key, const std::string& value) {
      algoutils::SendOutcome out;
      if (failing.count(topic) != 0) {
        out.error = algoutils::Error{{}, "Broker: Unknown topic or partition"};
        return out;
      }
      sent.push_back({topic, key, value});
      out.partition = "0";
      // Index of the message just stored, so the first accepted send reports 0; a refused send
      // stores nothing and uses up no offset.
      out.offset = std::to_string(sent.size() - 1);
      return out;
    };
    s.send_array = [this](const std::string& topic, const std::vector<std::string>& messages,
                          const std::string& identifier, int64_t topicid, int64_t) {
      envelopes.push_back({topic, messages, identifier, topicid});
    };
    return s;
  }
};

// Streams a, b, c without topic id and topicid4_temp, topicid4_hum with one.
Json Plant() {
  auto stream = [](const std::string& name, std::vector<double> values) {
    std::vector<OJson> records;
    for (size_t i = 0; i < values.size(); ++i) {
      records.push_back(RecordJson({name, values[i], kT0 + static_cast<int64_t>(i) * kMinute, "", ""}));
    }
    return records;
  };
  std::vector<OJson> plant;
  for (auto& r : stream("topicid4_temp", {20, 22, 24})) plant.push_back(r);
  for (auto& r : stream("topicid4_hum", {50, 60})) plant.push_back(r);
  // Stream c has a single value, from which the tests below expect no statistic, and the plant
  // element mixes the records of two sub-streams.
  return Parse(DocumentText({Element("a", stream("a", {1, 2, 3})), Element("b", stream("b", {4, 5})),
                             Element("c", stream("c", {7})), Element("plant", plant)}));
}

class PassTest : public PreprocessTest {};

// Two streams and two producer ids pair up by position, so b carries p2. Its minimum of 4 and 5 is
// written with three decimals, as 4.000.
TEST_F(PassTest, WithoutTopicIdEachStreamGoesToItsOwnTopic) {
  Recorder r;
  PassRequest req;
  req.streams = {"a", " b "};
  req.keywords = {"max", "min"};
  req.maintopic = "a, b ";
  req.producerids = "p1,p2";
  startpreprocessing(Plant(), req, r.Senders());
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.sent[0].topic, "a");
  EXPECT_EQ(r.sent[1].topic, "b");
  Json b = Json::parse(r.sent[1].value);
  EXPECT_EQ(b["Topic"], "b");  // named without the blanks around it
  EXPECT_EQ(b["hyperprediction"], "4.000");
  EXPECT_EQ(b["ProducerId"], "p2");
  EXPECT_EQ(b["kafkakey"], r.sent[1].key);

  // Producer ids that do not match the streams one for one are not used.
  r.sent.clear();
  req.streams = {"a", "b", "c"};
  req.keywords = {"max", "max", "max"};
  startpreprocessing(Plant(), req, r.Senders());
  ASSERT_EQ(r.sent.size(), 2u);  // "c" has one value only
  for (const Sent& s : r.sent) EXPECT_EQ(Json::parse(s.value)["ProducerId"], "");
}

// With id 4, stream temp selects the records named topicid4_temp. The condition finds its stream
// despite the capital in Temp, and the message repeats it with the prefix but in the case given.
// The lower bound 21 drops 20, which leaves (22 + 24) / 2 = 23. ProducerId holds the whole list
// here, not one id per stream.
TEST_F(PassTest, WithTopicIdEverythingGoesToTheOutputTopic) {
  Recorder r;
  PassRequest req;
  req.streams = {"temp", "hum"};
  req.keywords = {"avg", "max"};
  req.topicid = 4;
  req.maintopic = "plant";
  req.preprocesstopic = "out";
  req.producerids = "p1,p2";
  req.conditions = {"Temp=21,n", "hum=-n,n"};
  startpreprocessing(Plant(), req, r.Senders());
  ASSERT_EQ(r.sent.size(), 2u);
  Json temp = Json::parse(r.sent[0].value);
  EXPECT_EQ(r.sent[0].topic, "out");
  EXPECT_EQ(temp["Maintopic"], "out");
  EXPECT_EQ(temp["Topic"], "topicid4_temp_preprocessed_Avg");
  EXPECT_EQ(temp["Conditions"], "topicid4_Temp=21,n");
  EXPECT_EQ(temp["hyperprediction"], "23.000");  // 20 is below the range
  EXPECT_EQ(temp["ProducerId"], "p1,p2");
  EXPECT_EQ(r.sent[1].topic, "out");

  // No output topic: the main topic.
  r.sent.clear();
  req.preprocesstopic.clear();
  startpreprocessing(Plant(), req, r.Senders());
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.sent[0].topic, "plant");
  EXPECT_EQ(Json::parse(r.sent[0].value)["Maintopic"], "plant");
}

// The envelope keeps request order and c leaves no gap in it: 1 + 2 + 3 = 6 comes first, then 4 +
// 5 = 9. Its topic id is -999 because the request sets none.
TEST_F(PassTest, SaveAsArraySendsOneEnvelopeOfTheMessagesThatWereMade) {
  Recorder r;
  PassRequest req;
  req.streams = {"a", "c", "b"};
  req.keywords = {"sum", "sum", "sum"};
  req.maintopic = "a,c,b";
  req.preprocesstopic = "arrays";
  req.identifier = "run-1";
  req.saveasarray = 1;
  startpreprocessing(Plant(), req, r.Senders());
  EXPECT_TRUE(r.sent.empty());
  ASSERT_EQ(r.envelopes.size(), 1u);
  EXPECT_EQ(r.envelopes[0].topic, "arrays");
  EXPECT_EQ(r.envelopes[0].identifier, "run-1");
  EXPECT_EQ(r.envelopes[0].topicid, -999);
  ASSERT_EQ(r.envelopes[0].messages.size(), 2u);
  EXPECT_EQ(Json::parse(r.envelopes[0].messages[0])["hyperprediction"], "6.000");
  EXPECT_EQ(Json::parse(r.envelopes[0].messages[1])["hyperprediction"], "9.000");
}

// Stream hum comes second in the request, yet its raw records 50 and 60 are sent ahead of the
// average of temp. Each raw record is a message of its own, hence 2 + 1 = 3 sends.
TEST_F(PassTest, RawMessagesGoOutBeforeTheComputedOnes) {
  Recorder r;
  PassRequest req;
  req.streams = {"temp", "hum"};
  req.keywords = {"avg", "raw"};
  req.topicid = 4;
  req.maintopic = "plant";
  startpreprocessing(Plant(), req, r.Senders());
  ASSERT_EQ(r.sent.size(), 3u);
  EXPECT_EQ(Json::parse(r.sent[0].value)["Topic"], "topicid4_hum_preprocessed_Raw");
  EXPECT_EQ(Json::parse(r.sent[1].value)["hyperprediction"], "60.000");
  EXPECT_EQ(Json::parse(r.sent[2].value)["Topic"], "topicid4_temp_preprocessed_Avg");
  for (const Sent& s : r.sent) EXPECT_EQ(s.topic, "plant");

  // Without a topic id a stream's raw messages go to its own topic.
  r.sent.clear();
  // A fresh request keeps topic id 4 from carrying over. Three values of a and two of b then make
  // five messages.
  req = PassRequest{};
  req.streams = {"a", "b"};
  req.keywords = {"raw", "raw"};
  req.maintopic = "a,b";
  startpreprocessing(Plant(), req, r.Senders());
  ASSERT_EQ(r.sent.size(), 5u);
  EXPECT_EQ(r.sent[0].topic, "a");
  EXPECT_EQ(r.sent[4].topic, "b");
}

// One refused topic must not stop the pass. The success line for b reports offset 0 because the
// message for a was never stored, and its topic name is blank because preprocesstopic is not set.
TEST_F(PassTest, AFailedSendIsLoggedAndTheOthersStillGo) {
  Recorder r;
  r.failing = {"a"};
  PassRequest req;
  req.streams = {"a", "b"};
  req.keywords = {"max", "max"};
  req.maintopic = "a,b";
  testsupport::LogCapture log;
  startpreprocessing(Plant(), req, r.Senders());
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent[0].topic, "b");
  EXPECT_TRUE(log.Contains(
      "ERROR [startpreprocessing Cannot write to Kafka topic=a.  Error=Broker: Unknown topic or partition]"));
  EXPECT_TRUE(log.Contains("startpreprocessing Success writing preprocess to maintopic=b, preprocess "
                           "topic name is= to Kafka partition=0 offset=0"));

  // No producer at all is a failure too, never a success.
  testsupport::LogCapture log2;
  startpreprocessing(Plant(), req, PassSenders{});
  EXPECT_EQ(log2.Count("Cannot write to Kafka"), 2u);
  EXPECT_FALSE(log2.Contains("Success"));
}

// This overload takes the document as text and parses it itself. The array is closed by a brace,
// so parsing fails; looking for b, the second stream, shows that the error is reported beyond the
// first.
TEST_F(PassTest, ADocumentThatCannotBeReadFailsEveryStream) {
  Recorder r;
  PassRequest req;
  req.streams = {"a", "b"};
  req.keywords = {"max", "max"};
  testsupport::LogCapture log;
  startpreprocessing(std::string_view("{\"Preprocessdata\":[}"), req, r.Senders());
  EXPECT_TRUE(r.sent.empty());
  EXPECT_TRUE(log.Contains(
      "ERROR [startpreprocessing Topic=b Error=ERROR:Cannot parse json. Check if its a valid JSON.]"));
}

}  // namespace
