// Tickets against a stand-in ServiceNow instance: an HTTPS server that sets a
// session cookie on the login post and records every post.
#include "mainemail/servicenow.h"

#include <gtest/gtest.h>

#include "algoutils/json.h"
#include "mainemail/mailsettings.h"
#include "mainemail/servicenowstandin.h"
#include "support/logcapture.h"
#include "support/workdir.h"

namespace {
using namespace mainemail;
using testsupport::LogCapture;

using servicenowtest::ServiceNowStandIn;

// Split at the commas and counted from 0, the row has the producer id at 1, the topic at 2, the
// company at 5 and the contact at 7. The markup, quotes, ampersand and apostrophe must reach the
// ticket unchanged.
const std::string kRow =
    "2025-03-04 10:00:00,ProducerId-p1,<b>orders</b>,broker1,9092,\"ACME\" & Sons,ops@acme.com,"
    "O'Neil,Silent topic,Berlin";

class ServiceNowTest : public testsupport::WorkdirTest {
 public:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempWorkdir();
    ASSERT_TRUE(servicenowtest::MakeCertificate(dir_->path())) << "openssl could not make the test certificate";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Cert() { return (dir_->path() / "cert.pem").string(); }

  void SetUp() override {
    WorkdirTest::SetUp();
    Reset();
  }
  // A fresh stand-in and the default settings.
  void Reset() {
    server_.reset();
    server_ = std::make_unique<ServiceNowStandIn>(dir_->path());
    // The ampersand, equals sign, space and quotes would break a form body if they were not
    // percent-encoded; the login test compares the decoded password with this text.
    SetServiceCredentials("svc-user", "p&ss=word \"x\"");
    // Undoes the 300 ms limit that the "hanging" case sets.
    SetTicketTimeouts(std::chrono::seconds(10), std::chrono::seconds(60));
    Configure(R"({"short_description":"Topic","urgency":"Priority","company":"Companyname",)"
              R"("contact":"Contactname","assigned_to":"Assignedto"})",
              "application/x-www-form-urlencoded");
  }
  // The credentials live outside the fixture, so they are cleared here to keep them from the next
  // test.
  void TearDown() override {
    server_.reset();
    SetServiceCredentials("", "");
    WorkdirTest::TearDown();
  }
  // Writes all four settings at each call, so a test that changes one gets the defaults of none of
  // the others from Reset. The JSON map stands in single quotes because it is full of double
  // quotes.
  void Configure(const std::string& fields, const std::string& content_type,
                 const std::string& ca_file = Cert()) {
    testsupport::WriteFile("zento.env", "SERVICE_FORM_FIELDS='" + fields + "'\nSERVICE_ASSIGNEE=team <kafka>\n" +
                                            "SERVICE_CONTENTTYPE=" + content_type + "\n" +
                                            "SERVICE_CAFILE=" + ca_file + "\n");
  }

  // Owned by the suite: made in SetUpTestSuite, deleted in TearDownTestSuite, null outside that
  // span.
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
  // Three values come from the row by the column names in the map. The assignee is
  // SERVICE_ASSIGNEE from zento.env, and "Low" is no field of the row, so Servicenowpost supplies
  // it for Priority.
  std::multimap<std::string, std::string> expected{
      {"assigned_to", "team <kafka>"}, {"company", "\"ACME\" & Sons"}, {"contact", "O'Neil"},
      {"short_description", "<b>orders</b>"}, {"urgency", "Low"}};
  EXPECT_EQ(ticket.params, expected);
  // The params are a multimap, sorted whatever order was sent, so the order is checked on the raw
  // body; "assigned_to=" is 12 characters.
  EXPECT_EQ(ticket.body.substr(0, 12), "assigned_to=") << "keys in sorted order";
}

TEST_F(ServiceNowTest, JsonContentTypeSendsAJsonBody) {
  // An empty content type selects JSON, as the posted header below shows.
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
  // The posts are login, ticket, login, ticket, so index 2 is the second login.
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[2].cookie, "") << "a second ticket starts without the first one's session";
  EXPECT_EQ(posts[3].cookie, "JSESSIONID=s3ss10n");
}

TEST_F(ServiceNowTest, FailuresAreResultsAndLogged) {
  // The count of posts shows how far a ticket got: 0 when the settings or the connection fail
  // before any post, 1 when the login was posted but failed, 2 when the form was posted too. In
  // the short-row case "t" is one field, but Producerid is at position 1 and needs two.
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
      {"an answer past its bound", [](ServiceNowTest& t) { t.server_->Answer(200, 201, std::string(2 << 20, 'x')); },
       "", "Cannot post form", "ERROR [servicenowpost Cannot post form - the answer is longer than 1048576 bytes]", 2},
      {"hanging", [](ServiceNowTest& t) {
         t.server_->Delay(std::chrono::seconds(3));
         SetTicketTimeouts(std::chrono::seconds(10), std::chrono::milliseconds(300));
       }, "", "Cannot authenticate login", "ERROR [servicenowpost Cannot authenticate login - Timeout", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before arrange, which changes the defaults that Reset puts back.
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

// The password and the ticket go to the configured address alone: a redirect
// is never followed, wherever it points.
TEST_F(ServiceNowTest, RedirectsAreNotFollowed) {
  // Uses the same certificate as the configured CA file, so a client that followed the redirect
  // would connect and leave a post here.
  ServiceNowStandIn elsewhere(dir_->path());
  struct Case {
    std::string name;
    int login_status;
    int post_status;
    bool ok;
  } cases[] = {
      {"login answered by a redirect to the start page", 302, 201, true},
      {"login answered by a redirect that keeps the method", 307, 201, true},
      {"ticket answered by a redirect", 200, 307, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Both calls set the login status, to the same value; Answer leaves the location alone, so the
    // Location header stays in the login answer.
    server_->RedirectLogin(c.login_status, elsewhere.Url());
    server_->Answer(c.login_status, c.post_status, "{}");
    auto result = Servicenowpost(server_->Url(), kRow, "producer", "");
    EXPECT_EQ(result.ok(), c.ok);
    auto posts = server_->Posts();
    // A redirect status on the login still counts as logged in, and the ticket follows with the
    // cookie from that answer. On the ticket itself it is a failure, but the post has been made,
    // so the count is 2 in all three cases.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].cookie, "JSESSIONID=s3ss10n") << "the session cookie of the redirect answer";
    EXPECT_TRUE(elsewhere.Posts().empty());
  }
}

}  // namespace
