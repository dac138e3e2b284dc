// What one client may hold of the service through its connections, measured
// on the service's process: a connection kept alive after a large answer, a
// client that stops reading its answer, a body announced and not sent. Each
// time "/areyoubusy" and another client's small POST stay answered, and the
// service's threads, file handles and memory come back once the clients
// leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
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

// The kernel's entry for the service's end (on `port`) of the loopback
// connection from `client_port`.
struct ServiceEnd {
  bool listed = false;
  bool held = false;   // a file behind it (a socket its process closed lingers a while as an orphan, without one)
  long unread = -1;    // bytes received that the service has not read yet
};
ServiceEnd ServiceEndOf(int port, int client_port) {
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
    if (from == local && to == remote) {
      return {true, inode != "0", std::stol(queues.substr(queues.find(':') + 1), nullptr, 16)};
    }
  }
  return {};
}
bool Held(int port, int client_port) { return ServiceEndOf(port, client_port).held; }

// Waits (at most 20 s) until the service has read all that each connection
// sent; false when it did not.
bool AllRead(int port, const std::vector<RawConnection>& connections) {
  for (int i = 0; i < 200; ++i) {
    bool all = true;
    for (const auto& c : connections) all = all && ServiceEndOf(port, c.LocalPort()).unread == 0;
    if (all) return true;
    std::this_thread::sleep_for(100ms);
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
    ASSERT_TRUE(AllRead(port_, announced));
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

// A body's memory is taken as its bytes arrive: 30 clients announcing
// 64 MiB and sending one byte each add a few MB of address space (at most
// 256 MiB), not the 1.9 GiB of the lengths they announced.
TEST_F(ClientBudgetTest, AnnouncedLengthsTakeNoAddressSpace) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, ""));
  TakeBaseline();
  const long vm_before = service_.VmKb();
  std::vector<RawConnection> announced;
  for (int i = 0; i < 30; ++i) {
    announced.emplace_back(port_);
    ASSERT_TRUE(announced.back().Send("POST /producetotopic HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\nb"));
  }
  ASSERT_TRUE(AllRead(port_, announced));
  // The byte is put in its body just after it was read: the highest size
  // over the next second.
  long vm = 0;
  for (int i = 0; i < 20; ++i) {
    vm = std::max(vm, service_.VmKb());
    std::this_thread::sleep_for(50ms);
  }
  std::printf("30 bodies of one byte announcing 64 MiB: %ld kB of address space more\n", vm - vm_before);
  EXPECT_LE(vm - vm_before, 256L << 10);
  testsupport::HttpClient client("127.0.0.1", port_);
  EXPECT_TRUE(SmallPost(client));
}

// Under an address-space limit a body whose memory cannot be had ends its
// own connection with 503 and an {"ERROR":...}; the I/O threads serve on
// (nothing escapes their handlers) and other clients stay answered.
TEST_F(ClientBudgetTest, ABodyWithoutMemoryIsAnswered503) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  // The budget of bodies in flight alone would take them all.
  ASSERT_TRUE(StartUnderAddressSpace(broker, "HTTPMAXBODYBYTESINFLIGHT=17179869184\n", 384 << 10));
  constexpr int kClients = 12;
  const std::string body((64 << 20) - 1, 'b');
  std::vector<RawConnection> senders;
  for (int i = 0; i < kClients; ++i) senders.emplace_back(port_);
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      RawConnection& c = senders[static_cast<size_t>(i)];
      // One byte short: the bodies taken stay held until the connections
      // close. A body the service took whole has no answer coming.
      const bool taken = c.Send("POST /producetotopic?zentotoken=wrong HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\n" + body);
      const std::string answer = c.ReadUntil("}", taken ? 2s : 20s);
      if (StatusOf(answer) == 503 && answer.find("{\"ERROR\":\"The service is short of memory") != std::string::npos) {
        ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  senders.clear();
  bool served = false;
  for (int i = 0; i < 50 && !served; ++i) {
    testsupport::HttpClient client("127.0.0.1", port_);
    served = SmallPost(client);
    if (!served) std::this_thread::sleep_for(100ms);
  }
  // (The allocator keeps the address space it mapped for reuse: that is
  // room, not memory in use.)
  EXPECT_TRUE(served) << "the service serves no more";
  std::printf("%d of %d bodies refused for memory\n", refused.load(), kClients);
  EXPECT_GT(refused.load(), 0) << "the limit never bit";
  EXPECT_TRUE(service_.Running());
  EXPECT_EQ(service_.Output().find("HTTP I/O - "), std::string::npos) << "an exception escaped an I/O thread's handler";
}

