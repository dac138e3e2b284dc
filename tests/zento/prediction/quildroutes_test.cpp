// The QUILD routes against stand-in QUILD servers (two configured, one not)
// and the real broker: fail-over, the published optimisation, the algorithm
// list of configured servers only, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quild/callquild.h"
#include "quild/quildstandin.h"
#include "quild/servers.h"
#include "support/workdir.h"
#include "zento/brokerroutes.h"
#include "zento/endpoint.h"
#include "zentodb/rights.h"

namespace {

using quildtest::QuildStandIn;
using QuildMode = QuildStandIn::Mode;
using zentotest::kAdminToken;
using zentotest::kUserToken;

// The map is a function-local static, built on the first call, so the reference handed to the base
// constructor stays valid for the whole test program. Its names carry no leading slash, while the
// tests call the routes with one.
const zentotest::HandlerMap& QuildHandlers() {
  using zento::CounterStore;
  static const zentotest::HandlerMap handlers = {
      {"zentoquildoptimize", &CounterStore::zentoquildoptimize},
      {"getquildalgos", &CounterStore::getquildalgos},
  };
  return handlers;
}

// Builds the zento.env lines of one server. Number 0 has no suffix, so n = 0 gives
// QUILD_ALGORITHM_SERVER and n = 1 gives QUILD_ALGORITHM_SERVER1, with _PORT appended after the
// number. An empty `micro` leaves the _MICROSERVICE line out altogether instead of writing an
// empty value.
std::string ServerKeys(int n, const QuildStandIn& s, const std::string& micro) {
  const std::string key = "QUILD_ALGORITHM_SERVER" + (n == 0 ? std::string() : std::to_string(n));
  std::string text = key + "=" + s.address() + "\n" + key + "_PORT=" + std::to_string(s.port()) + "\n";
  if (!micro.empty()) text += key + "_MICROSERVICE=" + micro + "\n";
  return text;
}

class QuildRoutesTest : public zentotest::BrokerRouteTest {
 protected:
  QuildRoutesTest() : BrokerRouteTest(QuildHandlers()) {}
  void SetUp() override {
    BrokerRouteTest::SetUp();
    // A skip or fatal failure in the base SetUp() only returns from that function, so it has to be
    // checked here before the servers are configured.
    if (IsSkipped() || HasFatalFailure()) return;
    first_.set_name("first");
    second_.set_name("second");
    first_.set_algolist(R"([{"Algo":"first-algo"}])");
    second_.set_algolist(R"([{"Algo":"second-algo"}])");
    // The file must be written before getquildservers() is called. The tests rely on this order of
    // servers: first_ is asked before second_, and only second_ has a microservice.
    testsupport::WriteFile("zento.env", ServerKeys(0, first_, "") + ServerKeys(1, second_, "svc"));
    quild::getquildservers();
  }
  void TearDown() override {
    testsupport::WriteFile("zento.env", "");
    quild::getquildservers();
    BrokerRouteTest::TearDown();
  }
  // topic_ is read at the time of the call, so a test that needs a real topic has to set it first.
  // The query goes last and must not repeat topic or quildtoken.
  std::string Optimize(const std::string& query, const char* token = kAdminToken) {
    return Call("/zentoquildoptimize", "topic=" + topic_ + "&quildtoken=q-secret&" + query, token);
  }
  size_t Asked() const { return first_.targets().size() + second_.targets().size() + other_.targets().size(); }

