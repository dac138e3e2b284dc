// Tickets against a stand-in ServiceNow instance: an HTTPS server that sets a
// session cookie on the login post and records every post.
#include "mainemail/servicenow.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "algoutils/json.h"
#include "mainemail/mailsettings.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace {
using namespace mainemail;
using testsupport::LogCapture;

struct RecordedPost {
  std::string content_type;
  std::string cookie;
  std::string body;
  std::multimap<std::string, std::string> params;
};

class ServiceNowStandIn {
 public:
  ServiceNowStandIn(const std::string& cert, const std::string& key) : server_(cert.c_str(), key.c_str()) {
    server_.Post("/ticket", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      posts_.push_back({req.get_header_value("Content-Type"), req.get_header_value("Cookie"),
                        req.body, req.params});
      if (req.has_param("username")) {
        res.status = login_status_;
        res.set_header("Set-Cookie", "JSESSIONID=s3ss10n; Path=/; Secure; HttpOnly");
        res.set_content("welcome", "text/html");
      } else {
        res.status = post_status_;
        res.set_content(post_answer_, "application/json");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~ServiceNowStandIn() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/ticket"; }
  std::vector<RecordedPost> Posts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
  }
  void Answer(int login_status, int post_status, std::string post_answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    login_status_ = login_status;
    post_status_ = post_status;
    post_answer_ = std::move(post_answer);
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<RecordedPost> posts_;
  int login_status_ = 200;
  int post_status_ = 201;
  std::string post_answer_ = R"({"result":"INC0010001"})";
};

const std::string kRow =
    "2025-03-04 10:00:00,ProducerId-p1,<b>orders</b>,broker1,9092,\"ACME\" & Sons,ops@acme.com,"
    "O'Neil,Silent topic,Berlin";

class ServiceNowTest : public testsupport::WorkdirTest {
 public:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempWorkdir();
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " + Key() + " -out " + Cert() +
        " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make the test certificate";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Cert() { return (dir_->path() / "cert.pem").string(); }
  static std::string Key() { return (dir_->path() / "key.pem").string(); }

  void SetUp() override {
    WorkdirTest::SetUp();
    Reset();
  }
  // A fresh stand-in and the default settings.
  void Reset() {
    server_.reset();
    server_ = std::make_unique<ServiceNowStandIn>(Cert(), Key());
    SetServiceCredentials("svc-user", "p&ss=word \"x\"");
    Configure(R"({"short_description":"Topic","urgency":"Priority","company":"Companyname",)"
              R"("contact":"Contactname","assigned_to":"Assignedto"})",
              "application/x-www-form-urlencoded");
  }
  void TearDown() override {
    server_.reset();
    SetServiceCredentials("", "");
    WorkdirTest::TearDown();
  }
  void Configure(const std::string& fields, const std::string& content_type,
                 const std::string& ca_file = Cert()) {
    testsupport::WriteFile("zento.env", "SERVICE_FORM_FIELDS='" + fields + "'\nSERVICE_ASSIGNEE=team <kafka>\n" +
                                            "SERVICE_CONTENTTYPE=" + content_type + "\n" +
                                            "SERVICE_CAFILE=" + ca_file + "\n");
  }

  static testsupport::TempWorkdir* dir_;
  std::unique_ptr<ServiceNowStandIn> server_;
};
testsupport::TempWorkdir* ServiceNowTest::dir_ = nullptr;

TEST_F(ServiceNowTest, LogsInThenPostsTheMappedFormWithTheSessionCookie) {
  LogCapture cap;
  auto result = Servicenowpost(server_->Url(), kRow, "producer", "https://dash");
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(*result, R"({"result":"INC0010001"})");
  EXPECT_TRUE(cap.Contains("INFO [servicenowpost Success posting form server response - {\"result\":\"INC0010001\"}]"));

  auto posts = server_->Posts();
  ASSERT_EQ(posts.size(), 2u);
  const auto& login = posts[0];
  EXPECT_EQ(login.content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(login.cookie, "");
  EXPECT_EQ(login.params.find("username")->second, "svc-user");
  EXPECT_EQ(login.params.find("password")->second, "p&ss=word \"x\"");
  EXPECT_EQ(login.params.size(), 2u);

  const auto& ticket = posts[1];
  EXPECT_EQ(ticket.cookie, "JSESSIONID=s3ss10n");
  EXPECT_EQ(ticket.content_type, "application/x-www-form-urlencoded");
  std::multimap<std::string, std::string> expected{
      {"assigned_to", "team <kafka>"}, {"company", "\"ACME\" & Sons"}, {"contact", "O'Neil"},
      {"short_description", "<b>orders</b>"}, {"urgency", "Low"}};
  EXPECT_EQ(ticket.params, expected);
  EXPECT_EQ(ticket.body.substr(0, 12), "assigned_to=") << "keys in sorted order";
}

TEST_F(ServiceNowTest, JsonContentTypeSendsAJsonBody) {
  Configure(R"({"short_description":"Topic","urgency":"Priority"})", "");
  auto result = Servicenowpost(server_->Url(), kRow, "producer", "");
  ASSERT_TRUE(result.ok()) << result.error().text;
  auto posts = server_->Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].content_type, "application/json");
  EXPECT_EQ(posts[1].cookie, "JSESSIONID=s3ss10n");
  EXPECT_EQ(posts[1].body, R"({"short_description":"<b>orders</b>","urgency":"Low"})");
}

TEST_F(ServiceNowTest, EachTicketLogsInWithItsOwnCookieStore) {
  ASSERT_TRUE(Servicenowpost(server_->Url(), kRow, "producer", "").ok());
  ASSERT_TRUE(Servicenowpost(server_->Url(), kRow, "producer", "").ok());
  auto posts = server_->Posts();
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[2].cookie, "") << "a second ticket starts without the first one's session";
  EXPECT_EQ(posts[3].cookie, "JSESSIONID=s3ss10n");
}

TEST_F(ServiceNowTest, FailuresAreResultsAndLogged) {
  struct Case {
    std::string name;
    std::function<void(ServiceNowTest&)> arrange;
    std::string url;  // empty: the stand-in's
    std::string error;
    std::string line;
    size_t posts;
    std::string row = kRow;
  } cases[] = {
      {"refused login", [](ServiceNowTest& t) { t.server_->Answer(401, 201, "{}"); }, "",
       "Cannot authenticate login", "ERROR [servicenowpost Cannot authenticate login - HTTP status 401]", 1},
      {"ticket refused", [](ServiceNowTest& t) { t.server_->Answer(200, 500, "boom"); }, "",
       "Cannot post form - HTTP status 500", "ERROR [servicenowpost Cannot post form - HTTP status 500 boom]", 2},
      {"malformed map", [](ServiceNowTest& t) { t.Configure("{\"a\":", "application/json"); }, "",
       "SERVICE_FORM_FIELDS is not valid JSON", "ERROR [servicenowpost - SERVICE_FORM_FIELDS is not valid JSON", 0},
      {"row shorter than the map", [](ServiceNowTest& t) { t.Configure(R"({"id":"Producerid"})", "application/json"); }, "",
       "needs Producerid at position 1", "ERROR [servicenowpost - alert row has 1 fields", 0, "t"},
      {"unsupported content type", [](ServiceNowTest& t) { t.Configure("{}", "text/xml"); }, "",
       "SERVICE_CONTENTTYPE \"text/xml\" is not supported", "ERROR [servicenowpost - SERVICE_CONTENTTYPE", 0},
      {"no credentials", [](ServiceNowTest&) { SetServiceCredentials("", ""); }, "",
       "Cannot authenticate login", "SERVICE_USERNAME and SERVICE_PASSWORD are not set", 0},
      {"untrusted certificate", [](ServiceNowTest& t) { t.Configure("{}", "application/json", ""); },
       "", "Cannot authenticate login", "ERROR [servicenowpost Cannot authenticate login - ", 0},
      {"password never goes over plain http", [](ServiceNowTest&) {}, "http://127.0.0.1:1/ticket",
       "must be an https URL", "ERROR [servicenowpost - the ServiceNow URL must be an https URL]", 0},
      {"unreachable", [](ServiceNowTest&) {}, "https://127.0.0.1:1/ticket",
       "Cannot authenticate login", "ERROR [servicenowpost Cannot authenticate login - Couldn't connect", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.arrange(*this);
    LogCapture cap;
    auto result = Servicenowpost(c.url.empty() ? server_->Url() : c.url, c.row, "producer", "");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().text.find(c.error), std::string::npos) << result.error().text;
    EXPECT_TRUE(cap.Contains(c.line)) << (cap.Lines().empty() ? "" : cap.Lines().back());
    EXPECT_EQ(server_->Posts().size(), c.posts);
  }
}

}  // namespace
