// SIGTERM and SIGINT end the service cleanly: it stops accepting, closes the
// connections that wait for a request, lets begun requests finish within the
// grace period, flushes what the producers hold, logs one line, exits 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "algoutils/random.h"
#include "support/http.h"
#include "support/services.h"
#include "servicefixture.h"

namespace {
using namespace std::chrono_literals;
using testsupport::RawConnection;
using testsupport::StatusOf;

class ShutdownTest : public servicetest::ServiceTest {};

struct StopCase {
  const char* name;
  int signal;
  const char* grace;
  bool body_completes;
  const char* line;
};

TEST_F(ShutdownTest, BegunRequestsFinishWithinTheGracePeriod) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const StopCase cases[] = {
      {"SIGTERM", SIGTERM, "10", true,
       "INFO [main ZENTO stopped on SIGTERM: 1 running request(s) finished, 0 cut off"},
      {"SIGINT", SIGINT, "10", true,
       "INFO [main ZENTO stopped on SIGINT: 1 running request(s) finished, 0 cut off"},
      {"grace runs out", SIGTERM, "1", false,
       "WARN [main ZENTO stopped on SIGTERM: 0 running request(s) finished, 1 cut off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StartService(broker, std::string("SHUTDOWNGRACESECONDS=") + c.grace + "\n"));
    RawConnection idle(port_);
    RawConnection begun(port_);
    // The interim answer tells the header has been read: the request has begun.
    ASSERT_TRUE(begun.Send("POST /listtopics HTTP/1.1\r\nContent-Length: 20\r\n"
                           "Expect: 100-continue\r\n\r\nzentotoken="));
    ASSERT_NE(begun.ReadUntil("100 Continue\r\n\r\n", 10s).find("100 Continue"), std::string::npos);
    auto signalled = std::chrono::steady_clock::now();
    service_.Signal(c.signal);

    EXPECT_TRUE(idle.Closed(5s)) << "a connection without a request is closed at once";
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
      refused = !RawConnection(port_).ok();
      if (!refused) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(refused) << "new connections are no longer accepted";
    if (c.body_completes) {
      ASSERT_TRUE(begun.Send("123456789"));
      std::string answer = begun.ReadAll(10s);
      EXPECT_EQ(StatusOf(answer), 200) << answer;
      EXPECT_NE(answer.find("Looks like you have the wrong token"), std::string::npos);
    } else {
      EXPECT_TRUE(begun.Closed(10s));
    }
    EXPECT_EQ(service_.Wait(20s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 15s);
    std::string output = service_.Output();
    EXPECT_NE(output.find(c.line), std::string::npos) << output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
  }
}

// Requests answered before the signal queued log-stream records; none of
// them is lost on the way out.
TEST_F(ShutdownTest, QueuedLogRecordsReachTheBroker) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  const std::string topic = "zento-logs-" + algoutils::RandomIdentifier(10);
  ASSERT_TRUE(StartService(broker, "LOGSTREAMTOPIC=" + topic + "\nLOGSTREAMTOPICREPLICATIONFACTOR=1\n"));
  // The start-up status record is sent in the background; wait for it so
  // the count below is exact.
  for (int i = 0; i < 300 && servicetest::HighWatermark(broker, topic) < 1; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(servicetest::HighWatermark(broker, topic), 1);
  testsupport::HttpClient client("127.0.0.1", port_);
  for (int i = 0; i < 200; ++i) {
    auto res = client.Get("/streamquery?zentotoken=wrong");
    ASSERT_TRUE(res);
  }
  service_.Signal(SIGTERM);
  EXPECT_EQ(service_.Wait(30s), 0);
  EXPECT_EQ(servicetest::HighWatermark(broker, topic), 201);
  EXPECT_NE(service_.Output().find("producers flushed"), std::string::npos);
}

}  // namespace
