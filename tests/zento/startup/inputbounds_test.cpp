// The service process under requests that give each bounded input far past
// its bound, with either token: each is answered at once with the limit
// named, its answer and its log lines stay small, no thread storm or memory
// growth follows, and the process lives on. Without the bounds a 9 MB broker
// address list ends the process inside the Kafka library, 20,000 addresses
// start a thread each, and a list of 100,000 items writes megabytes of
// answer and log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/utf8.h"
#include "kafkaproducer/kafkatest.h"
#include "servicefixture.h"
#include "support/http.h"
#include "support/sanitizers.h"
#include "support/services.h"
#include "vrux/vruxstandin.h"

namespace {
using namespace std::chrono_literals;
using servicetest::kAdminToken;
using servicetest::kUserToken;

// Without the bounds the same requests take ten seconds and more on an idle
// machine, or end the process; bounded, well under a second. The bars leave
// a loaded two-core machine room between.
#if ZENTO_ADDRESS_SANITIZER
// The sanitizer keeps up to 256 MB of freed memory in quarantine (a body
// grows by doubling, each outgrown copy going there): only a storm would show.
constexpr long kRssSlackKb = 384 << 10;
// Instrumented code reads a 64 MB body two to three times slower.
constexpr auto kAnsweredWithin = std::chrono::seconds(8);
#else
constexpr long kRssSlackKb = 32 << 10;
constexpr auto kAnsweredWithin = std::chrono::seconds(5);
#endif

std::string Repeat(const std::string& item, size_t n) {
  std::string out;
  out.reserve((item.size() + 1) * n);
  for (size_t i = 0; i < n; ++i) out.append(i ? "," : "").append(item);
  return out;
}

// "a&a&...": a name without a value, `n` times.
std::string EmptyValues(size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) out.append(i ? "&a" : "a");
  return out;
}

// Addresses that differ (the Kafka library keeps one of each), where nothing
// listens.
std::string Addresses(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? ",127.0.0.1:" : "127.0.0.1:") + std::to_string(20000 + i);
  return out;
}

// 2,000,004 bytes of peer groups with bytes that are no UTF-8 among them.
std::string InvalidPeerAnswer() {
  std::string out = "peer groups: ";
  out.resize(2000004, 'x');
  for (size_t i = 20; i < out.size(); i += 1000) out[i] = '\xFF';
  return out;
}

class InputBoundsTest : public servicetest::ServiceTest {
 protected:
  // The log once it has stopped growing (its writer has caught up).
  std::string SettledOutput() {
    std::string last = service_.Output();
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(100ms);
      std::string now = service_.Output();
      if (now.size() == last.size()) return now;
      last = std::move(now);
    }
    return last;
  }
};

