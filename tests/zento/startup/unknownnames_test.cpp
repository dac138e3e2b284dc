// Topic names the registry does not know, as "/producetotopic" brings them:
// a request registers its names in one registry write once all are checked,
// and none once its client has left.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/random.h"
#include "support/http.h"
#include "support/services.h"
#include "servicefixture.h"

namespace {
using namespace std::chrono_literals;
using servicetest::kUserToken;

class UnknownNamesTest : public servicetest::ServiceTest {
 protected:
  // A form that names `count` topics the registry does not know, with no
  // value for any (nothing is sent to Kafka).
  static std::string Form(size_t count, const std::string& token = kUserToken) {
    const std::string prefix = "unknown-" + algoutils::RandomIdentifier(8) + "-";
    std::string topics, ids;
    for (size_t n = 0; n < count; ++n) {
      topics += (n ? "," : "") + prefix + std::to_string(n);
      ids += n ? ",p" : "p";
    }
    return "zentotoken=" + token + "&topic=" + topics + "&producerid=" + ids +
           "&externalprediction=,";
  }
};

// Five requests at once, each naming 100 names the registry does not know:
// each registers them in one write (before: one write a name, one request
// after another).
TEST_F(UnknownNamesTest, EachRequestRegistersItsNamesInOneWrite) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, ""));
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::future<std::string>> answers;
  for (int r = 0; r < 5; ++r) {
    answers.push_back(std::async(std::launch::async, [this] {
      testsupport::HttpClient client("127.0.0.1", port_);
      client.set_timeout(300s);
      auto res = client.Post("/producetotopic", Form(100), "application/x-www-form-urlencoded");
      return res ? res->body : std::string("no answer");
    }));
  }
  for (auto& a : answers) {
    const std::string body = a.get();
    EXPECT_EQ(body.find("not registered"), std::string::npos) << body.substr(0, 300);
    EXPECT_NE(body.find("No value for topic unknown-"), std::string::npos) << body.substr(0, 300);
  }
  std::printf("five requests of 100 new names each answered in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started).count()));
  // Lines reach the log through its writer thread, after the answers.
  ASSERT_TRUE(AwaitOutputCount("addtopicinbolt 100 topic(s)", 5));
  EXPECT_EQ(OutputCount("addtopicinbolt 100 topic(s)"), 5u);
  EXPECT_EQ(OutputCount("addtopicinbolt]"), 0u) << "a write of its own for a name";
}

// A client that leaves before its answer: the names it brought are not
// registered, nor are the rest of its names checked.
TEST_F(UnknownNamesTest, NothingIsRegisteredForAClientThatLeft) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, ""));
  {
    const std::string form = Form(1000);
    testsupport::RawConnection conn(port_);
    ASSERT_TRUE(conn.Send("POST /producetotopic HTTP/1.1\r\nHost: zento\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(form.size()) + "\r\n\r\n" + form));
  }  // gone
  ASSERT_TRUE(AwaitOutputCount("producetotopic The client has left: ", 1)) << service_.Output();
  EXPECT_EQ(OutputCount("addtopicinbolt"), 0u);
  // A client that stays has its names registered.
  testsupport::HttpClient client("127.0.0.1", port_);
  auto res = client.Post("/producetotopic", Form(3), "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  ASSERT_TRUE(AwaitOutputCount("addtopicinbolt 3 topic(s)", 1));
  EXPECT_EQ(OutputCount("addtopicinbolt 3 topic(s)"), 1u);
  EXPECT_EQ(OutputCount("addtopicinbolt"), 1u) << "names of the client that left were registered";
}

// Each client (here: the token) registers at most 1,000 new names an hour:
// the eleventh request of 100 new names is refused them, in its answer;
// another client still registers its own.
TEST_F(UnknownNamesTest, AClientRegistersAtMostAThousandNewNamesAnHour) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, ""));
  testsupport::HttpClient client("127.0.0.1", port_);
  client.set_timeout(120s);
  for (int r = 0; r < 10; ++r) {
    auto res = client.Post("/producetotopic", Form(100), "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->body.find("not registered"), std::string::npos) << r << ": " << res->body.substr(0, 300);
  }
  auto res = client.Post("/producetotopic", Form(100), "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("is not registered and nothing was written to it: this client has had its share of the "
                           "service's names registered on the spot, 1,000 an hour; more in "),
            std::string::npos)
      << res->body.substr(0, 400);
  res = client.Post("/producetotopic", Form(3, servicetest::kAdminToken), "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.find("not registered"), std::string::npos) << res->body.substr(0, 300);
  ASSERT_TRUE(AwaitOutputCount("addtopicinbolt 3 topic(s)", 1));
  ASSERT_TRUE(AwaitOutputCount("addtopicinbolt 100 topic(s)", 10));
  EXPECT_EQ(OutputCount("addtopicinbolt 100 topic(s)"), 10u);
  EXPECT_EQ(OutputCount("addtopicinbolt 3 topic(s)"), 1u);
}

}  // namespace
