// "/writestreamtobrokers": the clusters of a copy are checked before it.
#include <chrono>
#include <string>

#include "support/logcapture.h"
#include "support/silentbrokers.h"
#include "zento/brokerroutes.h"

namespace {

using zentotest::kAdminToken;

class WriteStreamChecksTest : public zentotest::BrokerRouteTest {
 protected:
  WriteStreamChecksTest()
      : BrokerRouteTest({{"writestreamtobrokers", &zento::CounterStore::writestreamtobrokers}}) {}

  void SetUp() override {
    BrokerRouteTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ZENTO_NEED_SERVICE(second_, "ZENTO_TEST_KAFKA2");
  }
  std::string second_;
};

// Sources that do not answer are checked side by side, each within the
// copy's wait of 10 s: six of them are refused in about one wait, not six
// one after another, each named in its ERROR line.
TEST_F(WriteStreamChecksTest, SourcesThatDoNotAnswerAreCheckedSideBySide) {
  testsupport::SilentBrokers silent(6);
  ASSERT_EQ(silent.addresses().size(), 6u);
  std::string from, to, tls, sasl, comp, login;
  for (const std::string& address : silent.addresses()) {
    auto join = [](std::string& list, const std::string& item, char separator) {
      list += (list.empty() ? "" : std::string(1, separator)) + item;
    };
    join(from, address, ',');
    join(to, second_, ',');
    join(tls, "0", ':');
    join(sasl, "PLAIN", ':');
    join(comp, "none", ':');
    join(login, "u:p", ',');
  }
  const std::string query = "brokerlistfrom=" + from + "&brokerlistto=" + to + "&enabletlsfrom=" + tls +
                            "&enabletlsto=" + tls + "&saslfrom=" + sasl + "&saslto=" + sasl +
                            "&compressionfrom=" + comp + "&compressionto=" + comp +
                            "&brokercloudusernamepassfrom=" + login + "&brokercloudusernamepassto=" + login;
  testsupport::LogCapture capture;
  const auto start = std::chrono::steady_clock::now();
  const std::string body = Call("/writestreamtobrokers", query, kAdminToken);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(body.find("There is an error with the broker from and broker to information"), std::string::npos)
      << body;
  // One after another they took 60 s.
  EXPECT_LT(took, std::chrono::seconds(35));
  for (const std::string& address : silent.addresses()) {
    EXPECT_TRUE(capture.Contains("Cannot create client for broker=" + address)) << address;
  }
}

// Every pair left out is named in the answer, whichever step left it out: a
// source that does not answer (found before the copy) beside a login
// without its password (found by the copy).
TEST_F(WriteStreamChecksTest, EveryPairLeftOutIsNamedInTheAnswer) {
  testsupport::SilentBrokers silent(1);
  ASSERT_EQ(silent.addresses().size(), 1u);
  const std::string query = "brokerlistfrom=" + silent.addresses()[0] + "," + broker_ + "&brokerlistto=" + second_ +
                            "," + second_ + "&enabletlsfrom=0:0&enabletlsto=0:0&saslfrom=PLAIN:PLAIN" +
                            "&saslto=PLAIN:PLAIN&compressionfrom=none:none&compressionto=none:none" +
                            "&brokercloudusernamepassfrom=u:p,u:&brokercloudusernamepassto=u:p,u:p";
  const std::string body = Call("/writestreamtobrokers", query, kAdminToken);
  EXPECT_NE(body.find("There is an error with the broker from and broker to information"), std::string::npos)
      << body;
  EXPECT_NE(body.find("Cannot create client for broker=" + silent.addresses()[0]), std::string::npos) << body;
  EXPECT_NE(body.find("broker user and passwords seems incorrect for broker="), std::string::npos) << body;
}

}  // namespace
