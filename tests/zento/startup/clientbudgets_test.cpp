// What one client may hold of the service through its connections, measured
// on the service's process: a connection kept alive after a large answer, a
// client that stops reading its answer, a body announced and not sent. Each
// time "/areyoubusy" and another client's small POST stay answered, and the
// service's threads, file handles and memory come back once the clients
// leave.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frontprobe.h"
#include "servicefixture.h"
#include "support/http.h"
#include "support/services.h"

namespace {
using namespace std::chrono_literals;
using servicetest::ExpectPromptAnswers;
using servicetest::FilledTopic;
using servicetest::kUserToken;
using servicetest::Prober;
using servicetest::SmallPost;
using testsupport::RawConnection;
using testsupport::StatusOf;

// Whether a process holds its end of the loopback connection from
// `client_port` to `port`: the kernel lists it with a file behind it (a
// socket its process closed lingers a while as an orphan, without one).
bool Held(int port, int client_port) {
  char local[32], remote[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::snprintf(remote, sizeof remote, "0100007F:%04X", client_port);
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  while (std::getline(tcp, line)) {
    // "sl local rem st tx_queue:rx_queue tr:when retrnsmt uid timeout inode"
    std::istringstream fields(line);
    std::string sl, from, to, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> sl >> from >> to >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (from == local && to == remote) return inode != "0";
  }
  return false;
}

class ClientBudgetTest : public servicetest::FrontProcessTest {
 protected:
  std::string Window(const std::string& topic, int records) const {
    return "/consumefromtopic?zentotoken=" + std::string(kUserToken) + "&topic=" + topic +
           "&companyname=Acme&rollbackoffsets=" + std::to_string(records - 1);
  }
};

// A connection kept alive after a large streamed answer holds no more than
// a small buffer while it waits for its next request: 100 of them, after
// 3 MB each, hold a few MB in all, not the 300 MB of their answers.
TEST_F(ClientBudgetTest, IdleKeepAliveConnectionsHoldASmallBuffer) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  constexpr int kConnections = 100;
  constexpr int kRecords = 2000;  // MAXPREPROCESSMESSAGES
  const std::string topic = FilledTopic(broker, 1, kRecords, 1500);
  ASSERT_TRUE(StartAtIdleSize(broker, "KAFKACLIENTIDLESECONDS=1\n"));
  std::vector<RawConnection> idle;
  for (int i = 0; i < kConnections; ++i) idle.emplace_back(port_);
  {
    Prober prober(port_);
    Prober poster(port_, SmallPost);
    std::atomic<int> whole{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 10; ++t) {
      readers.emplace_back([&, t] {
        for (int i = t; i < kConnections; i += 10) {
          RawConnection& c = idle[static_cast<size_t>(i)];
          c.Send("GET " + Window(topic, kRecords) + " HTTP/1.1\r\nHost: x\r\n\r\n");
          const std::string answer = c.ReadUntil("\r\n0\r\n\r\n", 60s);
          if (StatusOf(answer) == 200 && answer.size() > (size_t{3} << 20) &&
              answer.find("\"TotalPartitions\":1}") != std::string::npos) {
            ++whole;
          }
        }
      });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(whole, kConnections) << "not every answer came whole";
    ExpectPromptAnswers(prober.Latencies());
    ExpectPromptAnswers(poster.Latencies(), "small POST");
  }
  // The connections stay open and idle: once the Kafka clients have closed,
  // the handler threads ended and the freed memory gone back, what is left
  // above the idle size is what the idle connections hold.
  long rss = 0;
  for (int i = 0; i < 300; ++i) {
    rss = service_.RssKb();
    if (i >= 150 && service_.ThreadsOutsideKafkaClients() <= base_threads_ &&
        (!kMemoryReturns || rss <= base_rss_kb_ + (8 << 10))) {
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  const long files = service_.OpenFiles();
  std::printf("%d idle connections after %d-record answers: RSS %ld kB (idle %ld kB), files %ld (idle %ld)\n",
              kConnections, kRecords, rss, base_rss_kb_, files, base_files_);
  if (kMemoryReturns) {
    EXPECT_LE(rss, base_rss_kb_ + (8 << 10)) << "idle connections hold their answers";
  }
  EXPECT_LE(files, base_files_ + kConnections + 8);
  // Still served.
  idle.front().Send("GET /areyoubusy HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(StatusOf(idle.front().ReadUntil("areyoubusy", 5s)), 200);
  idle.clear();
  for (int i = 0; i < 50 && service_.OpenFiles() > base_files_ + 8; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_LE(service_.OpenFiles(), base_files_ + 8);
  ExpectBackToIdle(8 << 10);
}

}  // namespace

// A POST of `bytes` to a message route (64 MiB bodies) that the route
// refuses for its token once it has the body: its status, or 0 unanswered.
int PostBody(int port, size_t bytes) {
  testsupport::HttpClient client("127.0.0.1", port);
  client.set_timeout(30s);
  auto res = client.Post("/producetotopic?zentotoken=wrong", std::string(bytes, 'b'), "application/octet-stream");
  if (res && res->status == 200 && res->body.find("wrong token") == std::string::npos) return -1;
  return res ? res->status : 0;
}

// A length announced and not sent holds nothing: 32 clients announcing
// 64 MiB each (twice the 1 GiB the bodies of all requests may hold) and
// sending nothing block no other client's POST.
TEST_F(ClientBudgetTest, AnnouncedBodiesThatDoNotArriveHoldNothing) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, ""));
  TakeBaseline();
  {
    Prober prober(port_);
    Prober poster(port_, SmallPost);
    std::vector<RawConnection> announced;
    for (int i = 0; i < 32; ++i) {
      announced.emplace_back(port_);
      announced.back().Send("POST /producetotopic HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\n");
    }
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(PostBody(port_, 1 << 20), 200) << "a body that arrives is refused";
    EXPECT_LE(service_.RssKb(), base_rss_kb_ + (16 << 10));
    EXPECT_LE(service_.OpenFiles(), base_files_ + 32 + 8);
    ExpectPromptAnswers(prober.Latencies());
    ExpectPromptAnswers(poster.Latencies(), "small POST");
  }
  for (int i = 0; i < 50 && service_.OpenFiles() > base_files_ + 8; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_LE(service_.OpenFiles(), base_files_ + 8);
  ExpectBackToIdle(16 << 10);
}

// The bodies held at once are counted by the bytes that arrived: under a
// 4 MiB bound, a client that sent 3 MiB of 4 announced leaves room for 1 MiB
// more, not for nothing; 2 MiB more are refused until it leaves.
TEST_F(ClientBudgetTest, BodiesHeldAtOnceAreCountedAsTheyArrive) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, "HTTPMAXBODYBYTESINFLIGHT=4194304\n"));
  RawConnection partial(port_);
  partial.Send("POST /producetotopic?zentotoken=wrong HTTP/1.1\r\nHost: x\r\n"
               "Content-Type: application/octet-stream\r\nContent-Length: 4194304\r\n\r\n" +
               std::string(3 << 20, 'p'));
  std::this_thread::sleep_for(1s);  // taken by the service
  EXPECT_EQ(PostBody(port_, 1 << 20), 200);
  EXPECT_EQ(PostBody(port_, 2 << 20), 503);
  partial.Close();
  int after = 0;
  for (int i = 0; i < 50 && (after = PostBody(port_, 2 << 20)) == 503; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(after, 200) << "the body bytes of a client that left are still counted";
  EXPECT_TRUE(service_.Running());
}

// A client that stops reading its answer is cut once it has taken none of it
// for the stall time-out (2 s here), far inside the write time-out (600 s),
// and its request's slot goes back; a client that reads its answer in steps,
// pausing 1 s between them, gets it whole.
TEST_F(ClientBudgetTest, ClientsThatStopReadingAreCutWhileSlowReadersAreServed) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  constexpr int kStalled = 8;
  constexpr int kRecords = 2000;  // MAXPREPROCESSMESSAGES
  const std::string topic = FilledTopic(broker, 1, kRecords, 4000);
  // Every request slot but those of the slow reader and the probing POST.
  ASSERT_TRUE(StartService(broker, "HTTPWRITESTALLSECONDS=2\nKAFKACLIENTIDLESECONDS=1\nHTTPMAXREQUESTS=" +
                                       std::to_string(kStalled + 2) + "\n"));
  TakeBaseline();
  const std::string request = "GET " + Window(topic, kRecords) + " HTTP/1.1\r\nHost: x\r\n";
  {
    Prober prober(port_);
    Prober poster(port_, SmallPost);
    // They would close after their answer: they are held only while it is
    // written.
    std::vector<RawConnection> stalled;
    for (int i = 0; i < kStalled; ++i) {
      stalled.emplace_back(port_, 16 << 10);
      stalled.back().Send(request + "Connection: close\r\n\r\n");
    }
    const auto asked = std::chrono::steady_clock::now();
    std::string slow;
    std::thread reader([&] {
      RawConnection c(port_, 16 << 10);
      c.Send(request + "\r\n");
      while (slow.find("\r\n0\r\n\r\n") == std::string::npos) {
        std::this_thread::sleep_for(1s);
        const std::string step = c.ReadUntil("\r\n0\r\n\r\n", 200ms);
        if (step.empty() && !slow.empty() && c.Closed(0ms)) break;
        slow += step;
      }
    });
    auto held = [&] {
      int n = 0;
      for (const auto& c : stalled) n += Held(port_, c.LocalPort()) ? 1 : 0;
      return n;
    };
    int still = kStalled;
    while ((still = held()) > 0 && std::chrono::steady_clock::now() - asked < 30s) {
      std::this_thread::sleep_for(200ms);
    }
    const double cut_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    std::printf("stalled clients: %d of %d held after %.1f s\n", still, kStalled, cut_after);
    EXPECT_EQ(still, 0) << "stalled clients kept their connections";
    reader.join();
    EXPECT_EQ(StatusOf(slow), 200);
    EXPECT_NE(slow.find("\"TotalPartitions\":1}\r\n0\r\n\r\n"), std::string::npos) << "the slow reader was cut";
    EXPECT_GT(slow.size(), size_t{kRecords} * 4000);
    ExpectPromptAnswers(prober.Latencies());
    ExpectPromptAnswers(poster.Latencies(), "small POST");
  }
  // Their slots are free again: as many POSTs at once as the stalled clients
  // held are all served.
  std::vector<std::thread> posts;
  std::atomic<int> served{0};
  for (int i = 0; i < kStalled; ++i) {
    posts.emplace_back([&] {
      testsupport::HttpClient client("127.0.0.1", port_);
      served += SmallPost(client) ? 1 : 0;
    });
  }
  for (auto& p : posts) p.join();
  EXPECT_EQ(served, kStalled);
  ExpectBackToIdle(16 << 10);
}
