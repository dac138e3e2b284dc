// The HTTP front over a real socket: routes, token kinds, answers and headers.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <set>
#include <thread>

#include "algoutils/settings.h"
#include "zento/batchscheduler.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/routetable.h"
#include "zento/http/server.h"
#include "zento/processinfo.h"
#include "zento/startup/routes.h"
#include "support/http.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace {
using namespace zento;
using testsupport::Dechunk;
using testsupport::WriteFile;

constexpr const char* kFrontAdminToken = "admin-token-0123456789";
constexpr const char* kFrontUserToken = "user-token-0123456789";

class FrontTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    WriteFile("admin.tok", kFrontAdminToken);
    WriteFile("user.tok", kFrontUserToken);
    BUSY.store(0);
    // Batch routes end their loop at the first wait, as when the service stops.
    SetBatchPause([](std::chrono::milliseconds) { return false; });
    Serve();
  }
  void AddRoutes() {
    RegisterRoutes(*server_, store_);
    // A route of this test's own to exercise the binding steps.
    server_->Route("/testbind", [](http::ResponseWriter& w, const http::Request& r) {
      Endpoint ep("testbind", r, w);
      if (!ep.Start()) return;
      std::string text;
      int64_t number = 11;
      if (!ep.Bound(ep.Binder().Text("text", text).Int("number", number))) return;
      ep.Answer(text + "|" + std::to_string(number));
    });
    // A route that holds its answer until the test releases it.
    server_->Route("/hold", [this](http::ResponseWriter& w, const http::Request&) {
      std::unique_lock<std::mutex> lock(hold_mutex_);
      ++holding_;
      hold_cv_.notify_all();
      hold_cv_.wait(lock, [this] { return released_; });
      w.Write("held");
    });
  }
  // Serves the routes with these limits (on a fresh server after the first).
  void Serve(http::ServerLimits limits = {}) {
    if (thread_.joinable()) {
      server_->Stop();
      thread_.join();
      server_ = std::make_unique<http::Server>();
    }
    AddRoutes();
    http::ServerOptions options{"127.0.0.1", 0};
    options.limits = limits;
    auto port = server_->Bind(options);
    ASSERT_TRUE(port.ok()) << port.error().text;
    port_ = *port;
    thread_ = std::thread([this] { (void)server_->Run(); });
    client_ = std::make_unique<testsupport::HttpClient>("127.0.0.1", port_);
    // Wait until the server accepts.
    for (int i = 0; i < 200 && !client_->Get("/areyoubusy"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Serves only this route, on a fresh server; returns the port.
  int ServeOnly(const std::string& path, http::Handler handler) {
    server_->Stop();
    if (thread_.joinable()) thread_.join();
    server_ = std::make_unique<http::Server>();
    server_->Route(path, std::move(handler));
    auto port = server_->Bind(http::ServerOptions{"127.0.0.1", 0});
    EXPECT_TRUE(port.ok());
    thread_ = std::thread([this] { (void)server_->Run(); });
    return port.ok() ? *port : 0;
  }
  // Clients whose "/hold" requests wait until Release(); join them after it.
  std::vector<std::thread> Hold(int n) {
    std::vector<std::thread> holders;
    for (int i = 0; i < n; ++i) {
      holders.emplace_back([this] {
        testsupport::HttpClient c("127.0.0.1", port_);
        auto res = c.Get("/hold");
        EXPECT_TRUE(res && res->body == "held");
      });
    }
    WaitForHolders(n);
    return holders;
  }
  void TearDown() override {
    SetBatchPause(nullptr);
    Release();
    server_->Stop();
    if (thread_.joinable()) thread_.join();
    WorkdirTest::TearDown();
  }

  std::optional<testsupport::HttpAnswer> Get(const std::string& path) { return client_->Get(path); }

  void Release() {
    std::lock_guard<std::mutex> lock(hold_mutex_);
    released_ = true;
    hold_cv_.notify_all();
  }
  void WaitForHolders(int n) {
    std::unique_lock<std::mutex> lock(hold_mutex_);
    hold_cv_.wait(lock, [&] { return holding_ >= n; });
  }

  CounterStore store_;
  std::unique_ptr<http::Server> server_ = std::make_unique<http::Server>();
  std::thread thread_;
  int port_ = 0;
  std::unique_ptr<testsupport::HttpClient> client_;
  std::mutex hold_mutex_;
  std::condition_variable hold_cv_;
  int holding_ = 0;
  bool released_ = false;
};

// Each route with the token it takes, whether it sets the busy flag, and the
// action words of its administrators-only answer, as the routes' own
// descriptions give them.
enum class Token { kNone, kEither, kAdmin };
struct ExpectedRoute {
  const char* path;
  Token token;
  bool busy;
  const char* action;
};
constexpr ExpectedRoute kExpectedRoutes[] = {
      {"/streamcorr", Token::kEither, true, ""},
      {"/streamquery", Token::kEither, true, ""},
      {"/streamquerybatch", Token::kEither, false, ""},
      {"/areyoubusy", Token::kNone, false, ""},
      {"/listtopics", Token::kAdmin, true, "deactivate a Kafka topic"},
      {"/deletetopics", Token::kAdmin, true, "deactivate a Kafka topic"},
      {"/deactivatetopic", Token::kAdmin, true, "deactivate a Kafka topic"},
      {"/activatetopic", Token::kAdmin, true, "activate a Kafka topic"},
      {"/createtopics", Token::kAdmin, true, "create topics"},
      {"/zentostats", Token::kAdmin, true, "retrieve stats"},
      {"/subscribeconsumer", Token::kAdmin, true, "subscribe users/companies"},
      {"/unsubscribeconsumer", Token::kAdmin, true, "unsubscribe users/companies"},
      {"/zentovruxtraining", Token::kEither, true, ""},
      {"/zentovruxtrainingbatch", Token::kEither, false, ""},
      {"/preprocessrtms", Token::kEither, true, ""},
      {"/nlpsearchanomaly", Token::kEither, true, ""},
      {"/zentovruxpredict", Token::kEither, true, ""},
      {"/zentovruxpredictbatch", Token::kEither, false, ""},
      {"/zentovruxpredictprocess", Token::kEither, true, ""},
      {"/chatgptstream", Token::kNone, false, ""},
      {"/zentovruxoptimize", Token::kEither, true, ""},
      {"/zentovruxoptimizebatch", Token::kEither, false, ""},
      {"/zentoquildoptimize", Token::kAdmin, true, "produce to topic"},
      {"/producetotopic", Token::kEither, true, ""},
      {"/producetotopicbulk", Token::kEither, true, ""},
      {"/consumefromtopic", Token::kEither, true, ""},
      {"/consumefromtopicbatch", Token::kEither, false, ""},
      {"/consumefromstreamtopic", Token::kEither, true, ""},
      {"/streamcluster", Token::kEither, true, ""},
      {"/consumergroupconsumefromtopic", Token::kEither, true, ""},
      {"/createconsumergroup", Token::kAdmin, true, "create consumer groups"},
      {"/producetotopicstream", Token::kEither, true, ""},
      {"/preprocesscustomjson", Token::kEither, true, ""},
      {"/preprocessproducetotopicstream", Token::kEither, true, ""},
      {"/preprocessbatch", Token::kEither, true, ""},
      {"/createjointopicstreams", Token::kAdmin, true, "create topics"},
      {"/createtrainingdata", Token::kAdmin, true, "create topics"},
      {"/zentoanomalytrain", Token::kEither, true, ""},
      {"/zentoanomalypredict", Token::kEither, true, ""},
      {"/zentoanomalytrainbatch", Token::kEither, false, ""},
      {"/zentoanomalypredictbatch", Token::kEither, false, ""},
      {"/modifyconsumerdetails", Token::kAdmin, true, "modify topics"},
      {"/modifytopicdetails", Token::kAdmin, true, "modify topics"},
      {"/deactivategroup", Token::kAdmin, true, "deactivate a Kafka group"},
      {"/activategroup", Token::kAdmin, true, "activate a Kafka group"},
      {"/zentoalerts", Token::kAdmin, true, "add alerts"},
      {"/", Token::kNone, false, ""},
      {"/batchconsumeractivate", Token::kAdmin, true, "activate topics"},
      {"/batchproduceractivate", Token::kAdmin, true, "activate topics"},
      {"/getquildalgos", Token::kEither, true, ""},
      {"/consendemail", Token::kAdmin, false, "check alerts"},
      {"/conautodisable", Token::kAdmin, false, "check alerts"},
      {"/conservicenow", Token::kAdmin, false, "check alerts"},
      {"/prosendemail", Token::kAdmin, false, "check alerts"},
      {"/proautodisable", Token::kAdmin, false, "check alerts"},
      {"/proservicenow", Token::kAdmin, false, "check alerts"},
      {"/conegress", Token::kAdmin, false, "check alerts"},
      {"/proingress", Token::kAdmin, false, "check alerts"},
      {"/writestreamtobrokers", Token::kAdmin, true, "replicate topics"},
};

TEST_F(FrontTest, RolesOverAllRoutes) {
  const std::string wrong = std::string(kWrongTokenAnswer);
  for (const ExpectedRoute& route : kExpectedRoutes) {
    if (std::string_view(route.path) == "/" || std::string_view(route.path) == "/areyoubusy") continue;
    SCOPED_TRACE(route.path);
    std::string base = std::string(route.path) + "?zentotoken=";
    // Deletion looks at its topic list before the token.
    if (std::string_view(route.path) == "/deletetopics") base = "/deletetopics?topic=t&zentotoken=";
    BUSY.store(0);
    auto none = Get(base);
    auto user = Get(base + kFrontUserToken);
    auto admin = Get(base + kFrontAdminToken);
    ASSERT_TRUE(none && user && admin);
    EXPECT_EQ(none->status, 200);
    switch (route.token) {
      case Token::kAdmin:
        EXPECT_EQ(none->body, wrong);
        EXPECT_EQ(user->body, "{\"ERROR\":\"Only ZENTO administrators can " + std::string(route.action) +
                                  ".  Contact your QUILD-ZENTO administrator to get a valid token.\"}");
        EXPECT_NE(admin->body, wrong);
        EXPECT_EQ(admin->body.find("Only ZENTO administrators"), std::string::npos);
        break;
      case Token::kEither:
        EXPECT_EQ(none->body, wrong);
        EXPECT_NE(user->body, wrong);
        EXPECT_NE(admin->body, wrong);
        break;
      case Token::kNone:
        EXPECT_NE(none->body, wrong);
        break;
    }
    // A route that never sets the busy flag leaves it alone whatever it is given.
    if (!route.busy) {
      EXPECT_EQ(BUSY.load(), 0);
    }
  }
}

TEST_F(FrontTest, RouteTableHasEveryRouteOnceInOrder) {
  std::set<std::string_view> paths;
  for (const auto& r : AllRoutes()) paths.insert(r.path);
  EXPECT_EQ(paths.size(), AllRoutes().size());
  ASSERT_EQ(AllRoutes().size(), std::size(kExpectedRoutes));
  for (size_t i = 0; i < std::size(kExpectedRoutes); ++i) {
    EXPECT_EQ(AllRoutes()[i].path, kExpectedRoutes[i].path);
  }
}

TEST_F(FrontTest, EmptyTokenFilesGrantNothing) {
  WriteFile("admin.tok", "");
  WriteFile("user.tok", "");
  auto res = Get("/listtopics?zentotoken=");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, kWrongTokenAnswer);
}

TEST_F(FrontTest, AreYouBusyAnswersItsLine) {
  algoutils::UpdateSettings([](algoutils::Settings& s) {
    s.MAINHOST = "10.1.2.3";
    s.MAINPORT = 9000;
    s.MAINOS = "Linux";
  });
  MutableProcessInfo() = ProcessInfo{"/usr/bin/zento", {}};
  auto res = Get("/areyoubusy");
  ASSERT_TRUE(res);
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(res->body, "zento,no,10.1.2.3,9000,Linux," + cwd + "/zento");
  EXPECT_FALSE(res->HasHeader("Access-Control-Allow-Origin"));
  BUSY.store(1);
  MutableProcessInfo() = ProcessInfo{"/usr/bin/zento", {"0.0.0.0", "9000"}};
  res = Get("/areyoubusy");
  EXPECT_EQ(res->body, "zento,yes,10.1.2.3,9000,Linux," + cwd + "/0.0.0.0");
}

TEST_F(FrontTest, UnknownPathsFallBackWithCors) {
  for (const char* path : {"/nothing-here", "/producetotopic/", "/", "/a/b?c=%zz"}) {
    SCOPED_TRACE(path);
    auto res = Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "Dont understand what you want?\n");
    EXPECT_EQ(res->Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res->Header("Access-Control-Allow-Methods"), "GET,HEAD,OPTIONS,POST,PUT");
  }
}

