// "/producetotopic" and "/producetotopicbulk" against the real broker.
#include <mutex>
#include <set>
#include <thread>

#include "algoutils/cleandata.h"
#include "algoutils/json.h"
#include "algoutils/textsplit.h"
#include "algoutils/urltext.h"
#include "quild/quildstandin.h"
#include "quild/callquild.h"
#include "quild/servers.h"
#include "zento/transport/produce.h"
#include "zentodb/rights.h"
#include "support/logcapture.h"
#include "zento/transport/transport_fixture.h"

namespace {
using namespace transporttest;
using algoutils::EscapeQueryComponent;
using algoutils::OJson;

// Drives two HTTP routes of a running server and checks both sides of each request: the text
// answered and the messages that then lie in the topics. A test makes its topics with NewTopic,
// sends through Call, Get or the raw client, and reads back with Read; Parse and Values turn
// stored messages into something comparable. An empty answer means success, so most tests check
// the body against "" or an exact ERROR text before counting messages. Some tests replace state
// the routes use, such as the producer or the list of QUILD servers, and the steps after that
// replacement depend on it.
OJson Parse(const std::string& text) {
  auto parsed = algoutils::ParseJson(text);
  // ASSERT macros return without a value, which a helper with a result cannot do. EXPECT records
  // the failure and the caller goes on with a default OJson.
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : OJson();
}

// Joins one member of each message with "|", in the order read. A message without that member adds
// its whole value instead, so an unexpected shape shows up in the comparison.
std::string Values(const std::vector<Message>& messages, const char* key = "hyperprediction") {
  std::string out;
  for (const Message& m : messages) {
    OJson j = Parse(m.value);
    // The separator depends on what has been gathered so far: an empty value at the end still
    // leaves its mark ("4|a_b|"), but an empty value at the start leaves none.
    out += (out.empty() ? "" : "|") + (j.contains(key) ? j[key].get<std::string>() : m.value);
  }
  return out;
}

class ProduceTest : public TransportTest {};

TEST_F(ProduceTest, OneMessagePerTopic) {
  const std::string t1 = NewTopic("p1"), t2 = NewTopic("p2");
  // The lists are paired by position: the first topic gets pa and 5, the second pb and 6. The
  // single topicid serves both topics.
  std::string body = Call("/producetotopic", "topic=" + t1 + "," + t2 +
                                                 "&producerid=pa,pb&externalprediction=5,6&topicid=3&identifier=dev%207");
  EXPECT_EQ(body, "");
  EXPECT_EQ(zento::BUSY.load(), 1);
  auto m1 = Read(t1), m2 = Read(t2);
  ASSERT_EQ(m1.size(), 1u);
  ASSERT_EQ(m2.size(), 1u);
  OJson a = Parse(m1[0].value), b = Parse(m2[0].value);
  std::vector<std::string> keys;
  for (auto& [k, v] : a.items()) keys.push_back(k);
  // The names are compared as a vector, so the order of the members is fixed as well as their
  // presence. A new or moved member fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"hyperprediction", "Topic", "Type", "ProducerId", "TimeStamp",
                                            "Unixtime", "kafkakey", "Identifier", "COMPRESSIONTYPE",
                                            "SASLMECHANISM"}));
  EXPECT_EQ(a["hyperprediction"], "5");
  EXPECT_EQ(a["Topic"], t1);
  EXPECT_EQ(a["ProducerId"], "pa");
  EXPECT_EQ(a["Identifier"], "dev 7");
  EXPECT_EQ(b["hyperprediction"], "6");
  EXPECT_EQ(b["ProducerId"], "pb");
  // One request stamps its messages with one time, while each message gets a key of its own.
  EXPECT_EQ(a["TimeStamp"], b["TimeStamp"]);
  EXPECT_NE(a["kafkakey"], b["kafkakey"]);
  // The key is held twice, as the Kafka record key and inside the JSON, and the two must agree.
  EXPECT_EQ(m1[0].key, a["kafkakey"].get<std::string>());
  EXPECT_TRUE(a["Unixtime"].is_number_integer());
}

