// The alert routes over a real socket: the stored form of "/zentoalerts", its
// refusals, and the eight check routes' token rules and answers.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/workdir.h"
#include "zento/endpoint.h"
#include "zento/routeserver.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// SetUp writes these two texts to admin.tok and user.tok. They have to differ, because the tests
// expect a different refusal for a user's token than for an unknown one.
constexpr const char* kAdmin = "admin-token-alerts-0123456789";
constexpr const char* kUser = "user-token-alerts-0123456789";

// Keys are route names without the leading slash, while the requests below use it. A new check
// route needs an entry here and one in kCheckRoutes, or the loop over the check routes never
// reaches it.
const zentotest::HandlerMap kHandlers = {
    {"zentoalerts", &zento::CounterStore::zentoalerts},   {"consendemail", &zento::CounterStore::consendemail},
    {"conautodisable", &zento::CounterStore::conautodisable}, {"conservicenow", &zento::CounterStore::conservicenow},
    {"conegress", &zento::CounterStore::conegress},       {"prosendemail", &zento::CounterStore::prosendemail},
    {"proautodisable", &zento::CounterStore::proautodisable}, {"proservicenow", &zento::CounterStore::proservicenow},
    {"proingress", &zento::CounterStore::proingress},
};
const char* const kCheckRoutes[] = {"/consendemail", "/conautodisable", "/conservicenow", "/conegress",
                                    "/prosendemail", "/proautodisable", "/proservicenow", "/proingress"};

// Gives each test its own server over a fresh working folder, so a rules file stored by one test
// is not there for the next.
class AlertRoutesTest : public testsupport::WorkdirTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the token files are written by relative name and must
    // land in the test's own folder. They are in place before the server is built.
    WorkdirTest::SetUp();
    WriteFile("admin.tok", kAdmin);
    WriteFile("user.tok", kUser);
    server_ = std::make_unique<zentotest::RouteServer>(kHandlers, "/consendemail");
    client_ = &server_->client();
    // BUSY is a global that outlives a test, and the tests compare it with exact values, so each
    // starts from 0.
    zento::BUSY.store(0);
  }
  void TearDown() override {
    // client_ points into the server object and must not be used after this. The server goes
    // before the base class cleans up the folder.
    server_.reset();
    WorkdirTest::TearDown();
  }
  // A request without any HTTP answer becomes the text "<no answer>", so a lost connection shows
  // up as a failed comparison and not as a null dereference.
  std::string Post(const std::string& body, const std::string& query = "") {
    auto res = client_->Post("/zentoalerts" + query, body, "application/json");
    return res ? res->body : "<no answer>";
  }
  std::string Get(const std::string& target) {
    auto res = client_->Get(target);
    return res ? res->body : "<no answer>";
  }
  // The token is pasted in unescaped, so it must not hold quotes or backslashes. The "&" in
  // Dashurl and the unsorted keys are there for the stored form to change.
  static std::string Rules(const std::string& token) {
    return R"({"ProducerAlerts":[{"Action":"Ingress","Days":1,"MB":"5","Email":"ops@x.io"}],"Token":")" + token +
           R"(","Dashurl":"https://dash/?a&b","ConsumerAlerts":[]})";
  }

  std::unique_ptr<zentotest::RouteServer> server_;
  testsupport::HttpClient* client_ = nullptr;
};

const std::string kStored =
    R"({"ConsumerAlerts":[],"Dashurl":"https://dash/?a\u0026b",)"
    R"("ProducerAlerts":[{"Action":"Ingress","Days":1,"Email":"ops@x.io","MB":"5"}]})";

TEST_F(AlertRoutesTest, AnAdministratorsPostIsStoredWithoutItsToken) {
  // Only the body's token counts, not the query's.
  EXPECT_EQ(Post(Rules(kAdmin), std::string("?zentotoken=") + kUser), "Alerts added");
  // Both files hold the whole document, not just the half their name suggests.
  EXPECT_EQ(ReadFile("consumeralerts.json"), kStored);
  EXPECT_EQ(ReadFile("produceralerts.json"), kStored);
  // One accepted post raises BUSY from the 0 set in SetUp to 1.
  EXPECT_EQ(zento::BUSY.load(), 1);
}

