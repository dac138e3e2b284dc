// Outside text as the service process handles it: a large record, parameter
// or body comes back in no answer and no log line whole, only as an excerpt
// that says its full length; a topic name outside Kafka's rule is refused at
// once, before anything reaches the broker or the registry.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/utf8.h"
#include "kafkaproducer/admin.h"
#include "kafkaproducer/kafkatest.h"
#include "servicefixture.h"
#include "support/http.h"
#include "support/services.h"

namespace {
using namespace std::chrono_literals;
using servicetest::kAdminToken;

// An excerpt, the text around it and the log line's frame stay under it.
constexpr size_t kBound = 1024;
// A name refused before it reaches the cluster is answered in milliseconds;
// one sent on waits out the cluster's time-out (10 s for administration, 30
// s for a send). The bar between leaves a busy machine room.
constexpr auto kRefusedAtOnce = 5s;

class OutsideTextTest : public servicetest::ServiceTest {
 protected:
  // Waits until a line of the service's output holds the text.
  bool AwaitLine(const std::string& text) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms)) {
      if (service_.Output().find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// A record of `bytes` that is no JSON, read back by every reading route.
std::string BadRecord(size_t bytes) { return "not json " + std::string(bytes - 9, 'x'); }

// The data of each chunk of a raw chunked answer.
std::vector<std::string> Chunks(const std::string& raw) {
  std::vector<std::string> chunks;
  size_t at = raw.find("\r\n\r\n");
  if (at == std::string::npos) return chunks;
  at += 4;
  for (;;) {
    const size_t line_end = raw.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const size_t size = std::stoul(raw.substr(at, line_end - at), nullptr, 16);
    if (size == 0 || line_end + 2 + size > raw.size()) break;
    chunks.push_back(raw.substr(line_end + 2, size));
    at = line_end + 2 + size + 2;
  }
  return chunks;
}

TEST_F(OutsideTextTest, LargeRecordsParametersAndBodiesAreEchoedAsBoundedExcerpts) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  // Single reads and the batch loop read topics of their own; the record
  // sizes tell their log lines apart. The producer takes up to 1,000,000 bytes.
  const std::string read_topic = kafkatest::UniqueTopic("echo-read");
  const std::string batch_topic = kafkatest::UniqueTopic("echo-batch");
  kafkatest::CreateTopic(broker, read_topic, 1);
  kafkatest::CreateTopic(broker, batch_topic, 1);
  servicetest::ProduceDirect(broker, read_topic, {BadRecord(990000)});
  servicetest::ProduceDirect(broker, batch_topic, {BadRecord(980000)});
  // Every log line the service has, debug lines included.
  ASSERT_TRUE(StartService(broker, "ZENTODEBUG=2\nBATCHWAITMILLISECONDS=20\n"));
  testsupport::HttpClient client("127.0.0.1", port_);
  const std::string token = std::string("zentotoken=") + kAdminToken;
  const std::string read = "&companyname=Acme&rollbackoffsets=5&topicid=-999&topic=";

  struct Case {
    const char* name;
    std::string marker;  // the full length as the excerpt says it
    bool in_answer;      // the answer quotes the value too
  };
  const Case cases[] = {
      {"a bad record read by /consumefromtopic", "(990000 bytes)", false},
      {"a bad record read by a batch loop", "(980000 bytes)", false},
      {"a whole-number parameter of 1 MB without a token", "(1048576 bytes)", true},
      {"a body of 30 MB", "(31457280 bytes)", true},
  };
  // Each answer; a batch loop's answer is a part per pass.
  std::vector<std::vector<std::string>> answers;
  auto whole = [](const std::optional<testsupport::HttpAnswer>& a) {
    return a ? std::vector<std::string>{a->body} : std::vector<std::string>{};
  };
  answers.push_back(whole(client.Get("/consumefromtopic?" + token + read + read_topic)));
  {
    // Passes of the loop for a while; the loop goes on after the client left.
    testsupport::RawConnection batch(port_);
    ASSERT_TRUE(batch.Send("GET /consumefromtopicbatch?" + token + read + batch_topic +
                           "&timedelay=0 HTTP/1.1\r\nHost: zento\r\n\r\n"));
    EXPECT_TRUE(AwaitLine(cases[1].marker));
    answers.push_back(Chunks(batch.ReadAll(500ms)));
  }
  const std::string form = "application/x-www-form-urlencoded";
  answers.push_back(whole(client.Post("/producetotopic", "topic=t&producerid=p&array=" + std::string(1 << 20, '9'), form)));
  answers.push_back(whole(client.Post("/producetotopic", "topic=t&producerid=p&delay=" + std::string(30 << 20, '9'), form)));

  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_FALSE(answers[i].empty());
    for (const std::string& answer : answers[i]) {
      EXPECT_LT(answer.size(), kBound) << answer.substr(0, kBound);
      EXPECT_TRUE(algoutils::IsValidUtf8(answer));
      if (cases[i].in_answer) {
        EXPECT_NE(answer.find(cases[i].marker), std::string::npos) << answer;
      }
    }
    EXPECT_TRUE(AwaitLine(cases[i].marker)) << "no log line says the full length";
  }
  std::istringstream lines(service_.Output());
  size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_LT(line.size(), kBound) << line.substr(0, kBound);
  }
  EXPECT_GT(count, 0u);
}

