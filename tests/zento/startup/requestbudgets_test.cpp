// The service as a process under requests that ask for more than a request
// may hold: a topic named a thousand times, clusters of 64 addresses that
// never answer, clients that do not read their window, long texts and value
// lists, and names by the thousand to register. Each time its threads, file
// handles and memory stay within what docs/routes.md says a request may
// hold ("How a route is called"), "/areyoubusy" and a small POST of other
// clients stay answered meanwhile (the bar of frontprobe.h: every one
// answered, the median within 100 ms, none past 2 s), and once the clients
// have gone it is back at its idle threads, handles and memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "algoutils/random.h"
#include "algoutils/urltext.h"
#include "kafkaproducer/kafkatest.h"
#include "frontprobe.h"
#include "servicefixture.h"
#include "support/http.h"
#include "support/process.h"
#include "support/sanitizers.h"
#include "support/services.h"
#include "support/silentbrokers.h"

namespace {
using namespace std::chrono_literals;
using servicetest::FilledTopic;
using servicetest::kAdminToken;
using servicetest::kUserToken;

// While it lives: "/areyoubusy" and a small POST of other clients, and the
// service's threads, files and memory at their highest.
class Watch {
 public:
  Watch(testsupport::ServiceProcess& service, int port)
      : service_(service), busy_(port), post_(port, servicetest::SmallPost), samples_([this] { Sample(); }) {}
  ~Watch() { Stop(); }
  void Stop() {
    stop_ = true;
    if (samples_.joinable()) samples_.join();
  }
  long threads() const { return threads_; }
  long files() const { return files_; }
  long rss_kb() const { return rss_kb_; }

  void ExpectPromptAnswers() {
    Stop();
    servicetest::ExpectPromptAnswers(busy_.Latencies(), "areyoubusy");
    servicetest::ExpectPromptAnswers(post_.Latencies(), "small POST");
    std::printf("highest: %ld threads, %ld files, %ld kB\n", threads_.load(), files_.load(), rss_kb_.load());
  }

 private:
  void Sample() {
    while (!stop_) {
      threads_ = std::max(threads_.load(), service_.Threads());
      files_ = std::max(files_.load(), service_.OpenFiles());
      rss_kb_ = std::max(rss_kb_.load(), service_.RssKb());
      std::this_thread::sleep_for(50ms);
    }
  }

