// The service as a process under clients that misbehave: thousands of idle
// and half-sent connections, slow senders, oversized and malformed requests,
// floods with the broker stopped, and open-file and address-space limits.
// Each time the service keeps answering "/areyoubusy", refuses the excess
// with a status and an {"ERROR":...} body, returns to its idle thread count
// and memory, and never exits.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/http.h"
#include "support/process.h"
#include "support/sanitizers.h"
#include "support/services.h"
#include "support/workdir.h"
#include "frontprobe.h"
#include "servicefixture.h"

namespace {
using namespace std::chrono_literals;
using testsupport::RawConnection;
using testsupport::StatusOf;

using servicetest::ExpectPromptAnswers;
using servicetest::kAdminToken;
using servicetest::Prober;

class FrontFaultsTest : public servicetest::FrontProcessTest {};

TEST_F(FrontFaultsTest, IdleAndHalfSentConnectionsAreHeldCheaplyThenCut) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, "HTTPHEADERTIMEOUTSECONDS=2\n"));
  TakeBaseline();
  std::vector<RawConnection> idle, half;
  Prober prober(port_);
  for (int i = 0; i < 2000; ++i) idle.emplace_back(port_);
  for (int i = 0; i < 1000; ++i) {
    half.emplace_back(port_);
    half.back().Send("GET /areyoubusy HTTP/1.1\r\nHost: x\r\nX-Slow: ");
  }
  auto opened = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(service_.ThreadsOutsideKafkaClients(), base_threads_)
      << "a connection must not cost a thread";
  ExpectPromptAnswers(prober.Latencies());
  // Past the header time-out every one is closed; the half-sent ones hear 408.
  std::this_thread::sleep_until(opened + 2500ms);
  size_t open = 0, answered_408 = 0;
  for (auto& c : idle) open += c.Closed(3s) ? 0u : 1u;
  for (auto& c : half) {
    std::string answer = c.ReadAll(3s);
    answered_408 += StatusOf(answer) == 408 ? 1u : 0u;
  }
  EXPECT_EQ(open, 0u);
  EXPECT_EQ(answered_408, half.size());
  idle.clear();
  half.clear();
  ExpectBackToIdle();
}

// What a flood of idle connections and refused requests takes goes back: once
// the flood ends, the service comes back within 5 MB of its idle size (after
// the first hand-back of freed memory) within 30 s.
TEST_F(FrontFaultsTest, MemoryComesBackAfterAConnectionFlood) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  constexpr int kIdle = 5000;
  constexpr int kFlooders = 8, kRequestsEach = 1000;
  if (testsupport::RaiseOpenFileLimit() < kIdle + 1024) {
    GTEST_SKIP() << "the open-file limit cannot be raised to hold " << kIdle << " connections";
  }
  ASSERT_TRUE(StartAtIdleSize(broker, ""));
  std::vector<RawConnection> idle;
  for (int i = 0; i < kIdle; ++i) idle.emplace_back(port_);
  std::atomic<int> refused{0}, other{0};
  std::vector<std::thread> flooders;
  for (int f = 0; f < kFlooders; ++f) {
    flooders.emplace_back([&] {
      // About 2,000 requests a second in all, each on a connection of its own.
      auto next = std::chrono::steady_clock::now();
      for (int n = 0; n < kRequestsEach; ++n) {
        testsupport::HttpClient client("127.0.0.1", port_);
        auto res = client.Get("/streamquery?zentotoken=wrong");
        const bool wrong_token = res && res->body.find("wrong token") != std::string::npos;
        ++(wrong_token ? refused : other);
        next += 4ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  for (auto& t : flooders) t.join();
  const long flood_kb = service_.RssKb();
  idle.clear();
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(refused, kFlooders * kRequestsEach);
  EXPECT_EQ(other, 0);
  long rss = flood_kb;
  for (int i = 0; kMemoryReturns && i < 300; ++i) {
    rss = service_.RssKb();
    if (rss <= base_rss_kb_ + (5 << 10)) break;
    std::this_thread::sleep_for(100ms);
  }
  const double back_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
  std::printf("RSS idle %ld kB, after the flood %ld kB, %.1f s later %ld kB\n", base_rss_kb_, flood_kb,
              back_after, rss);
  if (kMemoryReturns) {
    EXPECT_LE(rss, base_rss_kb_ + (5 << 10)) << "not back within 5 MB of the idle size in 30 s";
  }
  EXPECT_TRUE(service_.Running());
}

// A slow sender (a byte a second) cannot hold its connection past the header
// time-out, however steadily it sends.
TEST_F(FrontFaultsTest, SlowSendersAreCutAtTheHeaderTimeOut) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, "HTTPHEADERTIMEOUTSECONDS=2\n"));
  std::vector<RawConnection> slow;
  for (int i = 0; i < 20; ++i) slow.emplace_back(port_);
  const std::string request = "GET /areyoubusy HTTP/1.1\r\nHost: a-long-host-name\r\n\r\n";
  auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  while (std::chrono::steady_clock::now() - start < 3500ms && sent < request.size()) {
    for (auto& c : slow) c.Send(request.substr(sent, 1));
    ++sent;
    std::this_thread::sleep_for(250ms);
  }
  for (auto& c : slow) {
    std::string answer = c.ReadAll(2s);
    EXPECT_EQ(StatusOf(answer), 408) << answer;
  }
  EXPECT_TRUE(service_.Running());
}