// The bodies held at once are counted by the memory they take as their
// bytes arrive (at most twice what arrived, and while a body grows its old
// and new copy): of one client's share of 4 MiB (a quarter of 16 MiB), a
// body of which 2 MiB of 4 announced came holds 2 MiB and leaves room for a
// body of 1 MiB (1.5 MiB while it grows), not for nothing; one of 2 MiB
// (3 MiB while it grows) is refused, naming the budget, until it leaves.
TEST_F(ClientBudgetTest, BodiesHeldAtOnceAreCountedAsTheyArrive) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, "HTTPMAXBODYBYTESINFLIGHT=16777216\n"));
  std::vector<RawConnection> partial;
  partial.emplace_back(port_);
  partial.back().Send("POST /producetotopic?zentotoken=wrong HTTP/1.1\r\nHost: x\r\n"
                      "Content-Type: application/octet-stream\r\nContent-Length: 4194304\r\n\r\n" +
                      std::string(2 << 20, 'p'));
  ASSERT_TRUE(AllRead(port_, partial));
  EXPECT_EQ(PostBody(port_, 1 << 20), 200);
  EXPECT_EQ(PostBody(port_, 2 << 20), 503);
  partial.clear();
  int after = 0;
  for (int i = 0; i < 50 && (after = PostBody(port_, 2 << 20)) == 503; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(after, 200) << "the body bytes of a client that left are still counted";
  EXPECT_TRUE(service_.Running());
}

// 16 clients without a token stall one byte short of 64 MiB bodies (as much
// as the bodies of all requests may hold): the address they share holds its
// share (a quarter) and the others are refused, naming the budget, and an
// administrator's POST from that same address, its token in the body, finds
// room (a small body's first bytes have room of their own) and is answered.
TEST_F(ClientBudgetTest, StalledTokenlessBodiesLeaveAnAdministratorRoom) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, ""));
  constexpr int kClients = 16;
  const std::string body((64 << 20) - 1, 'b');
  std::vector<RawConnection> stalled;
  for (int i = 0; i < kClients; ++i) stalled.emplace_back(port_);
  std::atomic<int> held{0}, refused{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < kClients; ++i) {
    senders.emplace_back([&, i] {
      RawConnection& c = stalled[static_cast<size_t>(i)];
      const bool taken = c.Send("POST /producetotopic HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\n" + body);
      const std::string answer = c.ReadUntil("}", taken ? 2s : 20s);
      if (answer.empty()) {
        ++held;
      } else if (StatusOf(answer) == 503 &&
                 answer.find("budget of bytes of request bodies in flight is shared among its clients") != std::string::npos) {
        ++refused;
      }
    });
  }
  for (auto& t : senders) t.join();
  std::printf("%d bodies held, %d refused for the client's share\n", held.load(), refused.load());
  EXPECT_EQ(held + refused, kClients);
  EXPECT_LE(held, 4);
  testsupport::HttpClient admin("127.0.0.1", port_);
  auto res = admin.Post("/listtopics", "enabletls=0&zentotoken=" + std::string(servicetest::kAdminToken),
                        "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->body.find("ERROR"), std::string::npos) << res->body;
}