  testsupport::ServiceProcess& service_;
  servicetest::Prober busy_;
  servicetest::Prober post_;
  std::atomic<bool> stop_{false};
  std::atomic<long> threads_{0};
  std::atomic<long> files_{0};
  std::atomic<long> rss_kb_{0};
  std::thread samples_;
};

class RequestBudgetsTest : public servicetest::FrontProcessTest {
 protected:
  // All threads (the Kafka clients' too), files and memory at idle, once a
  // few requests have warmed it up and the trim loop (every 10 s) has
  // handed back what they freed; the front's baseline likewise.
  struct Use {
    long threads, files, rss_kb;
  };
  Use Idle(const std::string& warm_up = "/areyoubusy") {
    testsupport::HttpClient client("127.0.0.1", port_);
    for (int i = 0; i < 3; ++i) (void)client.Get(warm_up);
    std::this_thread::sleep_for(11s);
    base_threads_ = service_.ThreadsOutsideKafkaClients();
    base_files_ = service_.OpenFiles();
    base_rss_kb_ = service_.RssKb();
    return Now();
  }
  Use Now() { return {service_.Threads(), service_.OpenFiles(), service_.RssKb()}; }
  // The front's idle level, and every thread and file back as well (the
  // Kafka clients close a second after their last use).
  void ExpectBackAtIdle(const Use& idle, long rss_slack_kb) {
    ExpectBackToIdle(rss_slack_kb);
    Use now = Now();
    for (int i = 0; i < 120 && (now.threads > idle.threads || now.files > idle.files + 2); ++i) {
      std::this_thread::sleep_for(500ms);
      now = Now();
    }
    std::printf("all threads %ld (idle %ld), files %ld (idle %ld)\n", now.threads, idle.threads, now.files, idle.files);
    EXPECT_LE(now.threads, idle.threads);
    EXPECT_LE(now.files, idle.files + 2);
  }
  std::string Token(const char* token = kUserToken) { return std::string("zentotoken=") + token; }
  // TLS settings with the cluster's own producer only ("ONPREM" 1): a send
  // with enabletls=1 passes the TLS guard and finds no producer, so it fails
  // at once, after the request's checks.
  static std::string WithoutATlsProducer() {
    return "USEHTTP=1\nSSL_CLIENT_CERT_FILE=" + kafkatest::Env("ZENTO_TEST_KAFKA_CLIENT_CERT") +
           "\nSSL_CLIENT_KEY_FILE=" + kafkatest::Env("ZENTO_TEST_KAFKA_CLIENT_KEY") +
           "\nSSL_SERVER_CERT_FILE=" + kafkatest::Env("ZENTO_TEST_KAFKA_CA") + "\n";
  }
};

// A topic named a thousand times, six reads at once: each holds a client for
// the topic it reads, not one per name, and answers it once. Then 150 reads
// of a cluster named by 64 addresses that never answer: the service's Kafka
// clients stay within their thread budget, and the reads past it are
// answered at once. Then a copy whose 64 sources never answer is refused in
// about one wait of 10 s. Throughout, the service answers others promptly.
TEST_F(RequestBudgetsTest, KafkaClientsStayWithinTheirBudget) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, "KAFKACLIENTIDLESECONDS=1\n"));
  const std::string topic = FilledTopic(broker, 3, 20, 100);
  const Use idle = Idle("/consumefromtopic?" + Token() + "&companyname=Acme&topic=" + topic);
  testsupport::SilentBrokers silent(64);
  ASSERT_EQ(silent.addresses().size(), 64u);
  {
    Watch watch(service_, port_);
    std::string repeated = topic;
    for (int i = 1; i < 1000; ++i) repeated += "," + topic;
    std::vector<std::thread> reads;
    std::atomic<int> answered_once{0};
    for (int c = 0; c < 6; ++c) {
      reads.emplace_back([&] {
        testsupport::HttpClient client("127.0.0.1", port_);
        client.set_timeout(120s);
        auto res = client.Post("/consumefromtopic?" + Token(), "companyname=Acme&rollbackoffsets=5&topic=" + repeated,
                               "application/x-www-form-urlencoded");
        if (res && res->status == 200 && res->body.find("StreamTopicDetails") == res->body.rfind("StreamTopicDetails")) {
          ++answered_once;
        }
      });
    }
    for (auto& t : reads) t.join();
    EXPECT_EQ(answered_once.load(), 6) << "a read of a topic named a thousand times answered it more than once";

    // 64 addresses: the last one's port goes in brokerport.
    std::string hosts;
    for (size_t a = 0; a + 1 < silent.addresses().size(); ++a) hosts += silent.addresses()[a] + ",";
    const std::string& last = silent.addresses().back();
    hosts += last.substr(0, last.find(':'));
    const std::string port = last.substr(last.find(':') + 1);
    std::atomic<int> refused{0};
    reads.clear();
    for (int c = 0; c < 150; ++c) {
      reads.emplace_back([&] {
        testsupport::HttpClient client("127.0.0.1", port_);
        client.set_timeout(120s);
        auto res = client.Get("/consumefromtopic?" + Token() + "&companyname=Acme&topic=" + topic + "&brokerhost=" +
                              algoutils::EscapeQueryComponent(hosts) + "&brokerport=" + port);
        if (res && res->body.find("\"ERROR\"") != std::string::npos) ++refused;
      });
    }
    for (auto& t : reads) t.join();
    EXPECT_EQ(refused.load(), 150);

    std::string from, to, tls, sasl, comp, login;
    for (const std::string& address : silent.addresses()) {
      const bool first = from.empty();
      from += (first ? "" : ",") + address;
      to += (first ? "" : ",") + broker;
      tls += first ? "0" : ":0";
      sasl += first ? "PLAIN" : ":PLAIN";
      comp += first ? "none" : ":none";
      login += first ? "u:p" : ",u:p";
    }
    testsupport::HttpClient admin("127.0.0.1", port_);
    admin.set_timeout(300s);
    const auto start = std::chrono::steady_clock::now();
    auto copy = admin.Post("/writestreamtobrokers?" + Token(kAdminToken),
                           "brokerlistfrom=" + from + "&brokerlistto=" + to + "&enabletlsfrom=" + tls +
                               "&enabletlsto=" + tls + "&saslfrom=" + sasl + "&saslto=" + sasl +
                               "&compressionfrom=" + comp + "&compressionto=" + comp +
                               "&brokercloudusernamepassfrom=" + login + "&brokercloudusernamepassto=" + login,
                           "application/x-www-form-urlencoded");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->body.find("There is an error with the broker from and broker to information"), std::string::npos)
        << copy->body;
    // One after another the 64 sources took 640 s.
    EXPECT_LT(took, 60s);

    watch.ExpectPromptAnswers();
    // The Kafka clients' 2,048 threads, and the requests' own.
    EXPECT_LE(watch.threads(), idle.threads + 2048 + 400);
    EXPECT_LE(watch.files(), idle.files + 3 * 2048 + 400);
  }
  ExpectBackAtIdle(idle, 20 << 10);
}