// The broker's topic names.
std::set<std::string> BrokerTopics(const std::string& broker) {
  std::set<std::string> names;
  auto admin = kafkaproducer::ClusterAdmin::Open({broker}, *testsupport::PlainConfig());
  EXPECT_TRUE(admin.ok()) << admin.error().text;
  if (!admin.ok()) return names;
  auto listed = (*admin)->ListTopics();
  EXPECT_TRUE(listed.ok()) << listed.error().text;
  if (listed.ok()) {
    for (const auto& t : *listed) names.insert(t.name);
  }
  return names;
}

TEST_F(OutsideTextTest, TopicNamesOutsideKafkasRuleAreRefusedAtOnce) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, ""));
  testsupport::HttpClient client("127.0.0.1", port_);
  const std::string token = std::string("zentotoken=") + kAdminToken;
  struct Name {
    std::string sent, named;
  };
  const Name names[] = {{"zz%FFzz", "zz\xFFzz"}, {"a%20b", "a b"}, {std::string(250, 'a'), std::string(250, 'a')},
                        {"..", ".."}, {"a%2Fb", "a/b"}};
  const std::string routes[] = {
      "/producetotopic?producerid=p&externalprediction=1.5&topic=",
      "/producetotopic?producerid=p&externalprediction=%7B%22a%22%3A1%7D&topic=",  // a JSON object
      "/producetotopicbulk?producerid=p&externalprediction=1.5&topic=",
      "/createtopics?companyname=c&contactname=n&contactemail=e&location=l&description=d"
      "&numpartitions=1&replicationfactor=1&topic=",
      "/consumefromtopic?companyname=c&topic=",
      "/deletetopics?topic=",
  };
  for (const std::string& route : routes) {
    for (const Name& name : names) {
      SCOPED_TRACE(route + name.sent);
      const auto start = std::chrono::steady_clock::now();
      auto answer =
          client.Get(route.substr(0, route.find('?') + 1) + token + "&" + route.substr(route.find('?') + 1) + name.sent);
      EXPECT_LT(std::chrono::steady_clock::now() - start, kRefusedAtOnce);
      ASSERT_TRUE(answer);
      // An {"ERROR":...} object, or on the routes that answer a row per topic
      // the topic's row with its "ERROR".
      auto doc = algoutils::ParseJson(answer->body);
      ASSERT_TRUE(doc.ok()) << answer->body;
      const algoutils::OJson& refusal = doc->is_array() && doc->size() == 1 ? (*doc)[0] : *doc;
      const std::string error = refusal.is_object() ? refusal.value("ERROR", refusal.value("ProducerId", "")) : "";
      EXPECT_NE(error.find("1 to 249 characters of ASCII letters, digits"), std::string::npos) << answer->body;
    }
  }
  // The broker has none of them (it shares the machine with other tests, so
  // only these names are looked for), nor did a produce register one.
  const std::set<std::string> held = BrokerTopics(broker);
  for (const Name& name : names) EXPECT_EQ(held.count(name.named), 0u) << name.sent;
  auto stats = client.Get("/zentostats?" + token);
  ASSERT_TRUE(stats);
  auto doc = algoutils::ParseJson(stats->body);
  ASSERT_TRUE(doc.ok()) << stats->body;
  EXPECT_EQ((*doc)["ProducerDetails"], algoutils::OJson::array());
}