  QuildStandIn first_, second_, other_;  // other_ is never configured
  std::string topic_ = "unused";
};

TEST_F(QuildRoutesTest, OptimizeFailsOverAndPublishesTheResult) {
  topic_ = NewTopic("quild-opt");
  // An unreadable answer from the first server makes the route go on to the second and leaves
  // kCannotRead at the start of the body, ahead of the JSON.
  first_.set_mode(QuildMode::kGarbage);
  const std::string body = Optimize("producerid=p-1&ismin=1&algo1=a1&objeq=x%2By%26z&rowlen=4");
  EXPECT_EQ(last_status_, 200);
  const std::string failover = quild::kCannotRead;
  // Fatal because the prefix is cut off by its length next: substr() throws if the body is shorter
  // than that.
  ASSERT_TRUE(body.starts_with(failover)) << body;

  // The answer is the published message with where it landed.
  auto answer = zentotest::ParseMessage(body.substr(failover.size()));
  EXPECT_EQ(answer["Server"], "second");
  EXPECT_EQ(answer["ProducerId"], "p-1");
  EXPECT_TRUE(answer["Createdon"].is_string());
  EXPECT_TRUE(answer["Unixtime"].is_number_integer());
  // The topic is new and has a single message, hence partition 0 and offset 0.
  EXPECT_EQ(answer["Partition"], 0);
  EXPECT_EQ(answer["Offset"], 0);
  auto messages = Read(topic_);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].key, answer["kafkakey"]);
  EXPECT_TRUE(messages[0].key.starts_with("KJW-"));
  auto published = zentotest::ParseMessage(messages[0].value);
  // Where the message landed is known only after the send, so the published value cannot hold
  // these two fields. With them removed, the answer and the message must agree in all the rest.
  answer.erase("Partition");
  answer.erase("Offset");
  EXPECT_EQ(published, answer);

  // The query as the server got it: the microservice path, the fields in
  // order, "+" and "&" of objeq as sent, the token last.
  ASSERT_EQ(second_.targets().size(), 1u);
  const std::string target = second_.targets()[0];
  // algo2 was not given in the request, yet it is sent with an empty value; step and forceupdate
  // below are likewise sent as 0.
  EXPECT_TRUE(target.starts_with("/svc/?hyperoptimize=1&ismin=1&algo1=a1&algo2=&")) << target;
  EXPECT_NE(target.find("&rowlen=4&step=0&objeq=x%2By%26z&forceupdate=0&"), std::string::npos) << target;
  EXPECT_TRUE(target.ends_with("&quildtoken=q-secret")) << target;
  EXPECT_EQ(zento::BUSY.load(), 1);
}

TEST_F(QuildRoutesTest, OptimizeWithNoServerAnsweringPublishesNothing) {
  topic_ = NewTopic("quild-none");
  first_.set_mode(QuildMode::kStatus500);
  second_.set_mode(QuildMode::kGarbage);
  // The body gathers one text per failed server and then the closing one. A status 500 and an
  // unreadable body give the same kCannotRead.
  EXPECT_EQ(Optimize("producerid=p-1"),
            std::string(quild::kCannotRead) + quild::kCannotRead + quild::kCannotReachAll);
  EXPECT_TRUE(Read(topic_).empty());
}

TEST_F(QuildRoutesTest, OptimizeAnswersAFailedSendAsAnError) {
  UseProducer(nullptr);
  const std::string body = Optimize("producerid=p-1");
  auto answer = zentotest::ParseMessage(body);
  ASSERT_TRUE(answer.contains("ERROR")) << body;
  EXPECT_NE(answer["ERROR"].get<std::string>().find("Cannot write the QUILD result"), std::string::npos);
}

TEST_F(QuildRoutesTest, OptimizeRefusals) {
  // The topic belongs to producer p-1: "/producetotopic" refuses any other
  // producer id for it, and so does this route, before any server is asked.
  topic_ = NewTopic("quild-owned");
  // Fatal because the p-2 row below tests a refusal only while the topic is held by p-1.
  ASSERT_EQ(zentodb::checktopicactive(topic_, "p-1", broker_, 0), 1);
  struct Case {
    const char* name;
    std::string query;
    const char* token;
    int status;
    // Empty means that the body is not compared, as for the 400 row. The other refusals come with
    // status 200, so their text is what tells them from a success.
    std::string answer;
  } cases[] = {
      {"wrong token", "producerid=p-1", "nope", 200, std::string(zento::kWrongTokenAnswer)},
      {"user token", "producerid=p-1", kUserToken, 200, zento::AdminOnlyAnswer("produce to topic")},
      {"no producer id", "ismin=1", kAdminToken, 200, "ERROR: Missing producerid"},
      {"integer that is not one", "producerid=p-1&ismin=x", kAdminToken, 400, ""},
      {"another producer's topic", "producerid=p-2", kAdminToken, 200,
       zento::ErrorObject(zentodb::ProducerRefusalText(topic_, "p-2"))},
  };
  for (const auto& c : cases) {
    const std::string body = Optimize(c.query, c.token);
    EXPECT_EQ(last_status_, c.status) << c.name;
    if (!c.answer.empty()) {
      EXPECT_EQ(body, c.answer) << c.name;
    }
  }
  // Without a topic nothing could be published.
  EXPECT_EQ(Call("/zentoquildoptimize", "quildtoken=q&producerid=p-1", kAdminToken),
            R"({"ERROR":"topic cannot be empty: it receives the QUILD result."})");
  // Checked once after all the refusals, so it covers the rows above and the call without a topic.
  EXPECT_EQ(Asked(), 0u);
  EXPECT_EQ(zento::BUSY.load(), 0);
}