// A stalled client (it sends its request and reads nothing) of a window of
// three partitions of some 20 MB each: the service holds about the
// partition being written (its newest records, kept until its read ends)
// and a little ahead of it, not the partitions after it as well. Once the
// clients leave, it is back at idle.
TEST_F(RequestBudgetsTest, AWindowsClientThatDoesNotReadHoldsLittle) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, "KAFKACLIENTIDLESECONDS=1\n"));
  const std::string topic = FilledTopic(broker, 3, 2000, 10000);
  const std::string request = "/consumefromtopic?" + Token() + "&companyname=Acme&rollbackoffsets=3000&topic=" + topic;
  {
    testsupport::HttpClient client("127.0.0.1", port_);
    client.set_timeout(120s);
    auto whole = client.Get(request);
    ASSERT_TRUE(whole && whole->status == 200);
    ASSERT_GT(whole->body.size(), size_t{55} << 20);
  }
  const Use idle = Idle();
  constexpr int kClients = 8;
  {
    Watch watch(service_, port_);
    std::vector<testsupport::RawConnection> stalled;
    for (int c = 0; c < kClients; ++c) {
      stalled.emplace_back(port_, 4096);
      ASSERT_TRUE(stalled.back().ok());
      ASSERT_TRUE(stalled.back().Send("GET " + request + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    std::this_thread::sleep_for(15s);
    watch.ExpectPromptAnswers();
    const long held_kb = watch.rss_kb() - idle.rss_kb;
    std::printf("%d clients that do not read: %ld kB held\n", kClients, held_kb);
    // Each: the partition being written (some 20 MB) and what it read ahead
    // meanwhile. Before, each held the whole window.
    EXPECT_LE(held_kb, kClients * (30L << 10));
    stalled.clear();
  }
  ExpectBackAtIdle(idle, 20 << 10);
}

// A client that reads its window is served with partitions read side by
// side, yet what the service holds for it stays within what a read holds
// ahead: six partitions of 8,000 records of 300 bytes (an answer of 19 MiB),
// read five times, raise the service's peak resident size above idle by at
// most 22 MiB (12 MB ahead, the partition being written, the clients' fetch
// queues; reading every partition at once held 26 MiB and more).
TEST_F(RequestBudgetsTest, AWindowsClientThatReadsHoldsWhatTheReadAheadAllows) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
#if ZENTO_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  const std::string topic = FilledTopic(broker, 6, 8000, 220);
  ASSERT_TRUE(StartService(broker, "MAXPREPROCESSMESSAGES=8000\n"));
  const std::string request =
      "/consumefromtopic?" + Token() + "&companyname=Acme&rollbackoffsets=7999&topic=" + topic;
  const Use idle = Idle(request);
  // The peak from here on.
  {
    std::ofstream clear("/proc/" + std::to_string(service_.pid()) + "/clear_refs");
    clear << "5";
  }
  testsupport::HttpClient client("127.0.0.1", port_);
  client.set_timeout(120s);
  for (int i = 0; i < 5; ++i) {
    auto answer = client.Get(request);
    ASSERT_TRUE(answer && answer->status == 200);
    ASSERT_GT(answer->body.size(), size_t{18} << 20);
    EXPECT_NE(answer->body.find("\"TotalPartitions\":6}"), std::string::npos);
  }
  long peak_kb = 0;
  std::ifstream status("/proc/" + std::to_string(service_.pid()) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) peak_kb = std::stol(line.substr(6));
  }
  std::printf("a reading client's window: peak %ld kB, idle %ld kB\n", peak_kb, idle.rss_kb);
  EXPECT_LE(peak_kb - idle.rss_kb, 22L << 10);
}