struct RawCase {
  const char* name;
  std::string request;
  int status;
  std::string in_answer;
  bool half_close = false;
};

TEST_F(FrontFaultsTest, OversizedAndMalformedRequestsAreRefused) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, "HTTPMAXBODYBYTES=65536\nHTTPMAXMESSAGEBODYBYTES=1048576\n"));
  TakeBaseline();
  std::string many_headers, a_million_headers;
  for (int i = 0; i < 150; ++i) many_headers += "X-" + std::to_string(i) + ": v\r\n";
  for (int i = 0; i < 1000000; ++i) a_million_headers += "a:\r\n";
  const std::string wrong_token = "Looks like you have the wrong token";
  const RawCase cases[] = {
      {"huge header", "GET /areyoubusy HTTP/1.1\r\nX-Big: " + std::string(100000, 'x') + "\r\n\r\n",
       431, "{\"ERROR\":\"The request header is larger"},
      {"many headers", "GET /areyoubusy HTTP/1.1\r\n" + many_headers + "\r\n", 431, "fields"},
      {"a million headers", "GET /areyoubusy HTTP/1.1\r\n" + a_million_headers + "\r\n", 431, "fields"},
      {"long target", "GET /areyoubusy?" + std::string(9000, 'q') + " HTTP/1.1\r\n\r\n", 414,
       "longer than 8192"},
      {"a gigabyte announced", "POST /areyoubusy HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n",
       413, "{\"ERROR\":\"The request body is larger than 65536 bytes"},
      {"a message route takes more", "POST /producetotopic HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n",
       413, "larger than 1048576 bytes"},
      {"a body past the limit",
       "POST /listtopics HTTP/1.1\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'b'), 413,
       "larger than 65536"},
      {"a chunked body past the limit",
       "POST /listtopics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n11170\r\n" +
           std::string(70000, 'c') + "\r\n0\r\n\r\n",
       413, "larger than 65536"},
      {"a million trailer fields",
       "POST /listtopics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + a_million_headers +
           "\r\n",
       413, "larger than 65536"},
      {"two different lengths",
       "POST /listtopics HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400,
       "{\"ERROR\":\"The request is malformed"},
      {"an unknown transfer coding",
       "POST /listtopics HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400, "malformed"},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400, "malformed"},
      {"a POST without a length", "POST /listtopics HTTP/1.1\r\nConnection: close\r\n\r\n", 200,
       wrong_token},
      {"the form's type in capitals",
       "POST /listtopics HTTP/1.1\r\nContent-Type: APPLICATION/X-WWW-FORM-URLENCODED\r\n"
       "Content-Length: 40\r\nConnection: close\r\n\r\nzentotoken=" +
           std::string(servicetest::kUserToken),
       200, "Only ZENTO administrators"},
      {"half-closed after the request", "GET /listtopics?zentotoken=x HTTP/1.1\r\n\r\n", 200,
       wrong_token, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port_);
    conn.Send(c.request);
    if (c.half_close) conn.ShutdownWrite();
    std::string answer = conn.ReadUntil(c.in_answer, 10s);
    EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 300);
    EXPECT_NE(answer.find(c.in_answer), std::string::npos) << answer.substr(0, 300);
  }

  // A huge upload is refused on its header, and its bytes are never kept.
  RawConnection upload(port_);
  upload.Send("POST /producetotopic HTTP/1.1\r\nContent-Length: 536870912\r\n\r\n");
  const std::string block(1 << 20, 'u');
  for (int i = 0; i < 256 && upload.Send(block); ++i) {
  }
  EXPECT_EQ(StatusOf(upload.ReadAll(5s)), 413);
  ExpectBackToIdle(32 << 10);
}