TEST_F(AlertRoutesTest, RefusedPostsWriteNothing) {
  const std::string wrong(zento::kWrongTokenAnswer);
  const std::string users = zento::AdminOnlyAnswer("add alerts");
  // The second case puts a valid administrator token in the query and an empty one in the body,
  // and is still refused. The array case holds a valid token too, but its document is no object,
  // so it gets the file error. In the last case the token passes and the rule itself is refused;
  // rules are counted from 1 in the answer.
  struct Case {
    std::string body;
    std::string query;
    std::string answer;
  } cases[] = {
      {Rules(kUser), "", users},
      {Rules(""), std::string("?zentotoken=") + kAdmin, wrong},
      {R"({"ConsumerAlerts":[]})", "", wrong},
      {"[" + Rules(kAdmin) + "]", "", "Alerts not added file error"},
      {"not json", "", "Alerts not added file error"},
      {R"({"Token":")" + std::string(kAdmin) + R"(","ConsumerAlerts":[{"Action":"Egress","Days":1,"MB":"lots"}]})", "",
       "Alerts not added - ConsumerAlerts rule 1 (Egress): MB \"lots\" is not a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Post(c.body, c.query), c.answer);
    // The cases share one folder, so a file written by one of them would also fail the cases after
    // it.
    EXPECT_FALSE(std::filesystem::exists("consumeralerts.json"));
    EXPECT_FALSE(std::filesystem::exists("produceralerts.json"));
  }
}

// "%7B%7D" is "{}" in URL encoding. Only an administrator learns that a POST is needed; a user's
// token gets the usual role refusal.
TEST_F(AlertRoutesTest, AGetStoresNothingAndSaysSo) {
  EXPECT_EQ(Get(std::string("/zentoalerts?alertsjson=") + "%7B%7D&zentotoken=" + kAdmin),
            "Alerts not added - a GET stores nothing: POST the alert rules document");
  EXPECT_EQ(Get(std::string("/zentoalerts?zentotoken=") + kUser), zento::AdminOnlyAnswer("add alerts"));
  EXPECT_FALSE(std::filesystem::exists("consumeralerts.json"));
}

TEST_F(AlertRoutesTest, AFileThatCannotBeReplacedIsAnError) {
  // A folder with the file's name makes the write fail without relying on file permissions, which
  // would not stop a test run as root.
  std::filesystem::create_directory("produceralerts.json");
  const std::string answer = Post(Rules(kAdmin));
  // rfind with position 0 tests for a prefix. The reason after it is left out of the comparison
  // and only printed on failure.
  EXPECT_EQ(answer.rfind("Alerts not added - write produceralerts.json: ", 0), 0u) << answer;
}

TEST_F(AlertRoutesTest, CheckRoutesRunTheirCheckForAdministratorsOnly) {
  const std::string wrong(zento::kWrongTokenAnswer);
  const std::string users = zento::AdminOnlyAnswer("check alerts");
  // No rules have been posted yet, so an administrator gets "No alerts found." from every check,
  // while an empty token and a user's token are turned away with different texts.
  for (const char* route : kCheckRoutes) {
    SCOPED_TRACE(route);
    EXPECT_EQ(Get(std::string(route) + "?zentotoken="), wrong);
    EXPECT_EQ(Get(std::string(route) + "?zentotoken=" + kUser), users);
    EXPECT_EQ(Get(std::string(route) + "?zentotoken=" + kAdmin), "Success: No alerts found.");
  }
  // None of the 24 requests above (eight routes, three tokens each) may change BUSY; only the post
  // below is expected to succeed in storing rules.
  EXPECT_EQ(zento::BUSY.load(), 0);

  // With rules the route answers what its check did.
  ASSERT_EQ(Post(Rules(kAdmin)), "Alerts added");
  // ConsumerAlerts is empty and the only producer rule has the action Ingress, yet this route and
  // the next answer with their own success text and no longer with "No alerts found."
  EXPECT_EQ(Get(std::string("/consendemail?zentotoken=") + kAdmin), "Success: Check your email.");
  EXPECT_EQ(Get(std::string("/proservicenow?zentotoken=") + kAdmin), "Success: Check ServiceNow for tickets.");
  // The ingress rule finds no topic over its limit; the all-clear mail has no
  // mail server to go to.
  const std::string ingress = Get(std::string("/proingress?zentotoken=") + kAdmin);
  // Only the beginning of the error is matched; the mail failure's own reason follows the last
  // dash.
  EXPECT_NE(ingress.find("{\"ERROR\":\"CheckproduceralertsIngress: not every alert was acted on - ProducerAlerts "
                         "rule 1 (Ingress): all-clear mail - "),
            std::string::npos)
      << ingress;
}

}  // namespace