// Each case runs on a fresh topic, so the messages read are those of that case alone. Without a
// topic id the value text is not split: a topic listed twice with "5,6" receives "5,6" twice. With
// three topics but one producer id and one value, the first topic gets 9 and the other two are
// refused for an empty producer id.
TEST_F(ProduceTest, MessageShapesOfTheRequestForms) {
  struct Case {
    std::string name;
    std::string query;  // "$T" is the topic
    std::string want;   // the topic's messages: their values, or the "Topic" members with "#"
    // Left out, this stays empty, which is the answer of a request that succeeded in full.
    std::string answer = "";
  } cases[] = {
      {"no topic id: the whole value text", "topic=$T,$T&producerid=p,p&externalprediction=5,6",
       "5,6|5,6"},
      {"a JSON object goes unchanged, whatever the topic id",
       "topic=$T&producerid=p&topicid=4&externalprediction=" +
           EscapeQueryComponent(R"({"a": [1.50, "x\"y"]})"),
       R"({"a": [1.50, "x\"y"]})"},
      {"sub-topics", "topic=$T&subtopics=a,b&producerid=p&externalprediction=1,2&topicid=7",
       "#topicid7_a|topicid7_b"},
      {"an empty value sends nothing for its item, and says so",
       "topic=$T,$T,$T&producerid=p,p,p&externalprediction=1,,3&topicid=2", "#$T|$T",
       R"({"ERROR":"No value for topic $T in externalprediction: nothing was written"})"},
      {"values all empty: nothing is sent, which is no success",
       "topic=$T,$T&producerid=p,p&externalprediction=,&topicid=2", "",
       R"([{"ERROR":"No value for topic $T in externalprediction: nothing was written"},)"
       R"({"ERROR":"No value for topic $T in externalprediction: nothing was written"}])"},
      {"a sub-topic without a value", "topic=$T&subtopics=a,b&producerid=p&externalprediction=1,&topicid=7",
       "#topicid7_a", R"({"ERROR":"No value for sub-topic b of topic $T in externalprediction: nothing was written"})"},
      {"lists shorter than the topics with no topic id",
       "topic=$T,$T,$T&producerid=p&externalprediction=9", "9",
       "[" + zento::ErrorObject(zentodb::ProducerRefusalText("$T", "")) + "," +
           zento::ErrorObject(zentodb::ProducerRefusalText("$T", "")) + "]"},
      {"an optimum without a value produces nothing, and says so", "topic=$T&producerid=p&getoptimal=1", "",
       R"({"ERROR":"No value for topic $T in externalprediction: nothing was written"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string t = NewTopic("shape");
    auto fill = [&](std::string s) {
      // The search starts from the beginning after every replacement and ends because a Kafka
      // topic name cannot hold "$". A replacement that contained "$T" itself would never let it
      // end.
      for (size_t at; (at = s.find("$T")) != std::string::npos;) s.replace(at, 2, t);
      return s;
    };
    // The answer is filled too, since the ERROR texts name the topic.
    EXPECT_EQ(Call("/producetotopic", fill(c.query)), fill(c.answer));
    auto messages = Read(t);
    std::string want = fill(c.want);
    // The "#" form is for messages with varying members such as the time and the key: only their
    // "Topic" is compared. Without "#" the values must match as text.
    if (!want.empty() && want[0] == '#') {
      // A multiset keeps duplicates: "#$T|$T" demands two messages of the same topic, which a set
      // would merge into one. The order is left open.
      std::multiset<std::string> topics, wanted;
      for (const Message& m : messages) topics.insert(Parse(m.value)["Topic"].get<std::string>());
      // The text has a name so that it outlives the loop, whose pieces are taken as views. A
      // temporary inside the range expression could be gone before the first pass.
      const std::string listed = want.substr(1);
      for (std::string_view w : algoutils::SplitText(listed, '|')) wanted.insert(std::string(w));
      EXPECT_EQ(topics, wanted);
      for (const Message& m : messages) {
        OJson j = Parse(m.value);
        if (c.query.find("subtopics") != std::string::npos) {
          EXPECT_EQ(j["Maintopic"], t);
        }
      }
    } else {
      std::string got;
      for (const Message& m : messages) got += (got.empty() ? "" : "|") + m.value;
      // An empty want also passes through here and then demands that the topic holds no text at
      // all.
      EXPECT_EQ(got, want);
    }
  }
}

