// The HTTP front over a real socket: routes, token kinds, answers and headers.
#include <httplib.h>
#include <gtest/gtest.h>

#include <condition_variable>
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
#include "support/logcapture.h"
#include "support/workdir.h"

namespace {
using namespace zento;
using testsupport::WriteFile;

constexpr const char* kAdmin = "admin-token-0123456789";
constexpr const char* kUser = "user-token-0123456789";

class FrontTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    WorkdirTest::SetUp();
    WriteFile("admin.tok", kAdmin);
    WriteFile("user.tok", kUser);
    BUSY.store(0);
    // Batch routes end their loop at the first wait, as when the service stops.
    SetBatchPause([](std::chrono::milliseconds) { return false; });
    RegisterRoutes(server_, store_);
    // A route of this test's own to exercise the binding steps.
    server_.Route("/testbind", [](http::ResponseWriter& w, const http::Request& r) {
      Endpoint ep("testbind", r, w);
      if (!ep.Start()) return;
      std::string text;
      int64_t number = 11;
      if (!ep.Bound(ep.Binder().Text("text", text).Int("number", number))) return;
      ep.Answer(text + "|" + std::to_string(number));
    });
    // A route that holds its answer until the test releases it.
    server_.Route("/hold", [this](http::ResponseWriter& w, const http::Request&) {
      std::unique_lock<std::mutex> lock(hold_mutex_);
      ++holding_;
      hold_cv_.notify_all();
      hold_cv_.wait(lock, [this] { return released_; });
      w.Write("held");
    });
    auto port = server_.Bind(http::ServerOptions{"127.0.0.1", 0});
    ASSERT_TRUE(port.ok()) << port.error().text;
    port_ = *port;
    thread_ = std::thread([this] { (void)server_.Run(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_url_encode(false);  // send targets exactly as written
    // Wait until the server accepts.
    for (int i = 0; i < 200 && !client_->Get("/areyoubusy"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void TearDown() override {
    SetBatchPause(nullptr);
    server_.Stop();
    if (thread_.joinable()) thread_.join();
    WorkdirTest::TearDown();
  }

  httplib::Result Get(const std::string& path) { return client_->Get(path.c_str()); }

  CounterStore store_;
  http::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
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
      {"/writestreamtobrokers", Token::kEither, true, ""},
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
    auto user = Get(base + kUser);
    auto admin = Get(base + kAdmin);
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
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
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
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "GET,HEAD,OPTIONS,POST,PUT");
  }
}

TEST_F(FrontTest, EveryMethodReachesTheHandler) {
  std::string path = std::string("/listtopics?zentotoken=") + kUser;
  std::string want =
      R"({"ERROR":"Only ZENTO administrators can deactivate a Kafka topic.  Contact your QUILD-ZENTO administrator to get a valid token."})";
  auto post = client_->Post(path.c_str());
  auto put = client_->Put(path.c_str());
  auto del = client_->Delete(path.c_str());
  auto opts = client_->Options(path.c_str());
  auto patch = client_->Patch(path.c_str());
  for (auto* res : {&post, &put, &del, &opts, &patch}) {
    ASSERT_TRUE(*res);
    EXPECT_EQ((*res)->body, want);
  }
}

TEST_F(FrontTest, AnswersAreLabelledPlainText) {
  auto res = Get("/testbind?text=50%25%20done");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "50% done|11");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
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
  std::vector<std::thread> holders;
  for (int i = 0; i < 20; ++i) {
    holders.emplace_back([this] {
      httplib::Client c("127.0.0.1", port_);
      c.set_read_timeout(30, 0);
      auto res = c.Get("/hold");
      EXPECT_TRUE(res && res->body == "held");
    });
  }
  {
    std::unique_lock<std::mutex> lock(hold_mutex_);
    hold_cv_.wait(lock, [this] { return holding_ == 20; });
  }
  client_->set_read_timeout(5, 0);
  auto res = Get("/areyoubusy");
  EXPECT_TRUE(res);
  {
    std::lock_guard<std::mutex> lock(hold_mutex_);
    released_ = true;
  }
  hold_cv_.notify_all();
  for (auto& t : holders) t.join();
}

}  // namespace
