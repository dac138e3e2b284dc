// The QUILD client against stand-in QUILD servers on loopback: the server
// list, fail-over across servers, the result message and the algorithm list.
#include <gtest/gtest.h>

#include <filesystem>

#include "algoutils/errors.h"
#include "algoutils/tasks.h"
#include "quild/callquild.h"
#include "quild/quildstandin.h"
#include "quild/servers.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace {

using quildtest::ClosedPort;
using quildtest::QuildStandIn;
using testsupport::ReadFile;
using testsupport::WriteFile;
using Mode = QuildStandIn::Mode;

class QuildTest : public testsupport::WorkdirTest {
 protected:
  // Writes the configuration and reads the server list from it.
  void Configure(const std::string& env) {
    WriteFile("zento.env", env);
    quild::getquildservers();
  }
  static std::string Server(int n, const std::string& host, int port, const std::string& micro) {
    std::string key = "QUILD_ALGORITHM_SERVER" + (n == 0 ? std::string() : std::to_string(n));
    std::string text = key + "=" + host + "\n" + key + "_PORT=" + std::to_string(port) + "\n";
    if (!micro.empty()) text += key + "_MICROSERVICE=" + micro + "\n";
    return text;
  }
  quild::QuildReply Predict(const std::string& input, int getoptimal = 0) {
    return quild::callquild(input, "secret-token", "t1", getoptimal, "ProducerId-p1", "algo1",
                            client_, "key1");
  }

  std::string client_ = "127.0.0.1:40000";
};

TEST_F(QuildTest, ServerListStopsAtTheFirstGapInTheNumbering) {
  testsupport::LogCapture logs;
  Configure(Server(0, "http://a", 1, "svc") + Server(1, "http://b", 2, "") +
            Server(3, "http://d", 4, "x"));
  EXPECT_EQ(quild::quildservers(), (std::vector<std::string>{"http://a,1,svc", "http://b,2,na"}));
  EXPECT_TRUE(logs.Contains("getquildservers Checking QUILD servers - 2: http://b,2,na"));
  EXPECT_FALSE(logs.Contains("http://d"));
  auto servers = quild::ConfiguredServers();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[1].host, "http://b");
  EXPECT_EQ(servers[1].port, 2);
  EXPECT_EQ(servers[1].microservice, "");
}

// A gap at number 0 ends the reading at once, so SERVER1 is ignored. The raw list then holds one
// placeholder entry, while ConfiguredServers returns nothing to connect to.
TEST_F(QuildTest, ServerListWithoutFirstServerHoldsThePlaceholder) {
  Configure(Server(1, "http://b", 2, ""));
  EXPECT_EQ(quild::quildservers(), std::vector<std::string>{quild::kNoServers});
  EXPECT_TRUE(quild::ConfiguredServers().empty());
}

// A missing or non-numeric port becomes 0 rather than an error, and a missing third field means
// the same as "na": no microservice. The scheme stays in the host, and the slash in "svc/v1" is
// kept.
TEST_F(QuildTest, ServerEntryParsing) {
  struct Case {
    std::string entry, host;
    int port;
    std::string micro;
  } cases[] = {
      {"http://h,8080,svc/v1", "http://h", 8080, "svc/v1"},
      {"http://h,,na", "http://h", 0, ""},
      {"http://h,abc,na", "http://h", 0, ""},
      {"https://h,443", "https://h", 443, ""},
  };
  for (const auto& c : cases) {
    auto s = quild::ParseServerEntry(c.entry);
    EXPECT_EQ(s.host, c.host) << c.entry;
    EXPECT_EQ(s.port, c.port) << c.entry;
    EXPECT_EQ(s.microservice, c.micro) << c.entry;
  }
}

// With nothing to try, the failure answers hold only the closing kCannotReachAll, without a
// kTryingBackup before it.
TEST_F(QuildTest, NoServersSendsNothingAndFails) {
  testsupport::LogCapture logs;
  Configure("");
  quild::QuildReply reply = Predict("1,2");
  EXPECT_EQ(reply.message, "");
  EXPECT_TRUE(logs.Contains("callquild There are no QUILD servers listed in zento.env"));
  EXPECT_EQ(reply.FailureAnswers(), quild::kCannotReachAll);
}