TEST_F(FrontFaultsTest, OpenFileLimitKeepsTheBusyRouteReachable) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  testsupport::ProcessLimits limits;
  limits.open_files = 1024;
  ASSERT_TRUE(StartService(broker, "", limits));
  TakeBaseline();
  // Each listening thread takes its own share of the connections, at its own
  // pace, so "oldest" is the order they were taken in, not the order they
  // were made: the first 300 are given time to be taken before the rest.
  const char* partial = "GET /areyoubusy HTTP/1.1\r\nX-Slow: ";
  std::vector<RawConnection> half;
  for (int i = 0; i < 1500; ++i) {
    half.emplace_back(port_);
    half.back().Send(partial);
    if (i == 299) std::this_thread::sleep_for(1s);
  }
  Prober prober(port_);
  std::this_thread::sleep_for(1s);
  ExpectPromptAnswers(prober.Latencies());
  // The oldest made room for the newest: a connection made now outlives the
  // requests that follow it.
  EXPECT_TRUE(half.front().Closed(2s));
  RawConnection newest(port_);
  newest.Send(partial);
  for (int i = 0; i < 5; ++i) {
    testsupport::HttpClient client("127.0.0.1", port_);
    auto res = client.Get("/areyoubusy");
    EXPECT_TRUE(res && res->status == 200);
  }
  EXPECT_FALSE(newest.Closed(100ms));
  half.clear();
  newest.Close();
  ExpectBackToIdle();
}

// A log collector that stops reading standard output must not stop the
// requests: lines past a bounded backlog are dropped and counted.
TEST_F(FrontFaultsTest, StalledStandardOutputDoesNotStallRequests) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  testsupport::ProcessLimits limits;
  limits.stalled_output = true;
  std::thread reader;  // start-up prints more than a pipe holds
  std::atomic<bool> reading{true};
  std::string startup_output;
  reader = std::thread([&] {
    while (reading) startup_output += service_.ReadStalledOutput();
  });
  // The log budget of a client (all requests here come from one) would
  // otherwise drop its lines long before the backlog fills.
  bool started =
      StartService(broker, "ZENTODEBUG=\nLOGCLIENTBYTESPERMINUTE=1000000000\nLOGBYTESPERMINUTE=1000000000\n", limits);
  reading = false;
  reader.join();
  ASSERT_TRUE(started);
  // Each request logs two lines, the ERROR line quoting an excerpt of its
  // value: about 400 bytes. 24,000 of them are far more than the pipe and
  // the writer's 8 MB backlog hold.
  const std::string form = "brokerport=" + std::string(300, 'x');
  constexpr int kClients = 8;
  constexpr int kEach = 3000;
  std::atomic<int> refused{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      testsupport::HttpClient client("127.0.0.1", port_);
      client.set_timeout(5s);
      for (int i = 0; i < kEach; ++i) {
        auto res = client.Post("/listtopics", form, "application/x-www-form-urlencoded");
        refused += res && res->status == 400 ? 1 : 0;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(refused.load(), kClients * kEach);
  std::printf("%d requests with standard output stalled: %.1f s\n", kClients * kEach,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  std::string output;
  for (int i = 0; i < 50 && output.find("line(s) dropped") == std::string::npos; ++i) {
    output += service_.ReadStalledOutput();
  }
  EXPECT_NE(output.find("WARN [log "), std::string::npos);
  EXPECT_NE(output.find("line(s) dropped: standard output did not take them in time"),
            std::string::npos);
  EXPECT_TRUE(service_.Running());
}

// Many concurrent requests that each open a Kafka client (threads, buffers),
// with the address space capped a little above what the idle service uses:
// what does not fit is refused, the service lives on.
TEST_F(FrontFaultsTest, AddressSpaceLimitRefusesInsteadOfEnding) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartUnderAddressSpace(broker, "", 256 << 10));
  const std::string listtopics = std::string("/listtopics?enabletls=0&zentotoken=") + kAdminToken;
  // The cache of Kafka clients (and its sweeper thread) exists before the baseline.
  ASSERT_TRUE(testsupport::HttpClient("127.0.0.1", port_).Get(listtopics));
  TakeBaseline();
  std::atomic<int> answered{0}, refused{0}, unanswered{0};
  {
    Prober prober(port_);
    std::vector<std::thread> clients;
    for (int i = 0; i < 64; ++i) {
      clients.emplace_back([&] {
        for (int j = 0; j < 4; ++j) {
          testsupport::HttpClient client("127.0.0.1", port_);
          auto res = client.Get(listtopics);
          if (!res) {
            ++unanswered;
          } else if (res->status == 503) {
            ++refused;
          } else {
            ++answered;
          }
        }
      });
    }
    for (auto& t : clients) t.join();
    ExpectPromptAnswers(prober.Latencies());
  }
  std::printf("answered %d, refused %d, unanswered %d\n", answered.load(), refused.load(),
              unanswered.load());
  EXPECT_GT(refused, 0) << "the limit never bit";
  EXPECT_EQ(unanswered, 0);
  ExpectBackToIdle();
}