TEST_F(InputBoundsTest, EachInputPastItsBoundIsRefusedAtOnceAndWritesLittle) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  vruxtest::VruxStandIn engine;
  engine.set_answer("/zentoanomalytrainvrux", InvalidPeerAnswer());
  const std::string main = kafkatest::UniqueTopic("bounds-main");
  const std::string out = kafkatest::UniqueTopic("bounds-out");
  kafkatest::CreateTopic(broker, main, 1);
  kafkatest::CreateTopic(broker, out, 1);
  std::vector<std::string> records;
  for (int i = 0; i < 4; ++i) {
    records.push_back(algoutils::DumpJson({{"Topic", "topicid7_a"}, {"hyperprediction", std::to_string(i) + ".5"},
                                           {"Identifier", "dev-1"}, {"Seq", i}}));
  }
  servicetest::ProduceDirect(broker, main, records);
  // Debug lines on: every line a request can write is written.
  ASSERT_TRUE(StartService(broker, "ZENTODEBUG=1\n"));
  testsupport::HttpClient client("127.0.0.1", port_);
  const std::string form = "application/x-www-form-urlencoded";
  // A join topic, so that "/producetotopicstream" goes on to read its topics.
  const std::string join = kafkatest::UniqueTopic("bounds-join");
  auto joined = client.Get("/createjointopicstreams?zentotoken=" + std::string(kAdminToken) + "&topicname=" + join +
                           "&topicstojoin=" + main + "," + out +
                           "&numpartitions=1&replicationfactor=1&companyname=c&contactname=n&contactemail=e"
                           "&location=l&description=d&enabletls=0");
  ASSERT_TRUE(joined && joined->body.find("ProducerId-") != std::string::npos) << (joined ? joined->body : "");

  struct Case {
    const char* name;
    std::string path;
    std::string body;  // form body; the token is added
    std::string says;  // in the answer
  };
  const std::string details = "&companyname=c&contactname=n&contactemail=e&location=l&description=d";
  const std::string peer = "&vruxhost=" + engine.host() + "&vruxport=" + std::to_string(engine.port());
  const Case cases[] = {
      {"a 9 MB brokerhost", "/producetotopicstream", "topicname=" + join + "&brokerhost=" + std::string(9 << 20, 'k'),
       "brokerhost is 9437184 bytes; a broker address list takes at most 4096 bytes"},
      {"20,000 broker addresses", "/consumefromtopic", "topic=a&companyname=c&brokerhost=" + Addresses(20000),
       "a broker address list takes at most 4096 bytes"},
      {"100 broker addresses", "/listtopics", "brokerhost=" + Addresses(100),
       "brokerhost has 100 broker addresses; a broker address list takes at most 64 addresses"},
      {"a 1 MB broker list", "/writestreamtobrokers", "brokerlistto=k:1&brokerlistfrom=" + std::string(1000000, 'k'),
       "brokerlistfrom is 1000000 bytes; a broker address list takes at most 4096 bytes"},
      {"100,000 topics to produce to", "/producetotopic",
       "producerid=p&topicid=1&externalprediction=1&topic=" + Repeat("t", 100000),
       "topic has 100000 items; a list takes at most 1000 items"},
      {"100,000 topics to delete", "/deletetopics", "topic=" + Repeat("t", 100000), "topic has 100000 items"},
      {"100,000 topics to create", "/createtopics", "topic=" + Repeat("t", 100000) + details,
       "topic has 100000 items"},
      {"100,000 ids to activate", "/batchproduceractivate", "cids=" + Repeat("t", 100000), "cids has 100000 items"},
      {"a 165 KB registry field", "/modifytopicdetails", "topic=a&description=" + std::string(165 << 10, 'd'),
       "description is 168960 bytes; a value kept in the registry takes at most 1024 bytes"},
      {"a 165 KB company name", "/subscribeconsumer", "topic=a&companyname=" + std::string(165 << 10, 'c'),
       "companyname is 168960 bytes"},
      {"a 1 MB quildalgoserver", "/getquildalgos", "quildalgoserver=" + std::string(1000000, 'q'),
       "quildalgoserver is 1000000 bytes; a value kept in the registry takes at most 1024 bytes"},
      {"a 1 MB consumerid", "/consumefromstreamtopic", "topic=a&companyname=c&consumerid=" + std::string(1000000, 'c'),
       "consumerid is 1000000 bytes; a name, id, key, address or path takes at most 4096 bytes"},
      {"32 million form values in a 64 MB body", "/producetotopic", EmptyValues((32u << 20) - 64),
       "a request takes at most 1000 form values"},
      {"a 2 MB peer answer with bytes that are no UTF-8", "/zentoanomalytrain",
       "rollbackoffsets=10&maintopic=" + main + "&topicid=7&streamstoanalyse=a&produceto=" + out + peer,
       "\xE2\x80\xA6 (2000004 bytes)"},
  };

  const long idle_threads = service_.ThreadsOutsideKafkaClients();
  const long idle_rss = service_.RssKb();
  ASSERT_GT(idle_threads, 0);
  for (const Case& c : cases) {
    for (const char* token : {kAdminToken, kUserToken}) {
      SCOPED_TRACE(std::string(c.name) + (token == kAdminToken ? ", administrator" : ", user"));
      const size_t log_before = SettledOutput().size();
      const auto start = std::chrono::steady_clock::now();
      auto answer = client.Post(c.path, c.body + "&zentotoken=" + token, form);
      const auto took = std::chrono::steady_clock::now() - start;
      ASSERT_TRUE(answer) << "no answer: the service is " << (service_.Running() ? "running" : "gone");
      EXPECT_LT(took, kAnsweredWithin);
      EXPECT_LT(answer->body.size(), 4096u) << answer->body.substr(0, 4096);
      EXPECT_TRUE(algoutils::IsValidUtf8(answer->body));
      EXPECT_NE(answer->body.find(c.says), std::string::npos) << answer->body.substr(0, 4096);
      EXPECT_LT(service_.Threads(), idle_threads + 100) << "threads started for the request";
      const size_t log_after = SettledOutput().size();
      EXPECT_LT(log_after - log_before, 16u << 10);
    }
  }

  // Back at idle: the request threads gone, memory given back.
  long threads = 0;
  long rss = 0;
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(250ms)) {
    threads = service_.ThreadsOutsideKafkaClients();
    rss = service_.RssKb();
    if (threads <= idle_threads + 2 && rss <= idle_rss + kRssSlackKb) break;
  }
  EXPECT_LE(threads, idle_threads + 2);
  EXPECT_LE(rss, idle_rss + kRssSlackKb);
  EXPECT_TRUE(service_.Running());
  auto busy = client.Get("/areyoubusy");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 200);
}