// A body of which no byte arrives for the body stall time-out is cut with
// 408, well inside the time-out of the whole body, and what it held goes back.
TEST_F(ClientBudgetTest, ABodyThatStopsArrivingIsCut) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, "HTTPBODYSTALLSECONDS=1\nHTTPMAXBODYBYTESINFLIGHT=16777216\n"));
  RawConnection c(port_);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.Send("POST /producetotopic HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\n" +
                     std::string(3 << 19, 's')));
  const std::string answer = c.ReadUntil("}", 30s);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(StatusOf(answer), 408) << answer;
  EXPECT_NE(answer.find("No byte of the request body arrived for 1 seconds."), std::string::npos) << answer;
  EXPECT_LT(took, 30.0);
  // The 2 MiB it held are back: a body of 2 MiB (3 MiB while it grows) fits
  // in the client's share of 4 MiB again.
  EXPECT_EQ(PostBody(port_, 2 << 20), 200);
}

// A route without the service's token does not fill every request slot:
// 40 clients of one address sending "/chatgptstream" 1 MB texts over and
// over hold its share (8 of 32 slots), the rest are refused naming the
// budget, and an administrator's "/listtopics" stays answered meanwhile.
TEST_F(ClientBudgetTest, ATokenlessRouteLeavesSlotsForAnAdministrator) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, "HTTPMAXREQUESTS=32\n"));
  std::string text;
  while (text.size() < 1000000) text += "The+pump+is+failing+now+and+it+runs+hot.+";
  const std::string chat = "openaikey=k&texttoanalyse=" + text;
  const std::string listtopics = "/listtopics?enabletls=0&zentotoken=" + std::string(servicetest::kAdminToken);
  std::atomic<bool> flooding{true};
  std::atomic<int> served{0}, refused{0};
  std::vector<double> admin_ms;
  {
    Prober admin(port_, [&](testsupport::HttpClient& client) {
      auto res = client.Get(listtopics);
      return res && res->status == 200 && res->body.find("ERROR") == std::string::npos;
    });
    std::vector<std::thread> clients;
    for (int c = 0; c < 40; ++c) {
      clients.emplace_back([&] {
        while (flooding) {
          testsupport::HttpClient client("127.0.0.1", port_);
          client.set_timeout(60s);
          auto res = client.Post("/chatgptstream", chat, "application/x-www-form-urlencoded");
          if (res && res->status == 200) {
            ++served;
          } else if (res && res->status == 503 &&
                     res->body.find("budget of request slots is shared among its clients") != std::string::npos) {
            ++refused;
          }
        }
      });
    }
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + 4s);  // the flood's length
    admin_ms = admin.Latencies();
    flooding = false;
    for (auto& t : clients) t.join();
  }
  std::printf("/chatgptstream: %d served, %d refused for the client's share\n", served.load(), refused.load());
  EXPECT_GT(refused.load(), 0) << "the share never bit";
  // Every probe answered 200, none refused for a slot. ("/listtopics" asks
  // the registry and the cluster: its time, some 0.5 s on a busy machine
  // without the flood, is its own, not the front's.)
  ASSERT_FALSE(admin_ms.empty());
  std::sort(admin_ms.begin(), admin_ms.end());
  std::printf("administrator's /listtopics: %zu probes, median %.1f ms, worst %.1f ms\n", admin_ms.size(),
              admin_ms[admin_ms.size() / 2], admin_ms.back());
  EXPECT_LT(admin_ms.back(), 1e9) << "an administrator's request was refused or not answered";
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
  // Every request here comes from one client: its share is all of them.
  ASSERT_TRUE(StartService(broker, "HTTPWRITESTALLSECONDS=2\nKAFKACLIENTIDLESECONDS=1\nHTTPMAXREQUESTS=" +
                                       std::to_string(kStalled + 2) + "\nHTTPMAXREQUESTSPERCLIENT=" +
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