// The log-stream records of a flood of refused requests, with the broker
// gone: no thread per record and no wait per record, and no value forges a
// log line.
TEST_F(FrontFaultsTest, FloodsWithTheBrokerStoppedStayBounded) {
  ZENTO_REQUIRE_SERVICE(shared_broker, "ZENTO_TEST_KAFKA");
  // A broker of this test's own, to stop.
  const std::string script = std::string(ZENTO_SOURCE_DIR) + "/scripts/kafka.sh";
  const std::string services = (std::filesystem::current_path() / "services").string();
  std::filesystem::create_directory(services);
  const std::string env = "ZENTO_SERVICES_DIR=" + services + " ";
  std::string broker;
  {
    FILE* out = ::popen((env + script + " start 2>&1").c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) broker = line;
    ASSERT_EQ(::pclose(out), 0) << broker;
    while (!broker.empty() && std::isspace(static_cast<unsigned char>(broker.back()))) broker.pop_back();
  }
  struct StopBroker {
    std::string command;
    ~StopBroker() { (void)std::system(command.c_str()); }
  } stop_broker{env + script + " stop >/dev/null 2>&1"};

  ASSERT_TRUE(StartService(broker, "LOGSTREAMTOPIC=zento-logs\nLOGSTREAMTOPICREPLICATIONFACTOR=1\n"));
  TakeBaseline();
  ASSERT_EQ(std::system(stop_broker.command.c_str()), 0);

  const std::string forged = "/listtopics?brokerport=1%0A[Tue,%2004%20Mar%202025]%20INFO%20[forged]";
  std::atomic<bool> flooding{true};
  std::atomic<long> sent{0}, most_threads{0};
  {
    Prober prober(port_);
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
      clients.emplace_back([&] {
        testsupport::HttpClient client("127.0.0.1", port_);
        // About 2,000 requests a second in all.
        auto next = std::chrono::steady_clock::now();
        for (long n = 0; flooding; ++n) {
          (void)client.Get(n % 2 == 0 ? "/streamquery?zentotoken=wrong" : forged);
          ++sent;
          next += 4ms;
          std::this_thread::sleep_until(next);
        }
      });
    }
    auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
      most_threads = std::max(most_threads.load(), service_.ThreadsOutsideKafkaClients());
      std::this_thread::sleep_for(50ms);
    }
    flooding = false;
    for (auto& t : clients) t.join();
    ExpectPromptAnswers(prober.Latencies());
  }
  std::printf("%ld requests, most threads %ld (idle %ld)\n", sent.load(), most_threads.load(),
              base_threads_);
  EXPECT_GT(sent, 500);  // the rate depends on the machine; the bounds below do not
  EXPECT_LE(most_threads, base_threads_ + 16);
  ExpectBackToIdle();
  std::string output = service_.Output();
  EXPECT_NE(output.find("brokerport: parsing \"1\\n[Tue, 04 Mar 2025] INFO [forged]"),
            std::string::npos);
  EXPECT_EQ(output.find("\n[Tue, 04 Mar 2025] INFO [forged]"), std::string::npos);
}

}  // namespace