// What reads keep of their windows' newest records is shared among clients:
// one client (here the user token) that never reads nine 60 MB windows keeps
// at most its share (a quarter of 512 MB, two of them), its other reads are
// answered with the budget's refusal in their own answer, and an
// administrator's read of the same window is answered in full meanwhile.
// (With one pool for everyone, the nine took nearly all of it and the
// administrator's read was refused.)
TEST_F(RequestBudgetsTest, AClientThatDoesNotReadKeepsOnlyItsShareOfWhatReadsKeep) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  // The stalled clients are not cut while the test runs.
  ASSERT_TRUE(StartService(broker, "HTTPWRITESTALLSECONDS=600\n"));
  const std::string topic = FilledTopic(broker, 1, 2000, 30000);
  const std::string query = "&companyname=Acme&rollbackoffsets=3000&topic=" + topic;
  const Use idle = Idle();
  const std::string refusal = "The service's budget of bytes kept by window reads is shared among its clients, and "
                              "this client holds its share";
  auto refusals = [&] {
    std::ifstream log("zento.out");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    int n = 0;
    for (size_t at = text.find(refusal); at != std::string::npos; at = text.find(refusal, at + 1)) ++n;
    return n;
  };
  constexpr int kReads = 9, kKept = 2;
  std::vector<testsupport::RawConnection> stalled;
  for (int c = 0; c < kReads; ++c) {
    stalled.emplace_back(port_, 4096);
    ASSERT_TRUE(stalled.back().ok());
    ASSERT_TRUE(stalled.back().Send("GET /consumefromtopic?" + Token() + query + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // Each read keeps its window or is refused.
  for (int i = 0; i < 240 && refusals() < kReads - kKept; ++i) std::this_thread::sleep_for(500ms);
  std::printf("%d reads refused; the client's reads hold %ld kB\n", refusals(), service_.RssKb() - idle.rss_kb);
  EXPECT_EQ(refusals(), kReads - kKept);

  testsupport::HttpClient admin("127.0.0.1", port_);
  admin.set_timeout(120s);
  auto answer = admin.Get("/consumefromtopic?" + Token(kAdminToken) + query);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find("\"TotalPartitions\":1}"), std::string::npos) << answer->body.substr(0, 400);
  EXPECT_EQ(answer->body.find("ERROR"), std::string::npos) << answer->body.substr(0, 400);
  EXPECT_GT(answer->body.size(), size_t{60000000});

  // The refused ones were told in their own answer.
  int told = 0;
  for (auto& c : stalled) told += c.ReadUntil(refusal, 5s).find(refusal) != std::string::npos;
  EXPECT_EQ(told, kReads - kKept);
}

// A batch loop's run of a large window holds its answer about once while it
// goes out, and nothing of it while the loop waits for its next pass.
TEST_F(RequestBudgetsTest, ABatchRunHoldsItsAnswerOnce) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, "KAFKACLIENTIDLESECONDS=1\n"));
  const std::string topic = FilledTopic(broker, 3, 2000, 10000);
  const std::string query = Token() + "&companyname=Acme&rollbackoffsets=3000&topic=" + topic;
  const Use idle = Idle("/consumefromtopic?" + query);
  Watch watch(service_, port_);
  testsupport::RawConnection loop(port_);
  ASSERT_TRUE(loop.Send("GET /consumefromtopicbatch?" + query + "&timedelay=3600 HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The first pass, then the loop waits (and the trim loop runs).
  const std::string first = testsupport::Dechunk(loop.ReadAll(25s));
  ASSERT_NE(first.find("\"TotalPartitions\":3}"), std::string::npos) << first.substr(0, 300);
  const size_t answer = first.size();
  const Use waiting = Now();
  watch.ExpectPromptAnswers();
  const long peak_kb = watch.rss_kb() - idle.rss_kb;
  std::printf("a run of %zu bytes: %ld kB at most, %ld kB while the loop waits\n", answer, peak_kb,
              waiting.rss_kb - idle.rss_kb);
  // Before: about four times the answer while it went out, once while the
  // loop waited.
  EXPECT_LE(peak_kb, static_cast<long>(2 * answer / 1024) + (30L << 10));
  EXPECT_LE(waiting.rss_kb, idle.rss_kb + (20L << 10));
  loop.Close();
}

// Long texts and value lists: "/chatgptstream" (no token) with 1 MB of text
// (the most its body takes) eight times at once, and "/producetotopicbulk"
// with 4 MB of short values four times at once (sent on a producer the
// service does not have, so every send fails at once: the lists are cut
// through quickly, and the failures are logged the first few times): memory
// follows the input at a few bytes a byte, and the log grows by a few lines.
TEST_F(RequestBudgetsTest, MemoryFollowsTheInput) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  // Nothing cached per thread and freed pages handed back at once: the
  // resident size follows the bytes held, not what the allocator keeps.
  testsupport::ProcessLimits limits;
  limits.environment = {"MALLOC_CONF=tcache:false,dirty_decay_ms:0,muzzy_decay_ms:0"};
  ASSERT_TRUE(StartService(broker, WithoutATlsProducer(), limits));
  const Use idle = Idle();
  const auto log_before = std::filesystem::file_size("zento.out");
  {
    Watch watch(service_, port_);
    // A form body of 1 MB, the most this route takes (blanks written "+").
    std::string text;
    while (text.size() < 1000000) text += "The+pump+is+failing+now+and+it+runs+hot.+";
    const std::string chat = "openaikey=k&texttoanalyse=" + text;
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
      clients.emplace_back([&] {
        testsupport::HttpClient client("127.0.0.1", port_);
        client.set_timeout(120s);
        auto res = client.Post("/chatgptstream", chat, "application/x-www-form-urlencoded");
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
      });
    }
    for (auto& t : clients) t.join();
    const long chat_kb = watch.rss_kb() - idle.rss_kb;

    std::string values = "1";
    values.reserve(4 << 20);
    while (values.size() < (4 << 20)) values += ",1";
    const std::string topic = kafkatest::UniqueTopic("budget-bulk");
    const std::string bulk = "topic=" + topic + "&producerid=p&enabletls=1&partitionsize=1000&externalprediction=" + values;
    std::atomic<int> answered{0};
    clients.clear();
    for (int c = 0; c < 4; ++c) {
      clients.emplace_back([&] {
        testsupport::HttpClient client("127.0.0.1", port_);
        client.set_timeout(300s);
        auto res = client.Post("/producetotopicbulk?" + Token(), bulk, "application/x-www-form-urlencoded");
        if (res && res->body.find("more failures") != std::string::npos) ++answered;
      });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(answered.load(), 4);
    watch.ExpectPromptAnswers();
    const long all_kb = watch.rss_kb() - idle.rss_kb;
    std::printf("eight texts of 1 MB: %ld kB at most; with four lists of 4 MB: %ld kB\n", chat_kb, all_kb);
    // The body as it came, its value and the route's copy of it, and the
    // answer: before, some 45 bytes a byte of text (358 MB here), and 32
    // bytes a value of two bytes (507 MB). With nothing cached, texts of
    // 1 kB and lists of 4 kB raised the peak by some 9.5 MB (threads and
    // buffers); the full inputs by 45-53 MB (text: 4.5-5.4 bytes a byte over
    // that) and 59.4-59.6 MB (lists: 3 bytes a byte). The bounds: 6 bytes a
    // byte of text and 3.5 a byte of list, and 10 MB besides (three more
    // copies of each text came to 69 MB).
    EXPECT_LE(chat_kb, 8 * (6L << 10) + (10L << 10));
    EXPECT_LE(all_kb, 4 * 4 * (7L << 9) + (10L << 10));
  }
  const auto log_grew = std::filesystem::file_size("zento.out") - log_before;
  // Before: a line for each of the 16 million failed sends.
  EXPECT_LT(log_grew, size_t{1} << 20);
  ExpectBackAtIdle(idle, 30 << 10);
}