TEST_F(ProduceTest, ArrayEnvelopeOfSubTopics) {
  const std::string m = NewTopic("arr");
  // With array=1 the two sub-topics share one message instead of making two. Topic id 7 and
  // sub-topic a combine to the name "topicid7_a".
  EXPECT_EQ(Call("/producetotopic", "topic=" + m + "&subtopics=a,b&producerid=p&externalprediction=1,2&topicid=7&array=1"), "");
  auto messages = Read(m);
  ASSERT_EQ(messages.size(), 1u);
  const std::string& env = messages[0].value;
  // Only the end is compared as raw text, because the part before it carries members that differ
  // from run to run, such as the key. Parsing afterwards shows that the whole is valid JSON.
  EXPECT_TRUE(env.ends_with(R"({"hyperprediction":"1","Topic":"topicid7_a"},{"hyperprediction":"2","Topic":"topicid7_b"} ] })")) << env;
  OJson j = Parse(env);
  EXPECT_EQ(j["Topic"], "_array_");
  EXPECT_EQ(j["Topicid"], 7);
  EXPECT_EQ(j["Maintopic"], m);
  EXPECT_EQ(messages[0].key, j["kafkakey"].get<std::string>());
}

// The values cover quotes, backslashes, control characters, bytes that are not UTF-8, a zero-width
// space and a bare "~~", which is the list separator of the bulk route.
TEST_F(ProduceTest, AwkwardValuesArriveCleanAndValid) {
  const std::string t = NewTopic("dirty");
  const std::vector<std::string> values = {"say \"hi\"", "C:\\Users\\x\\y", "a\tb\nc", "bad\xFF\xC3 byte",
                                           "caf\xC3\xA9\xE2\x80\x8B", "~~"};
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    EXPECT_EQ(Call("/producetotopic", "topic=" + t + "&producerid=p&topicid=1&externalprediction=" +
                                           EscapeQueryComponent(v)),
              "");
  }
  auto messages = Read(t);
  ASSERT_EQ(messages.size(), values.size());
  // Values are matched to messages by index. That holds because they were sent one after another
  // to a topic with one partition, which keeps their order.
  for (size_t i = 0; i < values.size(); ++i) {
    OJson j = Parse(messages[i].value);
    // The expectation comes from cleanData itself, so this checks that the route applies the
    // cleaning and escapes the result properly, not what the cleaning should yield.
    EXPECT_EQ(j["hyperprediction"], algoutils::cleanData(values[i]));
  }
}