TEST_F(QuildTest, FailsOverFromARefusingServerToTheBackup) {
  QuildStandIn backup;
  backup.set_name("backup");
  Configure(Server(0, "http://127.0.0.1", ClosedPort(), "") +
            Server(1, backup.address(), backup.port(), "svc"));
  quild::QuildReply reply = Predict("a b,c");
  EXPECT_EQ(reply.message,
            R"({"Server":"backup","Prediction":42,"ProducerId":"ProducerId-p1","kafkakey":"key1"})");
  EXPECT_EQ(reply.FailureAnswers(), quild::kTryingBackup);
  ASSERT_EQ(backup.targets().size(), 1u);
  // The comma inside the input is escaped as %2C and the space as +, so the bare commas left are
  // the separators between algorithm, input and token.
  EXPECT_EQ(backup.targets()[0], "/svc/?hyperpredict=algo1,a+b%2Cc,secret-token");
}

// A server that gives no answer in time is reported like a refused one, with kTryingBackup; one
// that answers unusably gives kCannotRead. The status 500 body is valid JSON, so that case fails
// on its status alone.
TEST_F(QuildTest, EveryKindOfFailureMovesToTheNextServer) {
  struct Case {
    const char* name;
    Mode mode;
    const char* answer_object;
  } cases[] = {
      {"non-JSON", Mode::kGarbage, quild::kCannotRead},
      {"status 500", Mode::kStatus500, quild::kCannotRead},
      {"hang", Mode::kHang, quild::kTryingBackup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuildStandIn bad, good;
    bad.set_mode(c.mode);
    good.set_name("good");
    Configure("QUILDTIMEOUTSECONDS=1\n" + Server(0, bad.address(), bad.port(), "") +
              Server(1, good.address(), good.port(), ""));
    quild::QuildReply reply = quild::callquild("x y,z", "tok", "t1", 0, "P", "k", client_, "v");
    EXPECT_EQ(reply.message, R"({"Server":"good","Prediction":42,"ProducerId":"P","kafkakey":"v"})");
    EXPECT_EQ(reply.FailureAnswers(), c.answer_object);
    // Both servers got the same escaped input.
    ASSERT_EQ(bad.targets().size(), 1u);
    ASSERT_EQ(good.targets().size(), 1u);
    EXPECT_EQ(bad.targets()[0], "/?hyperpredict=k,x+y%2Cz,tok");
    EXPECT_EQ(good.targets()[0], bad.targets()[0]);
  }
}

TEST_F(QuildTest, AllServersUnreachable) {
  testsupport::LogCapture logs;
  Configure(Server(0, "http://127.0.0.1", ClosedPort(), "") +
            Server(1, "http://127.0.0.1", ClosedPort(), "") +
            Server(2, "http://127.0.0.1", ClosedPort(), ""));
  quild::QuildReply reply = Predict("");
  EXPECT_EQ(reply.message, "");
  // One object per refused server, then the closing one: three servers give four objects joined
  // without a separator.
  EXPECT_EQ(reply.FailureAnswers(), std::string(quild::kTryingBackup) + quild::kTryingBackup +
                                        quild::kTryingBackup + quild::kCannotReachAll);
  EXPECT_FALSE(logs.Contains("secret-token"));
  EXPECT_TRUE(logs.Contains("callquild QUILDURL - http://127.0.0.1:"));
}

TEST_F(QuildTest, OptimumCutsItsStatusMemberAndIsAccounted) {
  QuildStandIn server;
  Configure(Server(0, server.address(), server.port(), ""));
  client_ = "10.0.0.7:40000";
  std::string msg = Predict("", 1).message;
  EXPECT_EQ(msg, R"({"Server":"quild","Optimal":[1.5,2],"ProducerId":"ProducerId-p1","kafkakey":"key1"})");
  ASSERT_EQ(server.targets().size(), 1u);
  EXPECT_EQ(server.targets()[0], "/?getoptimal=algo1,secret-token");
  // The accounting line is written by a background task, so the file may be read only after this
  // wait.
  ASSERT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(10)));
  std::string line = ReadFile("zentologs/t1-10.0.0.7-write.txt");
  EXPECT_EQ(line.substr(0, line.find(',') + 1), "t1,");
  EXPECT_NE(line.find("t1,http://127.0.0.1," + std::to_string(server.port()) + ",na," +
                      std::to_string(msg.size()) + ","),
            std::string::npos)
      << line;
}