TEST_F(FrontTest, EveryMethodReachesTheHandler) {
  std::string path = std::string("/listtopics?zentotoken=") + kFrontUserToken;
  std::string want =
      R"({"ERROR":"Only ZENTO administrators can deactivate a Kafka topic.  Contact your QUILD-ZENTO administrator to get a valid token."})";
  auto post = client_->Send("POST", path);
  auto put = client_->Send("PUT", path);
  auto del = client_->Send("DELETE", path);
  auto opts = client_->Send("OPTIONS", path);
  auto patch = client_->Send("PATCH", path);
  for (auto* res : {&post, &put, &del, &opts, &patch}) {
    ASSERT_TRUE(*res);
    EXPECT_EQ((*res)->body, want);
  }
}

TEST_F(FrontTest, AnswersAreLabelledPlainText) {
  auto res = Get("/testbind?text=50%25%20done");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "50% done|11");
  EXPECT_EQ(res->Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->Header("X-Content-Type-Options"), "nosniff");
}

TEST_F(FrontTest, BadInputIsAnswered400) {
  struct Case {
    std::string path;
    std::string body_part;
  } cases[] = {
      {"/testbind?number=12a", "12a"},
      {"/testbind?text=%zz", "invalid URL escape"},
      {"/testbind?a=1;b=2", "semicolon"},
      {"/listtopics?zentotoken=%", "invalid URL escape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testsupport::LogCapture cap;
    auto res = Get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_NE(res->body.find(c.body_part), std::string::npos) << res->body;
    EXPECT_EQ(res->body.back(), '\n');
  }
  // An empty whole number keeps the default; a form body wins over the query.
  auto res = client_->Post("/testbind?text=query&number=", "text=body&number=5",
                           "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "body|5");
}

TEST_F(FrontTest, ConversionErrorsAreLoggedAsErrors) {
  testsupport::LogCapture cap;
  auto res = Get("/testbind?number=x");
  ASSERT_TRUE(res);
  EXPECT_TRUE(cap.Contains("ERROR [testbind cannot read number"));
}

TEST_F(FrontTest, HandlersHoldingTheirAnswerDoNotStarveOthers) {
  std::vector<std::thread> holders = Hold(20);
  client_->set_timeout(std::chrono::seconds(5));
  auto res = Get("/areyoubusy");
  EXPECT_TRUE(res);
  auto pooled = Get("/testbind?text=free");
  ASSERT_TRUE(pooled);
  EXPECT_EQ(pooled->body, "free|11");
  Release();
  for (auto& t : holders) t.join();
}

TEST_F(FrontTest, StreamedAnswersLeaveAsTheyAreFlushed) {
  std::mutex m;
  std::condition_variable cv;
  bool first_read = false;
  int port = ServeOnly("/stream", [&](http::ResponseWriter& w, const http::Request&) {
    w.SetHeader("X-Answer", "streamed");
    w.Write("first;");
    EXPECT_TRUE(w.Flush());
    w.SetHeader("X-Late", "not sent");
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return first_read; });
    }
    // Two tasks of the request write and flush at once.
    std::vector<std::thread> tasks;
    for (const char* part : {"a;", "b;"}) {
      tasks.emplace_back([&w, part] {
        for (int i = 0; i < 50; ++i) {
          w.Write(part);
          w.Flush();
        }
      });
    }
    for (auto& t : tasks) t.join();
    w.Write("last");
  });
  testsupport::RawConnection c(port);
  ASSERT_TRUE(c.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The first part arrives while the handler still runs.
  std::string raw = c.ReadUntil("first;", std::chrono::seconds(10));
  ASSERT_NE(raw.find("first;"), std::string::npos) << raw;
  EXPECT_NE(raw.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_NE(raw.find("X-Answer: streamed"), std::string::npos);
  {
    std::lock_guard<std::mutex> lock(m);
    first_read = true;
  }
  cv.notify_all();
  raw += c.ReadUntil("0\r\n\r\n", std::chrono::seconds(10));
  EXPECT_EQ(raw.find("X-Late"), std::string::npos);
  std::string body = Dechunk(raw);
  ASSERT_EQ(body.size(), std::string("first;").size() + 200 + 4) << body;
  EXPECT_EQ(body.rfind("first;", 0), 0u);
  EXPECT_EQ(body.substr(body.size() - 4), "last");
  // Every write landed whole.
  std::string middle = body.substr(6, 200);
  for (size_t i = 0; i < middle.size(); i += 2) {
    EXPECT_TRUE(middle.compare(i, 2, "a;") == 0 || middle.compare(i, 2, "b;") == 0) << middle;
  }
}

TEST_F(FrontTest, AStreamingHandlerLearnsItsClientHasGone) {
  std::atomic<bool> gone{false};
  std::atomic<bool> ended{false};
  int port = ServeOnly("/endless", [&](http::ResponseWriter& w, const http::Request&) {
    const std::string block(64 << 10, 'y');
    w.Write("start");
    for (int i = 0; i < 100000 && w.Flush(); ++i) w.Write(block);
    gone = w.ClientGone();
    EXPECT_FALSE(w.Flush());
    ended = true;
  });
  {
    testsupport::RawConnection c(port);
    ASSERT_TRUE(c.Send("GET /endless HTTP/1.1\r\n\r\n"));
    ASSERT_NE(c.ReadUntil("start", std::chrono::seconds(10)).find("start"), std::string::npos);
  }
  for (int i = 0; i < 1000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended);
  EXPECT_TRUE(gone);
}

TEST_F(FrontTest, RequestsRunningWhenTheGraceEndsAreAnsweredOutcomeUnknownOrCut) {
  server_->Stop();
  if (thread_.joinable()) thread_.join();
  server_ = std::make_unique<http::Server>();
  // Shared with the handlers, which outlive this test's body.
  struct Held {
    std::atomic<int> entered{0};
    std::atomic<bool> release{false};
    void Hold() {
      ++entered;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  auto held = std::make_shared<Held>();
  server_->Route("/silent", [held](http::ResponseWriter& w, const http::Request&) {
    held->Hold();
    w.Write("too late");
  });
  server_->Route("/streaming", [held](http::ResponseWriter& w, const http::Request&) {
    w.Write("first;");
    w.Flush();
    held->Hold();
    w.Write("too late");
  });
  auto port = server_->Bind(http::ServerOptions{"127.0.0.1", 0});
  ASSERT_TRUE(port.ok());
  thread_ = std::thread([this] { (void)server_->Run(); });
  testsupport::RawConnection silent(*port), streaming(*port);
  ASSERT_TRUE(silent.Send("GET /silent HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(streaming.Send("GET /streaming HTTP/1.1\r\n\r\n"));
  std::string streamed = streaming.ReadUntil("first;", std::chrono::seconds(10));
  for (int i = 0; i < 1000 && held->entered < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(held->entered, 2);

  // Nothing was sent yet: the client learns that the request may still take
  // effect, instead of seeing a close or being asked to send it again.
  auto silent_answer = std::async(std::launch::async, [&silent] {
    std::string raw = silent.ReadUntil("\"}", std::chrono::seconds(5));
    silent.Close();
    return raw;
  });
  http::ShutdownReport report = server_->Shutdown(std::chrono::milliseconds(100));
  EXPECT_EQ(report.cut, 2u);
  std::string answer = silent_answer.get();
  EXPECT_EQ(testsupport::StatusOf(answer), 504) << answer;
  EXPECT_NE(answer.find(R"({"ERROR":"The service stopped before this request finished: its )"
                        R"(outcome is unknown)"),
            std::string::npos)
      << answer;
  EXPECT_EQ(answer.find("try again"), std::string::npos) << answer;
  // A streamed answer under way can only be cut: no end of the chunked body.
  streamed += streaming.ReadAll(std::chrono::seconds(5));
  EXPECT_EQ(Dechunk(streamed), "first;<cut>");
  held->release = true;
}

TEST_F(FrontTest, RequestCapAnswers503ButNotTheBusyRoute) {
  http::ServerLimits limits;
  limits.max_requests = 2;
  limits.requests_per_client = 2;  // every request here comes from one client
  Serve(limits);
  std::vector<std::thread> holders = Hold(2);
  auto refused = Get("/testbind?text=x");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_NE(refused->body.find("{\"ERROR\":\"The service holds as many request slots as it may (2)"), std::string::npos)
      << refused->body;
  auto busy = Get("/areyoubusy");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 200);
  Release();
  for (auto& t : holders) t.join();
  auto later = Get("/testbind?text=x");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->body, "x|11");
}

TEST_F(FrontTest, ConnectionCapMakesRoomOrRefuses) {
  http::ServerLimits limits;
  limits.max_connections = 3;
  limits.io_threads = 1;  // connections register in the order they came
  Serve(limits);
  ASSERT_EQ(server_->connection_cap(), 3u);
  // Three connections that never send: the oldest makes room for a new one.
  std::vector<testsupport::RawConnection> idle;
  for (int i = 0; i < 3; ++i) {
    idle.emplace_back(port_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto res = Get("/areyoubusy");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(idle[0].Closed(std::chrono::seconds(5)));
  EXPECT_FALSE(idle[2].Closed(std::chrono::milliseconds(100)));
  idle.clear();

  // Every connection busy with a request: no room, 503 at once.
  std::vector<std::thread> holders = Hold(3);
  testsupport::RawConnection extra(port_);
  std::string answer = extra.ReadAll(std::chrono::seconds(5));
  EXPECT_EQ(testsupport::StatusOf(answer), 503) << answer;
  EXPECT_NE(answer.find("connections open"), std::string::npos);
  Release();
  for (auto& t : holders) t.join();
}

// Listening sockets of the loopback port, as the kernel lists them.
size_t ListeningSockets(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  size_t n = 0;
  while (std::getline(tcp, line)) {
    // "sl local_address rem_address st ...": state 0A is LISTEN.
    std::istringstream fields(line);
    std::string sl, address, remote, state;
    fields >> sl >> address >> remote >> state;
    if (address == local && state == "0A") ++n;
  }
  return n;
}

// Each I/O thread accepts on a listening socket of its own, so no thread
// carries the accepts of all; the port stays the service's alone.
TEST_F(FrontTest, EveryIoThreadAcceptsAndAPortInUseIsRefused) {
  http::ServerLimits limits;
  limits.io_threads = 3;
  Serve(limits);
  EXPECT_EQ(ListeningSockets(port_), 3u);
  for (int i = 0; i < 12; ++i) {
    testsupport::HttpClient c("127.0.0.1", port_);
    auto res = c.Get("/areyoubusy");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->status, 200);
  }
  http::Server second;
  auto taken = second.Bind(http::ServerOptions{"127.0.0.1", port_});
  ASSERT_FALSE(taken.ok());
  EXPECT_NE(taken.error().text.find("listen tcp 127.0.0.1:" + std::to_string(port_)), std::string::npos)
      << taken.error().text;
  EXPECT_EQ(ListeningSockets(port_), 3u);
}

// By default there are half again as many I/O threads (each with its
// listening socket) as cores the process may run on, counted on those cores,
// not on the machine's: under a taskset or a container's share of the cores,
// twice as many would take turns on them at a context switch per request.
TEST_F(FrontTest, IoThreadsFollowTheCoresTheProcessMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<size_t> cores;
  for (size_t i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &all)) cores.push_back(i);
  }
  struct Case {
    size_t cores;
    size_t threads;
  };
  for (const Case c : {Case{1, 1}, Case{2, 3}, Case{4, 6}}) {
    if (c.cores > cores.size()) continue;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < c.cores; ++i) CPU_SET(cores[i], &some);
    ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
    Serve();  // the I/O threads are made here, on these cores
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(ListeningSockets(port_), c.threads) << c.cores << " cores";
    auto res = Get("/areyoubusy");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
}

// Connections kept alive fill one I/O thread before the next takes any: at
// light load a few threads stay busy instead of each request waking a
// sleeping thread of its own. A thread that loses connections takes the next
// ones again. A connection moves to its thread after its first answer, so one
// closed after a single answer is served by the thread that accepted it, with
// no hand-over on its way: such connections spread over the threads as the
// kernel hands them out.
TEST_F(FrontTest, ConnectionsFillAnIoThreadBeforeTheNextTakesAny) {
  server_->Stop();
  if (thread_.joinable()) thread_.join();
  server_ = std::make_unique<http::Server>();
  http::RouteOptions on_io;
  on_io.on_io_thread = true;
  // Answers which thread served it, ended by "|".
  server_->Route(
      "/thread",
      [](http::ResponseWriter& w, const http::Request&) {
        w.Write(std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + "|");
      },
      on_io);
  http::ServerOptions options{"127.0.0.1", 0};
  options.limits.io_threads = 3;
  auto port = server_->Bind(options);
  ASSERT_TRUE(port.ok()) << port.error().text;
  thread_ = std::thread([this] { (void)server_->Run(); });

  auto ask = [](testsupport::RawConnection& c, const char* extra) {
    EXPECT_TRUE(c.Send(std::string("GET /thread HTTP/1.1\r\nHost: test\r\n") + extra + "\r\n"));
    const std::string answer = c.ReadUntil("|", std::chrono::seconds(5));
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : answer.substr(body + 4);
  };
  std::set<std::string> closers;
  for (int i = 0; i < 30; ++i) {
    testsupport::RawConnection c(*port);
    const std::string thread = ask(c, "Connection: close\r\n");
    ASSERT_FALSE(thread.empty()) << "connection " << i;
    closers.insert(thread);
    EXPECT_TRUE(c.Closed(std::chrono::seconds(5)));
  }
  EXPECT_GT(closers.size(), 1u) << "connections closed after one answer were handed to one thread";

  // Opens a connection and asks it twice: the second answer comes from the
  // thread it was placed on. The connection stays open.
  std::vector<testsupport::RawConnection> open;
  auto served_by = [&] {
    open.emplace_back(*port);
    (void)ask(open.back(), "");
    return ask(open.back(), "");
  };
  constexpr size_t kFill = http::kConnectionsPerIoThreadFirst;
  std::vector<std::string> threads;  // in the order they first served
  for (size_t t = 0; t < 3; ++t) {
    for (size_t i = 0; i < kFill; ++i) {
      const std::string thread = served_by();
      ASSERT_FALSE(thread.empty()) << "connection " << open.size();
      if (i == 0) {
        for (const auto& earlier : threads) ASSERT_NE(thread, earlier) << "thread " << t;
        threads.push_back(thread);
      }
      ASSERT_EQ(thread, threads[t]) << "connection " << i << " of thread " << t;
    }
  }
  // The first thread's first four connections close: once it has counted
  // them gone, it takes the next ones again (each probe that came before
  // went to a full thread and is closed again).
  for (size_t i = 0; i < 4; ++i) open[i].Close();
  bool again = false;
  for (int probe = 0; probe < 250 && !again; ++probe) {
    again = served_by() == threads[0];
    if (!again) {
      open.back().Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_TRUE(again);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(served_by(), threads[0]) << i;
}

struct SlowCase {
  const char* name;
  std::string sent;
  int status;  // 0: closed without an answer
};

// Slow or silent clients are cut off; one whose request had begun hears why.
TEST_F(FrontTest, SlowClientsAreTimedOut) {
  http::ServerLimits limits;
  limits.header_timeout = std::chrono::milliseconds(300);
  limits.body_timeout = std::chrono::milliseconds(300);
  limits.idle_timeout = std::chrono::milliseconds(300);
  Serve(limits);
  const SlowCase cases[] = {
      {"silent", "", 0},
      {"half a header", "GET /areyoubusy HTTP/1.1\r\nHost:", 408},
      {"half a body", "POST /testbind HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", 408},
      {"idle after an answer", "GET /areyoubusy HTTP/1.1\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RawConnection conn(port_);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(conn.Send(c.sent));
    std::string answer = conn.ReadAll(std::chrono::seconds(10));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "closed";
    EXPECT_EQ(testsupport::StatusOf(answer), c.status) << answer;
    if (c.status == 408) {
      EXPECT_NE(answer.find("{\"ERROR\":\"The request"), std::string::npos);
    }
  }
}

TEST_F(FrontTest, KeepAliveHeadAndPipelinedRequests) {
  testsupport::RawConnection c(port_);
  ASSERT_TRUE(c.Send("GET /testbind?text=one HTTP/1.1\r\n\r\n"
                     "HEAD /testbind?text=two HTTP/1.1\r\n\r\n"
                     "GET /testbind?text=three HTTP/1.1\r\nConnection: close\r\n\r\n"));
  std::string all = c.ReadAll(std::chrono::seconds(10));
  size_t one = all.find("one|11");
  size_t head = all.find("Content-Length: 6\r\n", one);
  size_t three = all.find("three|11");
  EXPECT_NE(one, std::string::npos) << all;
  EXPECT_NE(head, std::string::npos) << all;
  EXPECT_NE(three, std::string::npos) << all;
  EXPECT_EQ(all.find("two|11"), std::string::npos) << "a HEAD answer has no body";
  EXPECT_TRUE(one < head && head < three);
}

TEST_F(FrontTest, AHandlerThatThrowsIsAnswered500) {
  int port = ServeOnly("/throw", [](http::ResponseWriter& w, const http::Request&) {
    w.Write("partial");
    throw std::runtime_error("boom");
  });
  testsupport::HttpClient client("127.0.0.1", port);
  testsupport::LogCapture cap;
  for (int i = 0; i < 2; ++i) {
    auto res = client.Get("/throw");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, R"({"ERROR":"The request failed: boom"})");
  }
  EXPECT_TRUE(cap.Contains("ERROR [HTTP /throw request failed: boom]"));
}

}  // namespace