TEST_F(ProduceTest, RefusalsAndBadInput) {
  const std::string active = NewTopic("ok"), off = NewTopic("off"), owned = NewTopic("owned");
  Register(off);
  // Registering comes first; this call then puts the topic into the state the "deactivated topic"
  // case relies on.
  EXPECT_TRUE(zentodb::Opendb("zento.db", "TopicId-" + off, 11, "").ok());
  // Register hands back the producer id bound to the topic. The cases use another one, and the
  // last request uses this one.
  const std::string owner = Register(owned);
  const std::string refused_off = zento::ErrorObject(zentodb::ProducerRefusalText(off, "p2"));
  struct Case {
    std::string name, query;
    int status;
    std::string answer;
  } cases[] = {
      {"wrong token", "zentotoken=nope&topic=" + active + "&producerid=p&externalprediction=1", 200,
       std::string(zento::kWrongTokenAnswer)},
      {"no topic", "topic=&producerid=p&externalprediction=1", 200,
       R"({"ERROR":"Topic and producer id cannot be empty."})"},
      {"no value", "topic=" + active + "&producerid=p", 200,
       R"({"ERROR":"If inputdata is empty, external prediction must not be empty."})"},
      {"input data without QUILD token", "topic=" + active + "&producerid=p&inputdata=1", 200,
       R"({"ERROR":"If inputdata is not empty, QUILDTOKEN must not be empty."})"},
      {"delay not a number", "topic=" + active + "&producerid=p&externalprediction=1&delay=1.5", 400, ""},
      {"sub-topics with two topics", "topic=" + active + "," + off + "&subtopics=a&producerid=p&externalprediction=1",
       200, R"({"ERROR":"ONLY ONE topic can be specified when specifying sub-topic(s)."})"},
      {"sub-topic and value counts differ", "topic=" + active + "&subtopics=a,b&producerid=p&externalprediction=1&topicid=2",
       200, R"({"ERROR":"The lengths of subtopic, and external prediction. They are not."})"},
      {"topic, value and producer id counts differ",
       "topic=" + active + "," + off + "&producerid=p&externalprediction=1,2&topicid=2", 200,
       R"({"ERROR":"The lengths of topic, external prediction and producer ids must be equal. They are not."})"},
      {"deactivated topic", "topic=" + off + "&producerid=p2&externalprediction=1&topicid=1", 200, refused_off},
      {"wrong producer id", "topic=" + owned + "&producerid=p3&externalprediction=1&topicid=1", 200,
       zento::ErrorObject(zentodb::ProducerRefusalText(owned, "p3"))},
      {"two refusals make one list", "topic=" + off + "," + owned + "&producerid=p2,p3&externalprediction=1,2&topicid=1",
       200, "[" + refused_off + "," + zento::ErrorObject(zentodb::ProducerRefusalText(owned, "p3")) + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wrong-token case brings its own token and must not get the valid one in front of it. The
    // others are completed here, and Get takes the finished query.
    std::string q = c.query.starts_with("zentotoken=") ? c.query : "zentotoken=" + std::string(kUser) + "&" + c.query;
    // For status 400 the body is cut to nothing and only the status counts. Every other case
    // compares the full body.
    EXPECT_EQ(Get("/producetotopic?" + q).substr(0, c.status == 400 ? 0 : std::string::npos), c.answer);
    EXPECT_EQ(last_status_, c.status);
  }
  // Checked once after all cases: a refused request leaves nothing behind, even where only one
  // topic of several was at fault or the counts differed.
  EXPECT_TRUE(Read(off).empty());
  EXPECT_TRUE(Read(owned).empty());
  EXPECT_TRUE(Read(active).empty());
  // The owner's producer id passes.
  EXPECT_EQ(Call("/producetotopic", "topic=" + owned + "&producerid=" + owner + "&externalprediction=1&topicid=1"), "");
  // One message arrives, so the topic could be written all along and the earlier refusals came
  // from the producer id.
  EXPECT_EQ(Read(owned).size(), 1u);
}

// A failed send is answered with the fixed text and the cause the client
// library gave: with no producer, a message over the broker's size limit,
// a topic the cluster does not have.
TEST_F(ProduceTest, FailedSendsAreAnsweredWithTheirCause) {
  const std::string t = NewTopic("nosend");
  // The random part keeps the name from matching a topic that exists on the cluster.
  const std::string missing = "missing-" + algoutils::RandomIdentifier(8);
  const auto failure = [](const std::string& topic, const std::string& cause) {
    return zento::ErrorObject(std::string(zento::transport::kSendTimeoutText) + " Cause (topic " + topic +
                              "): " + cause);
  };
  const struct {
    const char* name;
    std::string form;
    std::string answer;
  } cases[] = {
      {"larger than the broker takes",
       "topic=" + t + "&producerid=p&topicid=1&externalprediction=" + std::string(1048400, '7'),
       failure(t, "Broker: Message size too large")},
      {"topic the cluster lacks", "topic=" + missing + "&producerid=p&externalprediction=1&topicid=1",
       failure(missing, "Broker: Unknown topic or partition")},
  };
  // Both cases need a working producer, because the broker has to give the cause. They therefore
  // run before the producer is taken away below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parameters travel as a form body, since a value of about a megabyte is too long for a
    // request line. The token stays in the query.
    auto res = server_->client().Post("/producetotopic?zentotoken=" + std::string(kUser), c.form,
                                      "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, c.answer);
  }

  // From here to the end of the test there is no producer, and every later expectation builds on
  // that.
  UseProducer(nullptr);
  const std::string none = failure(t, "Producer not initialized");
  EXPECT_EQ(Call("/producetotopic", "topic=" + t + "&producerid=p&externalprediction=1&topicid=1"), none);
  EXPECT_EQ(Call("/producetotopic", "topic=" + t + "&producerid=p&externalprediction=" +
                                        EscapeQueryComponent(R"({"a":1})")),
            none);
  // One failure per chunk, in the order the chunks finished.
  OJson chunks = Parse(Call("/producetotopicbulk", "topic=" + t + "&producerid=p&externalprediction=1,2,3&partitionsize=2"));
  // Chunks may finish in either order, so the texts are compared as a set. Three values with a
  // partition size of 2 make the chunks 1 to 2 and 3 to 3, the second with one value.
  std::set<std::string> failed;
  for (const auto& f : chunks) failed.insert(f["ERROR"].get<std::string>());
  EXPECT_EQ(failed, (std::set<std::string>{
                        "Cannot write to Kafka Topic=" + t + ": 2 of the values 1 to 2 were not written - Producer not initialized",
                        "Cannot write to Kafka Topic=" + t + ": 1 of the values 3 to 3 were not written - Producer not initialized"}));
  // A bulk of many failed sends logs the first few and counts the rest in
  // one line; the answer counts its chunks' failures the same way.
  std::string values = "0";
  for (int i = 1; i < 500; ++i) values += "," + std::to_string(i);
  // Capturing starts only now, so the same error text logged by the requests above is not counted.
  testsupport::LogCapture logs;
  OJson many = Parse(Call("/producetotopicbulk", "topic=" + t + "&producerid=p&externalprediction=" + values +
                                                     "&partitionsize=5"));
  // Log lines still waiting to be written have to be out before they are counted.
  algoutils::log::Flush();
  EXPECT_EQ(logs.Count("Producer not initialized"), 20u);  // 10 sends and 10 chunks
  // The values 0 to 499 are 500 sends in 100 chunks of 5. Ten of each are logged singly, which
  // leaves 490 sends and 90 chunks for the two summary lines.
  EXPECT_EQ(logs.Count("producetotopicbulk ... and 490 more failed sends (not written one by one)"), 1u);
  EXPECT_EQ(logs.Count("producetotopicbulk ... and 90 more failures (not written one by one)"), 1u);
  // The summary stands last in the answer, after the failures listed one by one.
  EXPECT_EQ(many.back()["ERROR"], "... and 90 more failures");
}

// Requests send on the producer that gathers concurrent sends (the shared one
// is absent here, so a send on it would fail): requests at once, in both the
// JSON and the value form, are each answered empty and land exactly once.
TEST_F(ProduceTest, ConcurrentRequestsLandOnceThroughTheRequestProducer) {
  // With three partitions there is no order across the topic, so the checks below count ids and
  // ignore sequence.
  const std::string t = NewTopic("gather", 3);
  const std::string producerid = Register(t);
  auto gathering = kafkaproducer::OpenGatheringProducer({broker_}, PlainConfig(),
                                                        kafkaproducer::kRequestLinger);
  ASSERT_TRUE(gathering.ok()) << gathering.error().text;
  kafkaproducer::StartupProducers producers;
  producers.Requestproducerconn0 = gathering.value();
  kafkaproducer::SetStartupProducers(producers);

  constexpr int kClients = 8, kEach = 20;
  std::mutex mutex;
  std::vector<std::string> answers;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int n = 0; n < kEach; ++n) {
        const std::string id = std::to_string(c) + "-" + std::to_string(n);
        // Even n sends a JSON object that already holds the id, odd n the bare id, which the route
        // wraps because a topic id is given. Both can then be read back through "hyperprediction".
        const std::string value =
            n % 2 == 0 ? EscapeQueryComponent(R"({"hyperprediction":")" + id + R"("})") : id;
        auto res = server_->client().Get("/producetotopic?zentotoken=" + std::string(kUser) +
                                         "&topic=" + t + "&producerid=" + producerid +
                                         "&topicid=1&externalprediction=" + value);
        // The lock is taken only once the answer is in. Held during the request, it would make the
        // clients take turns and leave nothing to gather.
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back(res ? std::to_string(res->status) + " " + res->body : "no answer");
      }
    });
  }
  for (auto& thread : clients) thread.join();
  // Each entry is the status, a blank and the body, so "200 " is a success with an empty body. All
  // 160 must look like this.
  EXPECT_EQ(answers, std::vector<std::string>(kClients * kEach, "200 "));
  std::multiset<std::string> landed;
  for (const Message& m : Read(t)) landed.insert(Parse(m.value)["hyperprediction"].get<std::string>());
  EXPECT_EQ(landed.size(), static_cast<size_t>(kClients * kEach));
  // Wrong ids are collected into one text, so a failure lists them all with their counts, such as
  // "3-4 x2". Together with the total of 160 this rules out lost, doubled and foreign messages.
  std::string not_once;
  for (int c = 0; c < kClients; ++c) {
    for (int n = 0; n < kEach; ++n) {
      const std::string id = std::to_string(c) + "-" + std::to_string(n);
      if (landed.count(id) != 1) not_once += id + " x" + std::to_string(landed.count(id)) + " ";
    }
  }
  EXPECT_EQ(not_once, "");
}