// With getoptimal set, the last nine characters are dropped before the members are added:
// {"a":[1],"end":1} becomes {"a":[1] and is closed again. {"abc":[1,2,3,4]} has 17 characters and
// would leave {"abc":[ which a brace cannot complete. An empty object takes the members without a
// leading comma, and the quote in the producer id is escaped.
TEST_F(QuildTest, ResultMessageIsAlwaysAJsonObject) {
  struct Case {
    std::string answer;
    int getoptimal;
    bool ok;
    std::string message;
  } cases[] = {
      {R"({"a":1})", 0, true, R"({"a":1,"ProducerId":"P\"1","kafkakey":"k"})"},
      {"{\"a\":1}\n", 0, true, R"({"a":1,"ProducerId":"P\"1","kafkakey":"k"})"},
      {"{}", 0, true, R"({"ProducerId":"P\"1","kafkakey":"k"})"},
      {R"({"a":[1],"end":1})", 1, true, R"({"a":[1],"ProducerId":"P\"1","kafkakey":"k"})"},
      {R"({"a":123})", 1, false, ""},  // exactly nine characters
      {R"({"a":1})", 1, false, ""},     // shorter than the cut
      {"[1,2]", 0, false, ""},
      {"\"text\"", 0, false, ""},
      {R"({"abc":[1,2,3,4]})", 1, false, ""},  // the cut leaves no object
  };
  for (const auto& c : cases) {
    auto m = quild::QuildResultMessage(c.answer, c.getoptimal, "P\"1", "k");
    EXPECT_EQ(m.ok(), c.ok) << c.answer;
    if (c.ok && m.ok()) {
      EXPECT_EQ(*m, c.message) << c.answer;
    }
  }
}

TEST_F(QuildTest, AlgorithmListForms) {
  QuildStandIn server;
  server.set_algolist(R"([{"Topic":1,"Name":"t"}])");
  const std::string hostport = server.address() + ":" + std::to_string(server.port());
  auto with_service = quild::callquildlist(hostport, "svc", "to ken");
  auto without = quild::callquildlist(hostport, "", "tok");
  ASSERT_TRUE(with_service.ok() && without.ok());
  EXPECT_EQ(*with_service, R"([{"Topic":1,"Name":"t"}])");
  EXPECT_EQ(*without, R"([{"Topic":1,"Name":"t"}])");
  EXPECT_EQ(server.targets(),
            (std::vector<std::string>{"/svc/?listalgoinfo=to+ken", "/?listalgoinfo=tok"}));
  auto no_address = quild::callquildlist("", "svc", "tok");
  ASSERT_FALSE(no_address.ok());
  EXPECT_EQ(no_address.error().code, algoutils::PeerErrc::kNotConfigured);
  EXPECT_EQ(server.targets().size(), 2u);
}

// The address goes straight into the call, so the configuration only sets the timeout for the
// hanging case. The error code separates no answer at all from an answer that cannot be used.
TEST_F(QuildTest, AlgorithmListFailures) {
  Configure("QUILDTIMEOUTSECONDS=1\n");
  struct Case {
    const char* name;
    std::optional<Mode> mode;  // none: nothing listens
    algoutils::PeerErrc code;
    const char* answer;
  } cases[] = {
      {"refused", std::nullopt, algoutils::PeerErrc::kNoAnswer, quild::kCannotConnectUrl},
      {"hang", Mode::kHang, algoutils::PeerErrc::kNoAnswer, quild::kCannotConnectUrl},
      {"non-JSON", Mode::kGarbage, algoutils::PeerErrc::kUnreadable, quild::kCannotRead},
      {"status 500", Mode::kStatus500, algoutils::PeerErrc::kUnreadable, quild::kCannotRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture logs;
    QuildStandIn server;
    int port = ClosedPort();
    if (c.mode) {
      server.set_mode(*c.mode);
      port = server.port();
    }
    auto list = quild::callquildlist("http://127.0.0.1:" + std::to_string(port), "", "secret-token");
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().code, c.code);
    EXPECT_EQ(quild::ListFailureAnswer(list.error()), c.answer);
    EXPECT_TRUE(logs.Contains(
        "callquildlist Cannot read response from QUILD server.  Check the QUILD server"));
    EXPECT_FALSE(logs.Contains("secret-token"));
  }
}

}  // namespace
