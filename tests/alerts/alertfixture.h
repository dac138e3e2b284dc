#pragma once
// A registry with real consumer and topic records whose last reads and writes
// lie a chosen number of days back, at a fixed service clock, and the mail
// and ticket services the checks act through: the test SMTP listener and a
// ServiceNow stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "alerts/checkrun.h"
#include "algoutils/clock.h"
#include "mainemail/mailsettings.h"
#include "mainemail/maildir.h"
#include "mainemail/servicenow.h"
#include "mainemail/servicenowstandin.h"
#include "support/services.h"
#include "zentodb/registry_fixture.h"

namespace alertstest {

// 2025-03-20 12:00:00 UTC.
inline std::chrono::system_clock::time_point Now() {
  std::tm tm{};
  tm.tm_year = 125;
  tm.tm_mon = 2;
  tm.tm_mday = 20;
  tm.tm_hour = 12;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// A stored date-time whose day count at Now() is `days`.
inline std::string DaysAgo(int days) {
  const std::time_t t = std::chrono::system_clock::to_time_t(Now() - std::chrono::hours(24 * (days + 1)));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT10:15:00Z", &tm);
  return text;
}

// One rule of a rule list.
inline std::string Rule(const std::string& action, const std::string& days, const std::string& email,
                        const std::string& extra = "") {
  return R"({"Action":")" + action + R"(","Days":)" + days + R"(,"Email":")" + email + "\"" + extra + "}";
}

struct Contact {
  std::string company = "Acme";
  std::string name = "Bob";
  std::string description = "reader";
  std::string location = "Paris";
};

class AlertTest : public zentodbtest::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    saved_clock_ = algoutils::SystemClock();
    algoutils::SystemClock().now = [] { return Now(); };
  }
  void TearDown() override {
    algoutils::SystemClock() = saved_clock_;
    mainemail::SetSmtpCredentials("", "");
    mainemail::SetServiceCredentials("", "");
    RegistryTest::TearDown();
  }

  // A topic created `created_days` ago, last written `written_days` ago (-1:
  // never), with `kilobytes` written; answers its producer id.
  std::string Topic(const std::string& topic, int created_days, int written_days = -1,
                    int64_t kilobytes = 0) {
    zentodb::TopicRegistration r = TopicRequest(topic);
    r.Created = DaysAgo(created_days);
    const std::string producerid = Call(topic, 51, r.ToJson());
    if (written_days >= 0 || kilobytes > 0) {
      zentodb::WriteUsage u;
      u.Byteswritten = kilobytes * 1000;
      u.Created = written_days >= 0 ? DaysAgo(written_days) : "";
      Call("TopicId-" + topic, 12, u.ToJson());
    }
    return producerid;
  }

  // A consumer of the topic created `created_days` ago, last reading
  // `read_days` ago (-1: never), with `kilobytes` read; answers its id.
  std::string Consumer(const std::string& email, const std::string& topic, int created_days,
                       int read_days = -1, int64_t kilobytes = 0, const Contact& contact = {}) {
    zentodb::ConsumerRegistration r = ConsumerRequest(email, topic);
    r.Created = DaysAgo(created_days);
    r.Companyname = contact.company;
    r.Contactname = contact.name;
    r.Description = contact.description;
    r.Location = contact.location;
    const std::string reply = Call(email, 5, r.ToJson());
    auto j = nlohmann::json::parse(reply, nullptr, false);
    const std::string id = j.is_object() ? j.value("Consumerid", "") : "";
    EXPECT_FALSE(id.empty()) << reply;
    if (read_days >= 0 || kilobytes > 0) {
      zentodb::ReadUsage u;
      u.Consumerid = id;
      u.Created = read_days >= 0 ? DaysAgo(read_days) : "";
      u.Bytesread = kilobytes * 1000;
      Call(id, 10, u.ToJson());
    }
    return id;
  }

  // A consumer reads again today.
  void ReadsAgain(const std::string& consumerid) {
    zentodb::ReadUsage u;
    u.Consumerid = consumerid;
    u.Created = DaysAgo(0);
    Call(consumerid, 10, u.ToJson());
  }

  void Rules(const std::string& consumer_rules, const std::string& producer_rules = "[]") {
    const std::string doc = R"({"Dashurl":"https://dash.example/?a=1&b=<2>","ConsumerAlerts":)" +
                            consumer_rules + R"(,"ProducerAlerts":)" + producer_rules + "}";
    testsupport::WriteFile("consumeralerts.json", doc);
    testsupport::WriteFile("produceralerts.json", doc);
  }

  // The base name of the snapshot files of the party's rule at `position`
  // (from 1) in its rule file.
  static std::string SnapshotOf(alerts::Party party, alerts::CheckKind kind, size_t position) {
    auto file = alerts::ReadRuleFile(party);
    if (!file.ok() || !file->has_value()) return "";
    for (const auto& rule : (*file)->rules) {
      if (rule.position == position) return alerts::RuleSnapshotName(party, kind, rule);
    }
    return "";
  }

  // The files of the working folder whose names begin with `prefix`, sorted.
  static std::vector<std::string> FilesStartingWith(const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  algoutils::Clock saved_clock_;
};

// The SMTP listener's plain port as the mail server.
class MailAlertTest : public AlertTest {
 protected:
  void SetUp() override {
    AlertTest::SetUp();
    host_ = testsupport::ServiceAddress("ZENTO_TEST_SMTP_HOST");
    maildir_ = testsupport::ServiceAddress("ZENTO_TEST_SMTP_MAILDIR");
    MailTo(testsupport::ServiceAddress("ZENTO_TEST_SMTP_PORT"));
  }
  // zento.env naming the mail server on the port (and the ticket settings).
  void MailTo(const std::string& port, const std::string& extra = "") {
    testsupport::WriteFile("zento.env", "MAILSERVER=" + host_ + "\nMAILPORT=" + port +
                                            "\nFROMADDR=zento@example.com\nSMTP_CAFILE=" +
                                            testsupport::ServiceAddress("ZENTO_TEST_SMTP_CA") + "\n" + extra);
  }
  std::vector<mailtest::ParsedMail> Mails(const std::string& to, size_t count) {
    std::vector<mailtest::ParsedMail> parsed;
    for (const auto& m : mailtest::WaitForMail(maildir_, to, count)) parsed.push_back(mailtest::ParseMail(m.data));
    return parsed;
  }
  size_t MailCount(const std::string& to) { return mailtest::MailFor(maildir_, to).size(); }

  std::string host_;
  std::string maildir_;
};

#define REQUIRE_SMTP()                                              \
  ZENTO_REQUIRE_SERVICE(smtp_host_for_test_, "ZENTO_TEST_SMTP_HOST"); \
  (void)smtp_host_for_test_

}  // namespace alertstest