TEST_F(ProduceTest, QuildResultsArePublished) {
  quildtest::QuildStandIn quild;
  testsupport::WriteFile("zento.env", "QUILD_ALGORITHM_SERVER=" + quild.address() +
                                          "\nQUILD_ALGORITHM_SERVER_PORT=" + std::to_string(quild.port()) + "\n");
  // The servers are read from zento.env on this call, so the file has to be written first. The
  // same pair of steps below removes the server again.
  quild::getquildservers();
  const std::string t = NewTopic("quild");
  EXPECT_EQ(Call("/producetotopic", "topic=" + t + "&producerid=pq&externalprediction=x&inputdata=1,2&quildtoken=qt&topicid=1"), "");
  auto messages = Read(t);
  ASSERT_EQ(messages.size(), 1u);
  OJson j = Parse(messages[0].value);
  EXPECT_EQ(j["Prediction"], 42);
  EXPECT_EQ(j["ProducerId"], "pq");
  EXPECT_EQ(j["kafkakey"], messages[0].key);
  ASSERT_EQ(quild.targets().size(), 1u);
  // The topic has to reach the algorithm server within the request target, not only the broker.
  EXPECT_NE(quild.targets()[0].find("hyperpredict=" + t + ","), std::string::npos) << quild.targets()[0];

  quild.set_mode(quildtest::QuildStandIn::Mode::kGarbage);
  // An unreadable result gives two entries: one for the server that answered badly and one saying
  // that no server was left. The topic still holds its single message afterwards.
  EXPECT_EQ(Call("/producetotopic", "topic=" + t + "&producerid=pq&externalprediction=x&inputdata=1&quildtoken=qt&topicid=1"),
            "[" + std::string(quild::kCannotRead) + "," + quild::kCannotReachAll + "]");
  EXPECT_EQ(Read(t).size(), 1u);

  // No QUILD server configured: nothing can be published, and the answer
  // says so.
  testsupport::WriteFile("zento.env", "");
  quild::getquildservers();
  EXPECT_EQ(Call("/producetotopic", "topic=" + t + "&producerid=pq&externalprediction=x&inputdata=1&quildtoken=qt&topicid=1"),
            quild::kCannotReachAll);
  // An optimum asked for without input data also depends on a server and ends in the same answer.
  EXPECT_EQ(Call("/producetotopic", "topic=" + t + "&producerid=pq&externalprediction=x&getoptimal=1&quildtoken=qt&topicid=1"),
            quild::kCannotReachAll);
  EXPECT_EQ(Read(t).size(), 1u);
}

