// What one request, and one client, may write to the service's log: the
// first lines of a request and a count of the rest; a budget of bytes a
// minute for each client.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "algoutils/random.h"
#include "support/http.h"
#include "support/services.h"
#include "servicefixture.h"

namespace {
using namespace std::chrono_literals;
using servicetest::kUserToken;

class LogBudgetTest : public servicetest::ServiceTest {};

// A read of 1,000 topics the cluster does not have: before, an ERROR line
// for each (170 kB); now its first ten lines and one that counts the rest.
TEST_F(LogBudgetTest, ARequestWritesItsFirstTenLinesAndACount) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, ""));
  const std::string prefix = "nosuch-" + algoutils::RandomIdentifier(8) + "-";
  std::string topics;
  for (int n = 0; n < 1000; ++n) topics += (n ? "," : "") + prefix + std::to_string(n);
  ASSERT_TRUE(AwaitOutputCount("] INFO [", 1));  // the start's lines are out
  const auto before = std::filesystem::file_size("zento.out");
  testsupport::HttpClient client("127.0.0.1", port_);
  client.set_timeout(120s);
  auto res = client.Post("/consumefromtopic", "zentotoken=" + std::string(kUserToken) + "&companyname=Acme&topic=" + topics,
                         "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  ASSERT_TRUE(AwaitOutputCount("of this request, past the first 10, not written]", 1)) << service_.Output();
  const auto grew = std::filesystem::file_size("zento.out") - before;
  std::printf("log: %zu bytes for a read of 1,000 unknown topics\n", static_cast<size_t>(grew));
  EXPECT_LT(grew, size_t{16} << 10);
  EXPECT_EQ(OutputCount("] ERROR [consumelinuxchannels No partitions found for topic=" + prefix), 10u);
}

// Requests without a token from one address, a thousand of them: what they
// write to the log stops at the client's budget of the minute (before: about
// 150 bytes a request, without end), an administrator's lines are still
// written, and when the minute is over one line says how many were dropped.
TEST_F(LogBudgetTest, AClientsLinesStopAtItsBudgetOfTheMinute) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  constexpr size_t kBudget = 20000;
  ASSERT_TRUE(StartService(broker, "LOGCLIENTBYTESPERMINUTE=" + std::to_string(kBudget) + "\n"));
  ASSERT_TRUE(AwaitOutputCount("] INFO [", 1));  // the start's lines are out
  const auto before = std::filesystem::file_size("zento.out");
  testsupport::HttpClient client("127.0.0.1", port_);
  for (int r = 0; r < 1000; ++r) {
    auto res = client.Get("/consumefromtopic?companyname=Acme&topic=t" + std::to_string(r));
    ASSERT_TRUE(res);
    ASSERT_NE(res->body.find("wrong token"), std::string::npos) << res->body;
  }
  const std::string unknown = "nosuch-" + algoutils::RandomIdentifier(8);
  auto res = client.Get("/consumefromtopic?zentotoken=" + std::string(servicetest::kAdminToken) +
                        "&companyname=Acme&topic=" + unknown);
  ASSERT_TRUE(res);
  ASSERT_TRUE(AwaitOutputCount("No partitions found for topic=" + unknown, 1)) << "the administrator's line";
  const auto grew = std::filesystem::file_size("zento.out") - before;
  std::printf("log: %zu bytes for 1,000 requests without a token and one of an administrator\n", static_cast<size_t>(grew));
  EXPECT_LT(grew, kBudget + (4 << 10));
  EXPECT_TRUE(AwaitOutputCount("line(s) of client a:127.0.0.1 dropped in the last minute, past the log budget of 20,000 bytes", 1, 75s))
      << service_.Output().substr(service_.Output().size() - std::min<size_t>(service_.Output().size(), 2000));
}

}  // namespace