// Names the registry does not know, by the thousand, and producer ids of
// 256 kB: a request registers at most 100 names and its token's holder 1,000 an
// hour, none with such an id, and
// the cache of producers' rights keeps no id: the registry and memory stay
// small however many requests bring them.
TEST_F(RequestBudgetsTest, RegistrationsAndCachesForgetWhatRequestsBring) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  ASSERT_TRUE(StartService(broker, WithoutATlsProducer()));
  const Use idle = Idle();
  const auto db_before = std::filesystem::file_size("zento.db");
  {
    Watch watch(service_, port_);
    testsupport::HttpClient client("127.0.0.1", port_);
    client.set_timeout(120s);
    for (int r = 0; r < 20; ++r) {
      std::string topics, ids, values;
      const std::string prefix = "reg-" + algoutils::RandomIdentifier(6) + "-";
      for (int n = 0; n < 1000; ++n) {
        topics += (n ? "," : "") + prefix + std::to_string(n);
        ids += n ? ",p" : "p";
        values += n ? ",1" : "1";
      }
      auto res = client.Post("/producetotopic?" + Token(),
                             "topicid=1&enabletls=1&topic=" + topics + "&producerid=" + ids + "&externalprediction=" + values,
                             "application/x-www-form-urlencoded");
      ASSERT_TRUE(res);
      // The token's holder registers 1,000 names an hour: ten requests' worth.
      const char* refusal = r < 10 ? "a request registers at most 100 topics the registry does not know"
                                   : "names registered on the spot";
      EXPECT_NE(res->body.find(refusal), std::string::npos) << r << ": " << res->body.substr(0, 300);
    }
    const std::string long_id(256 << 10, 'q');
    for (int r = 0; r < 300; ++r) {
      auto res = client.Post("/producetotopic?" + Token(),
                             "topicid=1&enabletls=1&externalprediction=1&topic=long-" + algoutils::RandomIdentifier(8) +
                                 "&producerid=" + long_id,
                             "application/x-www-form-urlencoded");
      ASSERT_TRUE(res);
      EXPECT_NE(res->body.find("bytes; this one has 262,144"), std::string::npos) << res->body.substr(0, 300);
    }
    watch.ExpectPromptAnswers();
  }
  const auto db_grew = std::filesystem::file_size("zento.db") - db_before;
  std::printf("registry: %zu bytes more for 1,000 names registered\n", static_cast<size_t>(db_grew));
  // Before: 20,000 names registered, and 300 producer ids of 256 kB kept.
  EXPECT_LT(db_grew, size_t{6} << 20);
  ExpectBackAtIdle(idle, 20 << 10);
}

}  // namespace