TEST_F(ProduceTest, BulkListsInChunks) {
  const std::string t1 = NewTopic("b1", 2), t2 = NewTopic("b2"), off = NewTopic("boff");
  Register(off);
  EXPECT_TRUE(zentodb::Opendb("zento.db", "TopicId-" + off, 11, "").ok());
  // The refused first topic does not shift the lists of the others.
  std::string body = Call("/producetotopicbulk", "topic=" + off + "," + t1 + "," + t2 +
                                                     "&producerid=p0,p1,p2&partitionsize=2"
                                                     "&externalprediction=x~1,2,3~4,a%20b");
  // "~" separates the lists of the topics and "," the values within one: x belongs to the refused
  // topic, 1,2,3 to the second and 4,a b to the third.
  EXPECT_EQ(body, zento::ErrorObject(zentodb::ProducerRefusalText(off, "p0")));
  EXPECT_TRUE(Read(off).empty());
  auto m1 = Read(t1), m2 = Read(t2);
  // This topic has two partitions and its three values go out in two chunks, so the values are
  // compared without order.
  std::multiset<std::string> v1;
  std::set<std::string> keys;
  std::string stamp;
  for (const Message& m : m1) {
    OJson j = Parse(m.value);
    std::vector<std::string> names;
    for (auto& [k, v] : j.items()) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"hyperprediction", "Topic", "Type", "ProducerId",
                                               "TimeStamp", "Unixtime", "kafkakey"}));
    v1.insert(j["hyperprediction"].get<std::string>());
    keys.insert(m.key);
    EXPECT_EQ(j["ProducerId"], "p1");
    // The first message read sets the time and the rest must equal it: one stamp holds for the
    // topic across its chunks.
    if (stamp.empty()) stamp = j["TimeStamp"];
    EXPECT_EQ(j["TimeStamp"], stamp);
  }
  EXPECT_EQ(v1, (std::multiset<std::string>{"1", "2", "3"}));
  // Three distinct keys for three messages: a key belongs to a message, not to a chunk or a
  // request.
  EXPECT_EQ(keys.size(), 3u);
  // One partition: the chunk keeps its order; the blank became "_".
  EXPECT_EQ(Values(m2), "4|a_b");

  struct Case {
    std::string name, query;
    int status;
    std::string answer;
  } cases[] = {
      {"partition size 0", "topic=" + t2 + "&producerid=p&externalprediction=1&partitionsize=0", 400,
       R"({"ERROR":"partitionsize must be a whole number of at least 1."})"},
      {"two lists for three topics", "topic=" + t2 + "," + t2 + "," + t2 + "&producerid=p,p,p&externalprediction=1~2",
       200, R"({"ERROR":"The number of topics must equal the producer ids and externalprediction. They are not."})"},
      {"no producer id", "topic=" + t2 + "&externalprediction=1", 200,
       R"({"ERROR":"Topic and producer id cannot be empty."})"},
      {"no values at all", "topic=" + t2 + "&producerid=p", 200,
       R"({"ERROR":"externalprediction cannot be empty: it holds the values, one list per topic."})"},
  };
  // The valid topic named in these cases is read again at the end of the test, where a message
  // written by one of them would show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call("/producetotopicbulk", c.query), c.answer);
    EXPECT_EQ(last_status_, c.status);
  }
  // An empty list still sends its one empty value.
  EXPECT_EQ(Call("/producetotopicbulk", "topic=" + t2 + "," + t1 + "&producerid=p2,p1&externalprediction=~5"), "");
  // "~5" gives the first topic an empty list. Its one empty value shows as the trailing "|" after
  // the two values from before.
  EXPECT_EQ(Values(Read(t2)), "4|a_b|");
}

}  // namespace