TEST_F(QuildRoutesTest, AlgorithmListOfConfiguredServersOnly) {
  // Names a server by address, port and token; the microservice parameter is added only when one
  // is given.
  auto named = [](const QuildStandIn& s, const std::string& micro = "") {
    std::string q = "quildalgoserver=" + s.address() + "&quildport=" + std::to_string(s.port()) +
                    "&quildtoken=q-secret";
    return micro.empty() ? q : q + "&quildmicroservice=" + micro;
  };
  EXPECT_EQ(Call("/getquildalgos", named(first_)), R"([{"Algo":"first-algo"}])");
  EXPECT_EQ(first_.targets(), std::vector<std::string>{"/?listalgoinfo=q-secret"});
  EXPECT_EQ(Call("/getquildalgos", named(second_, "svc"), kAdminToken), R"([{"Algo":"second-algo"}])");

  // other_ is not configured at all. second_ has the right address and port but the microservice
  // "other" instead of "svc", which shows that the microservice is part of the match.
  for (const std::string& query : {named(other_), named(second_, "other")}) {
    auto answer = zentotest::ParseMessage(Call("/getquildalgos", query));
    EXPECT_NE(answer.value("ERROR", "").find("is not one of the configured QUILD servers"),
              std::string::npos) << query;
  }
  EXPECT_TRUE(other_.targets().empty());
  // The one request is the accepted call above; the refused one never reached the server.
  EXPECT_EQ(second_.targets().size(), 1u);

  EXPECT_EQ(Call("/getquildalgos", named(first_), "nope"), zento::kWrongTokenAnswer);
  EXPECT_EQ(first_.targets().size(), 1u);
}

TEST_F(QuildRoutesTest, AlgorithmListWalksTheServersWithoutANamedOne) {
  first_.set_mode(QuildMode::kGarbage);
  // With no server named, the configured ones are asked in order until one gives a list. The text
  // of the failed one stays in front, so this body as a whole is not JSON.
  EXPECT_EQ(Call("/getquildalgos", "quildtoken=q"),
            std::string(quild::kCannotRead) + R"([{"Algo":"second-algo"}])");
  EXPECT_EQ(second_.targets(), std::vector<std::string>{"/svc/?listalgoinfo=q"});

  second_.set_mode(QuildMode::kStatus500);
  EXPECT_EQ(Call("/getquildalgos", "quildtoken=q"),
            std::string(quild::kCannotRead) + quild::kCannotRead + quild::kCannotReachAll);
}

TEST_F(QuildRoutesTest, UnreachableServerIsPassedOver) {
  // Replaces the fixture's configuration: server 0 is now a port nobody listens on, and first_
  // moves to number 1 without a microservice. A refused connection gives kTryingBackup, unlike the
  // kCannotRead of a server that answers badly.
  testsupport::WriteFile("zento.env", "QUILD_ALGORITHM_SERVER=http://127.0.0.1\nQUILD_ALGORITHM_SERVER_PORT=" +
                                          std::to_string(quildtest::ClosedPort()) + "\n" +
                                          ServerKeys(1, first_, ""));
  quild::getquildservers();
  EXPECT_EQ(Call("/getquildalgos", "quildtoken=q"),
            std::string(quild::kTryingBackup) + R"([{"Algo":"first-algo"}])");
  topic_ = NewTopic("quild-backup");
  // The optimisation takes the same way round the dead server, and the notice in front of the
  // answer does not keep the result from being published once.
  const std::string body = Optimize("producerid=p-2");
  EXPECT_TRUE(body.starts_with(quild::kTryingBackup)) << body;
  EXPECT_EQ(Read(topic_).size(), 1u);
}

}  // namespace
