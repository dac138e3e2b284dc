// The service as a process while an outside service it relies on is down:
// the MariaDB server of the QZT id table and the SMTP listener of the alert
// mail, each a test's own instance stopped and started again under the
// running service. During the outage the route answers a clear error at once
// and leaves nothing half-made; afterwards it works without a service restart.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/random.h"
#include "algoutils/urltext.h"
#include "kafkaproducer/kafkatest.h"
#include "mainemail/maildir.h"
#include "servicefixture.h"
#include "support/http.h"
#include "support/kafkatopics.h"
#include "support/ownbroker.h"
#include "support/services.h"
#include "zentodb/mysqlclient.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"
#include "zentodb/registeredtopic.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What an answer may take with the outside service down: it is refused at
// once, so anything near a time-out is a hang.
constexpr auto kPromptAnswer = 20s;

class OutsideOutageTest : public servicetest::ServiceTest {
 protected:
  // A GET of the service; the answer's status and body, and how long it took.
  struct Answer {
    int status = 0;
    std::string body;
    std::chrono::duration<double> took{};
  };
  Answer Get(const std::string& target) {
    testsupport::HttpClient http("127.0.0.1", port_);
    http.set_timeout(120s);
    const auto start = Clock::now();
    auto res = http.Get(target);
    Answer a;
    a.took = Clock::now() - start;
    if (res) {
      a.status = res->status;
      a.body = res->body;
    }
    return a;
  }
  std::string Token() const { return std::string("zentotoken=") + servicetest::kAdminToken; }
};

// ---- the QZT id table ----

// The QZT id table's rows of devices: uid -> ids (one each when whole).
std::map<std::string, std::vector<std::string>> DeviceRows(const testsupport::OwnService& db) {
  zentodb::ConnectionSettings c = zentodb::ParseHostPort("127.0.0.1:" + db.Env("ZENTO_TEST_MYSQL_PORT"));
  c.user = db.Env("ZENTO_TEST_MYSQL_USER");
  c.password = db.Env("ZENTO_TEST_MYSQL_PASSWORD");
  std::map<std::string, std::vector<std::string>> out;
  auto conn = zentodb::MysqlConnection::Connect(c);
  EXPECT_TRUE(conn.ok()) << conn.error().text;
  if (!conn.ok()) return out;
  auto rows = (*conn)->Query("SELECT DSN, QZTID FROM `zento_test`.`QZTID` WHERE QZTID > 0", {});
  EXPECT_TRUE(rows.ok()) << rows.error().text;
  if (!rows.ok()) return out;
  for (const auto& r : *rows) out[r[0]].push_back(r[1]);
  return out;
}

// The "Topic" of every message in the topic, which names the device's QZT id.
std::multiset<std::string> PublishedTopics(const std::string& broker, const std::string& topic) {
  std::multiset<std::string> out;
  for (const auto& m : testsupport::ReadTopic(broker, topic)) {
    auto doc = algoutils::ParseJson(m.value);
    EXPECT_TRUE(doc.ok() && doc->contains("Topic")) << "a half-made message: " << m.value;
    if (doc.ok() && doc->contains("Topic")) out.insert((*doc)["Topic"].get<std::string>());
  }
  return out;
}

TEST_F(OutsideOutageTest, QztIdTableOutOfReachAndBack) {
  std::string broker;
  ZENTO_NEED_SERVICE(broker, "ZENTO_TEST_KAFKA");
  testsupport::OwnMariadb db(ZENTO_SOURCE_DIR);
  ASSERT_TRUE(db.Start()) << db.error();
  ASSERT_TRUE(StartService(broker, "MYSQLHOSTNAME=" + db.address() + "\nMYSQLUSER=" +
                                       db.Env("ZENTO_TEST_MYSQL_USER") + "\nMYSQLPASS=" +
                                       db.Env("ZENTO_TEST_MYSQL_PASSWORD") + "\nMYSQLDB=zento_test\n"));
  const std::string source = kafkatest::UniqueTopic("qzt-src"), out = kafkatest::UniqueTopic("qzt-out");
  kafkatest::CreateTopic(broker, source, 1);
  kafkatest::CreateTopic(broker, out, 1);
  using servicetest::DeviceReading;
  const std::string call = "/preprocesscustomjson?" + Token() + "&topicname=" + source + "&preprocesstopic=" + out +
                           "&usemysql=1&preprocesslogic=avg&jsoncriteria=" +
                           algoutils::EscapeQueryComponent(servicetest::kDeviceCriteria);

  // Up: d1 gets the first id.
  servicetest::ProduceDirect(broker, source, {DeviceReading("d1", 5, 0), DeviceReading("d1", 7, 1)});
  Answer a = Get(call);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "");
  std::map<std::string, std::vector<std::string>> rows{{"d1", {"1"}}};
  EXPECT_EQ(DeviceRows(db), rows);
  std::multiset<std::string> published{"topicid1_temp_preprocessed_Avg"};

  // A server that is gone refuses at once; a frozen one holds the
  // connection open and is given up on at the connect time-out. Either way
  // the answer says which, the database is not "created", and nothing is
  // published; once back, the service carries on without a restart.
  struct Outage {
    const char* name;
    std::function<bool()> down;
    std::function<bool()> back;
    std::string says;
  };
  const std::vector<Outage> outages = {
      {"stopped", [&] { return db.Halt(); }, [&] { return db.Resume(); },
       "cannot be reached (refused or unreachable)"},
      {"frozen", [&] { db.Freeze(); return true; }, [&] { db.Thaw(); return true; },
       "does not answer (time-out: no answer within 10 seconds)"},
  };
  int offset = 2;
  for (const Outage& o : outages) {
    SCOPED_TRACE(o.name);
    const std::string device = "d" + std::to_string(rows.size() + 1);
    servicetest::ProduceDirect(broker, source, {DeviceReading(device, 1, offset), DeviceReading(device, 3, offset + 1)});
    offset += 2;
    ASSERT_TRUE(o.down()) << db.error();
    a = Get(call);
    std::printf("MariaDB %s: answered %d in %.1f s: %.300s\n", o.name, a.status, a.took.count(), a.body.c_str());
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body.rfind(R"({"ERROR":"ERROR:Cannot read the QZT id table: )", 0), 0u) << a.body;
    EXPECT_NE(a.body.find(o.says), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("database exists"), std::string::npos) << a.body;
    EXPECT_LE(a.took, kPromptAnswer);
    ASSERT_TRUE(o.back()) << db.error();
    EXPECT_EQ(PublishedTopics(broker, out), published) << "nothing published during the outage";
    EXPECT_EQ(DeviceRows(db), rows) << "nothing written during the outage";

    // Back, the service not restarted: the new device is numbered on, the
    // others keep their ids, each device has one row.
    a = Get(call);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, "");
    rows[device] = {std::to_string(rows.size() + 1)};
    EXPECT_EQ(DeviceRows(db), rows);
    // Each call preprocesses the window of every device so far.
    for (size_t id = 1; id <= rows.size(); ++id) {
      published.insert("topicid" + std::to_string(id) + "_temp_preprocessed_Avg");
    }
    EXPECT_EQ(PublishedTopics(broker, out), published);
  }
  EXPECT_TRUE(service_.Running());
}