// Every other route that names a topic, with one name outside the rule in
// the parameter that names it, the rest as the route needs it to go on.
TEST_F(OutsideTextTest, EveryRouteThatTakesATopicChecksIt) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, ""));
  testsupport::HttpClient client("127.0.0.1", port_);
  const std::string bad = "a%2Fb";
  const std::string details = "&companyname=c&contactname=n&contactemail=e&location=l&description=d";
  const std::string engine = "&companyname=c&vruxhost=http%3A%2F%2F127.0.0.1&vruxport=1";
  const std::string routes[] = {
      "/producetotopicstream?topicname=" + bad,
      "/consumefromstreamtopic?companyname=c&topic=" + bad,
      "/consumergroupconsumefromtopic?groupid=g&companyname=c&topic=" + bad,
      "/createconsumergroup?groupname=g&companyname=c&topic=" + bad,
      "/createjointopicstreams?topicstojoin=x,y&topicname=" + bad + details,
      "/createjointopicstreams?topicname=j&topicstojoin=x," + bad + details,
      "/activatetopic?topic=" + bad,
      "/deactivatetopic?topic=" + bad,
      "/modifytopicdetails?topic=" + bad,
      "/batchproduceractivate?cids=" + bad,
      "/preprocessproducetotopicstream?topicname=" + bad,
      "/preprocessbatch?topicname=x&preprocesstopic=" + bad,
      "/preprocesscustomjson?topicname=x&jsoncriteria=uid=a&preprocesslogic=max&preprocesstopic=" + bad,
      "/streamquery?topicname=" + bad,
      "/streamcorr?topicname=x&writecorrstotopic=" + bad,
      "/streamcluster?topicname=" + bad,
      "/preprocessrtms?rtmsstream=s&topicname=" + bad,
      "/preprocessrtms?topicname=x&rtmsstream=" + bad,
      "/nlpsearchanomaly?topicname=" + bad,
      "/zentoquildoptimize?producerid=p&topic=" + bad,
      "/zentoanomalytrain?consumefrom=" + bad,
      "/zentoanomalypredict?consumeinputstream=" + bad,
      "/zentovruxpredict?produceto=x&consumefrom=" + bad + engine,
      "/zentovruxoptimize?consumefrom=x&produceto=" + bad + engine,
      "/zentovruxpredictprocess?produceto=x&consumefrom=" + bad + engine,
      "/createtrainingdata?produceto=x&independentvariables=a&dependentvariable=b&companyname=c&consumerid=c"
      "&producerid=p&consumefrom=" + bad,
      "/zentovruxtraining?companyname=c&produceto=" + bad,
      "/writestreamtobrokers?topiclist=x,," + bad,
  };
  for (const std::string& route : routes) {
    SCOPED_TRACE(route);
    const auto start = std::chrono::steady_clock::now();
    auto answer = client.Get(route + "&enabletls=0&zentotoken=" + kAdminToken);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kRefusedAtOnce);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->body.find("1 to 249 characters of ASCII letters, digits"), std::string::npos) << answer->body;
  }
}

}  // namespace