// Lists at their bound: a failure per item (a topic refused, a name outside
// Kafka's rule, an id the registry does not have) is written for the first
// few items and counted for the rest, in the answer and in the log; the
// registry's own lines of later items are counted too. The LLM route's debug
// line per word likewise.
TEST_F(InputBoundsTest, AFailurePerItemIsWrittenForTheFirstFewAndCountedForTheRest) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, "ZENTODEBUG=1\n"));
  testsupport::HttpClient client("127.0.0.1", port_);
  const std::string form = "application/x-www-form-urlencoded";
  const std::string details = "&companyname=c&contactname=n&contactemail=e&location=l&description=d";
  // One registered topic named a thousand times, refused for a wrong
  // producer id each time; a thousand names the registry does not have.
  const std::string known = kafkatest::UniqueTopic("bounds-known");
  auto created = client.Get("/createtopics?zentotoken=" + std::string(kAdminToken) + "&topic=" + known +
                            "&numpartitions=1&replicationfactor=1" + details);
  ASSERT_TRUE(created && created->body.find("ProducerId-") != std::string::npos) << (created ? created->body : "");
  std::string unknown;
  for (int i = 0; i < 1000; ++i) unknown += (i ? ",bounds-none-" : "bounds-none-") + std::to_string(i);
  std::string words;
  for (int i = 0; i < 20000; ++i) words += "pumps run hot ";
  const struct {
    const char* name;
    std::string path, body;
    std::string answered;  // "" for no answer
    std::string logged;
  } cases[] = {
      {"/producetotopic with a wrong producer id", "/producetotopic",
       "topicid=1&topic=" + Repeat(known, 1000) + "&externalprediction=" + Repeat("1", 1000) +
           "&producerid=" + Repeat("wrong", 1000),
       "{\"ERROR\":\"... and 990 more failures\"}]", "producetotopic ... and 990 more failures"},
      {"/producetotopicbulk with a wrong producer id", "/producetotopicbulk",
       "topic=" + Repeat(known, 1000) + "&externalprediction=" + std::string(999, '~') +
           "&producerid=" + Repeat("wrong", 1000),
       "{\"ERROR\":\"... and 990 more failures\"}]", "producetotopicbulk ... and 990 more failures"},
      {"/deletetopics of empty names", "/deletetopics", "topic=" + std::string(999, ','),
       "{\"ERROR\":\"... and 990 more topics with an error, not listed one by one\"}]",
       "deletetopics ... and 990 more topics"},
      {"/createtopics of names outside the rule", "/createtopics", "topic=" + Repeat("a%2Fb", 1000) + details,
       "\"ERROR: ... and 990 more topics with an error, not listed one by one\"}]",
       "createtopicsfast ... and 990 more topics"},
      {"/batchproduceractivate of topics never registered", "/batchproduceractivate", "cids=" + unknown,
       "\"Result\":\"ERROR: ... and 990 more items not activated\"}]}", "more log lines of the items past the first 10"},
      {"/batchconsumeractivate of unknown consumers", "/batchconsumeractivate", "cids=" + unknown,
       "\"Result\":\"ERROR: ... and 990 more items not activated\"}]}", "more log lines of the items past the first 10"},
      {"/chatgptstream of 60,000 words", "/chatgptstream", "openaikey=k&texttoanalyse=" + words, "", "more words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t log_before = SettledOutput().size();
    auto answer = client.Post(c.path, c.body + "&zentotoken=" + kAdminToken, form);
    ASSERT_TRUE(answer);
    EXPECT_LT(answer->body.size(), 4096u) << answer->body.substr(0, 4096);
    if (c.answered.empty()) {
      EXPECT_EQ(answer->body, "");
    } else {
      EXPECT_TRUE(answer->body.ends_with(c.answered)) << answer->body.substr(0, 4096);
      EXPECT_TRUE(algoutils::ParseJson(answer->body).ok()) << answer->body.substr(0, 4096);
    }
    const std::string log = SettledOutput();
    EXPECT_LT(log.size() - log_before, 16u << 10) << log.substr(log_before, 4096);
    EXPECT_NE(log.find(c.logged, log_before), std::string::npos) << log.substr(log_before, 4096);
  }
  EXPECT_TRUE(service_.Running());
}

}  // namespace