// ---- the alert mail ----

// A stored date-time `days` days before now.
std::string DaysAgo(int days) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 24 * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A consumer of the topic in the registry of the working folder that last
// read ten days ago; answers its id.
std::string IdleConsumer(const std::string& email, const std::string& topic) {
  zentodb::ConsumerRegistration r;
  r.Brokerhost = "127.0.0.1";
  r.Brokerport = 9092;
  r.Created = DaysAgo(90);
  r.Companyname = "Acme";
  r.Contactname = "Bob";
  r.Contactemail = email;
  r.Location = "Paris";
  r.Description = "reader";
  r.Algotopic = topic;
  auto added = zentodb::Opendb("zento.db", email, 5, r.ToJson());
  EXPECT_TRUE(added.ok()) << (added.ok() ? "" : added.error().text);
  if (!added.ok()) return "";
  auto reply = algoutils::ParseJson(added->reply);
  const std::string id = reply.ok() && reply->contains("Consumerid") ? (*reply)["Consumerid"].get<std::string>() : "";
  zentodb::ReadUsage u;
  u.Consumerid = id;
  u.Created = DaysAgo(10);
  EXPECT_TRUE(zentodb::Opendb("zento.db", id, 10, u.ToJson()).ok());
  return id;
}

TEST_F(OutsideOutageTest, AlertMailWithTheMailServerDownAndBack) {
  std::string broker;
  ZENTO_NEED_SERVICE(broker, "ZENTO_TEST_KAFKA");
  testsupport::OwnService smtp(ZENTO_SOURCE_DIR, "smtp");
  ASSERT_TRUE(smtp.Start()) << smtp.error();
  const std::string maildir = smtp.Env("ZENTO_TEST_SMTP_MAILDIR");
  const std::string to = mailtest::UniqueAddress("outage");
  testsupport::WriteFile("consumeralerts.json",
                         R"({"Dashurl":"https://dash.example/","ConsumerAlerts":[{"Action":"Send email","Days":3,)"
                         R"("Email":")" + to + R"("}],"ProducerAlerts":[]})");
  ASSERT_TRUE(StartService(broker, "MAILSERVER=127.0.0.1\nMAILPORT=" + smtp.Env("ZENTO_TEST_SMTP_PORT") +
                                       "\nFROMADDR=zento@example.com\nSMTP_CAFILE=" +
                                       smtp.Env("ZENTO_TEST_SMTP_CA") + "\n"));
  const std::string topic = kafkatest::UniqueTopic("idle");
  ASSERT_FALSE(zentodbtest::RegisterTopic(topic).empty());
  const std::string idle = IdleConsumer("idle@x.test", topic);
  ASSERT_FALSE(idle.empty());
  const std::string check = "/consendemail?" + Token();

  // Down (connections refused): the answer names the failed mail at once.
  ASSERT_TRUE(smtp.Halt()) << smtp.error();
  Answer a = Get(check);
  std::printf("SMTP listener down: answered %d in %.1f s: %.300s\n", a.status, a.took.count(), a.body.c_str());
  EXPECT_LE(a.took, kPromptAnswer);
  auto error = algoutils::ParseJson(a.body);
  ASSERT_TRUE(error.ok() && error->contains("ERROR")) << a.body;
  EXPECT_NE(a.body.find("alert mail - "), std::string::npos) << a.body;
  EXPECT_NE(service_.Output().find("SendEmail Cannot connect to mailserver"), std::string::npos);

  // Back, the service not restarted: the same alert goes out once.
  ASSERT_TRUE(smtp.Resume()) << smtp.error();
  a = Get(check);
  EXPECT_EQ(a.body, "Success: Check your email.");
  const auto mails = mailtest::WaitForMail(maildir, to, 1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mailtest::ParseMail(mails[0].data).html.find("<td>" + idle + "</td>"), std::string::npos);
  EXPECT_TRUE(service_.Running());
}

}  // namespace
