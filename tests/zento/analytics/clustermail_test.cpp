// The alert e-mail: its body, the recipient checks, the shared throttle with
// an injected time, and delivery over the project's SMTP listener with the
// report attached.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "mainemail/maildir.h"
#include "support/logcapture.h"
#include "support/services.h"
#include "zento/analytics/clusterfixture.h"
#include "zento/analytics/clustermail.h"
#include "zento/analytics/clusterrun.h"

namespace {
using namespace zento::analytics;
using mainemail::AlertMailThrottle;
using Result = ClusterMailOutcome::Result;
namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

const system_clock::time_point kT0{seconds(1709294700)};

TEST(ClusterMailBodyTest, InsertedValuesAreEscapedAndBootstrapServersLeftOut) {
  ClusterMailFacts f{"<b>ACME</b> & Co", "CLUSTER 1 exceeds 0 with a size of 3; ", 300,
                     "a@x.com,\"><script>", "5.6.19", "host<1>", 9000, "linux",
                     "corr'topic", "out\"topic"};
  const std::string body = ClusterAlertBody(f);
  EXPECT_NE(body.find("for &lt;b&gt;ACME&lt;/b&gt; &amp; Co</b>."), std::string::npos);
  EXPECT_NE(body.find("Emails are being sent to a@x.com,&quot;&gt;&lt;script&gt;."), std::string::npos);
  EXPECT_NE(body.find("send emails every 300 seconds if condition met."), std::string::npos);
  EXPECT_NE(body.find("<b>Zento Host Address:</b> host&lt;1&gt;"), std::string::npos);
  EXPECT_NE(body.find("<b>Zento Port:</b> 9000"), std::string::npos);
  EXPECT_NE(body.find("<b>Kafka Topic Zento Consuming From:</b> corr&#39;topic"), std::string::npos);
  EXPECT_EQ(body.find("<script>"), std::string::npos);
  EXPECT_EQ(body.find("Bootstrap"), std::string::npos);
  EXPECT_EQ(body.rfind("</body></html>"), body.size() - 14);
}

TEST(ClusterMailBodyTest, RecipientLists) {
  struct Case {
    const char* list;
    std::vector<std::string> addresses;  // empty: refused
  } cases[] = {
      {"a@x.com", {"a@x.com"}},
      {" a@x.com , b@x.com,", {"a@x.com", "b@x.com"}},
      {"a@x.com\r\nBcc: evil@x.com", {}},
      {"a@x.com,\nb@x.com", {}},
      {"<a@x.com>", {}},
      {"a@x.com,<img src=x>", {}},
      {"", {}},
      {" , ", {}},
  };
  for (const auto& c : cases) {
    auto r = ClusterMailRecipients(c.list);
    if (c.addresses.empty()) {
      EXPECT_FALSE(r.ok()) << c.list;
    } else {
      ASSERT_TRUE(r.ok()) << c.list << ": " << r.error().text;
      EXPECT_EQ(*r, c.addresses);
    }
  }
}

TEST(AlertMailThrottleTest, AdvancesOnlyAfterADelivery) {
  AlertMailThrottle t;
  int calls = 0;
  auto ok = [&] { ++calls; return true; };
  auto fail = [&] { ++calls; return false; };
  EXPECT_EQ(t.Run(kT0, 300, fail), AlertMailThrottle::Outcome::kFailed);
  EXPECT_EQ(t.LastText(), "");  // the first alert may still go out at once
  EXPECT_EQ(t.Run(kT0, 300, ok), AlertMailThrottle::Outcome::kDelivered);
  EXPECT_EQ(t.Run(kT0 + seconds(100), 300, ok), AlertMailThrottle::Outcome::kThrottled);
  EXPECT_EQ(t.Run(kT0 + seconds(300), 300, ok), AlertMailThrottle::Outcome::kThrottled);
  EXPECT_EQ(t.Run(kT0 + seconds(301), 300, fail), AlertMailThrottle::Outcome::kFailed);
  EXPECT_EQ(t.Run(kT0 + seconds(302), 300, ok), AlertMailThrottle::Outcome::kDelivered);
  EXPECT_EQ(calls, 4);
  // Period 0: every later second passes, the same second does not.
  EXPECT_EQ(t.Run(kT0 + seconds(302), 0, ok), AlertMailThrottle::Outcome::kThrottled);
  EXPECT_EQ(t.Run(kT0 + seconds(303), 0, ok), AlertMailThrottle::Outcome::kDelivered);
}

class ClusterMailDeliveryTest : public clustertest::ClusterTest {
 protected:
  // An alert run of the fixture window whose mail goes to `to`.
  ClusterAlertMail AlertRun(const std::string& to, const std::string& run_id,
                            system_clock::time_point at, bool alert = true) {
    auto req = clustertest::FixtureRequest();
    req.sendalertemailsto = to;
    req.emailfrequencyinseconds = 300;
    if (!alert) {
      req.alertonclustersize = -1;
      req.alertonsubjectpercentage = 100;
    }
    auto ctx = clustertest::FixedContext();
    ctx.run_id = run_id;
    ctx.now = at;
    auto out = Streamclusterrun(clustertest::FixtureText("cluster/window.json"), req, ctx);
    EXPECT_TRUE(out.ok());
    return out->mail;
  }
  mainemail::MailServerSettings Server(const std::string& host, const std::string& port) {
    return {host, port, "zento@example.com", "false", "ACME", "", ""};
  }
  AlertMailThrottle throttle_;
  ClusterAlertMailbox mailbox_;
};

TEST_F(ClusterMailDeliveryTest, AlertMailCarriesTheReportAndIsThrottled) {
  ZENTO_REQUIRE_SERVICE(host, "ZENTO_TEST_SMTP_HOST");
  const std::string port = testsupport::ServiceAddress("ZENTO_TEST_SMTP_PORT");
  const std::string maildir = testsupport::ServiceAddress("ZENTO_TEST_SMTP_MAILDIR");
  const std::string a = mailtest::UniqueAddress("cluster-a"), b = mailtest::UniqueAddress("cluster-b");

  auto first = AlertRun(a + "," + b, "r1", kT0);
  auto sent = mailbox_.Deliver(first, Server(host, port), throttle_);
  ASSERT_EQ(sent.result, Result::kDelivered) << sent.error;
  ASSERT_EQ(sent.reports.size(), 1u);
  EXPECT_EQ(sent.reports[0].delivered, (std::vector<std::string>{a, b}));
  auto mails = mailtest::WaitForMail(maildir, a, 1);
  ASSERT_EQ(mails.size(), 1u);
  auto mail = mailtest::ParseMail(mails[0].data);
  EXPECT_EQ(mail.subject, kClusterMailSubject);
  EXPECT_NE(mail.html.find("CLUSTER 1 exceeds 0 with a size of 3;"), std::string::npos);
  EXPECT_EQ(mail.attachment_name, "details_9000_r1.pdf");
  EXPECT_EQ(mail.attachment.rfind("%PDF", 0), 0u);
  EXPECT_EQ(mailtest::WaitForMail(maildir, b, 1).size(), 1u);
  EXPECT_FALSE(fs::exists(first.attachment));  // removed once delivered

  // 100 seconds later: held back, the report waits.
  auto held = AlertRun(a, "r2", kT0 + seconds(100));
  EXPECT_EQ(mailbox_.Deliver(held, Server(host, port), throttle_).result, Result::kThrottled);
  EXPECT_TRUE(fs::exists(held.attachment));
  EXPECT_EQ(mailbox_.Waiting(), std::vector<std::string>{held.attachment});

  // 400 seconds after the mail, a run without an alert sends the waiting report.
  auto later = AlertRun(a, "r3", kT0 + seconds(400), false);
  EXPECT_FALSE(later.alert_fired);
  auto carried = mailbox_.Deliver(later, Server(host, port), throttle_);
  ASSERT_EQ(carried.result, Result::kDelivered) << carried.error;
  ASSERT_EQ(carried.reports.size(), 1u);
  EXPECT_EQ(carried.reports[0].attachment, held.attachment);
  mails = mailtest::WaitForMail(maildir, a, 2);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mailtest::ParseMail(mails[1].data).attachment_name, "details_9000_r2.pdf");
  EXPECT_FALSE(fs::exists(held.attachment));
  EXPECT_TRUE(mailbox_.Waiting().empty());

  // Nothing waiting and no alert: nothing to send.
  EXPECT_EQ(mailbox_.Deliver(AlertRun(a, "r4", kT0 + seconds(900), false), Server(host, port),
                             throttle_).result,
            Result::kNothingToSend);
  EXPECT_EQ(mailtest::MailFor(maildir, a).size(), 2u);
}

// An alert of a run that names no recipient asks for no mail: nothing is
// sent or logged as an error, and the report stays under the fixed name.
TEST_F(ClusterMailDeliveryTest, NoRecipientsIsNoFailure) {
  for (const char* to : {"", " , "}) {
    SCOPED_TRACE(std::string("recipients \"") + to + "\"");
    fs::remove("details_9000.pdf");
    testsupport::LogCapture cap;
    auto alert = AlertRun(to, "n1", kT0);
    EXPECT_TRUE(alert.alert_fired);
    EXPECT_EQ(alert.attachment, "");
    auto outcome = mailbox_.Deliver(alert, Server("127.0.0.1", "1"), throttle_);
    EXPECT_EQ(outcome.result, Result::kNothingToSend) << outcome.error;
    EXPECT_EQ(cap.Count("ERROR ["), 0u);
    EXPECT_EQ(clustertest::PdfPages("details_9000.pdf"), 5);
    EXPECT_FALSE(fs::exists("details_9000_n1.pdf"));
    EXPECT_EQ(throttle_.LastText(), "");
    EXPECT_TRUE(mailbox_.Waiting().empty());
  }
}

TEST_F(ClusterMailDeliveryTest, FailuresSendNothingAndKeepTheThrottle) {
  ZENTO_REQUIRE_SERVICE(host, "ZENTO_TEST_SMTP_HOST");
  const std::string port = testsupport::ServiceAddress("ZENTO_TEST_SMTP_PORT");
  const std::string maildir = testsupport::ServiceAddress("ZENTO_TEST_SMTP_MAILDIR");
  const std::string a = mailtest::UniqueAddress("cluster-fail");

  // Header injection in the list: no one is mailed, not even the good
  // address, and the report does not wait for anyone.
  auto injected = AlertRun(a + ",x@x.com\r\nBcc: evil@example.com", "f1", kT0);
  testsupport::LogCapture cap;
  auto refused = mailbox_.Deliver(injected, Server(host, port), throttle_);
  EXPECT_EQ(refused.result, Result::kRefused);
  EXPECT_TRUE(cap.Contains("refused recipient list"));
  EXPECT_TRUE(mailbox_.Waiting().empty());

  // The report could not be written: the mail fails for want of it, and
  // nothing is left to wait.
  auto missing = AlertRun(a, "f2", kT0);
  fs::remove(missing.attachment);
  EXPECT_EQ(mailbox_.Deliver(missing, Server(host, port), throttle_).result, Result::kFailed);
  EXPECT_EQ(throttle_.LastText(), "");
  EXPECT_TRUE(mailbox_.Waiting().empty());

  // Nothing listens (port 1): the delivery fails and the throttle stays
  // free. The failure is this run's: reported with its recipients, the
  // report dropped, and nothing of it carried into later runs.
  auto down = AlertRun(a, "f3", kT0);
  {
    testsupport::LogCapture failed;
    EXPECT_EQ(mailbox_.Deliver(down, Server("127.0.0.1", "1"), throttle_).result, Result::kFailed);
    EXPECT_TRUE(failed.Contains("performclustering Cannot send the alert e-mail: " + a + ": "));
  }
  EXPECT_EQ(throttle_.LastText(), "");
  EXPECT_TRUE(mailbox_.Waiting().empty());
  EXPECT_FALSE(fs::exists(down.attachment));

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(mailtest::MailFor(maildir, a).empty());
  EXPECT_TRUE(mailtest::MailFor(maildir, "evil@example.com").empty());

  // A later run without recipients (with the mail server down or up) has
  // nothing to do with that failure: it neither mails nor names its report.
  for (const std::string& mail_port : {std::string("1"), port}) {
    SCOPED_TRACE(mail_port);
    testsupport::LogCapture later;
    auto quiet = mailbox_.Deliver(AlertRun("", "f4", kT0 + seconds(1), false), Server(host, mail_port), throttle_);
    EXPECT_EQ(quiet.result, Result::kNothingToSend) << quiet.error;
    EXPECT_FALSE(later.Contains(a)) << testing::PrintToString(later.Lines());
  }

  // Once the listener answers, the next alert is delivered, and the
  // throttle moves.
  auto recovered = mailbox_.Deliver(AlertRun(a, "f5", kT0 + seconds(1)), Server(host, port), throttle_);
  EXPECT_EQ(recovered.result, Result::kDelivered) << recovered.error;
  EXPECT_EQ(throttle_.LastText(), "2024-03-01 12:05:01");
  auto mails = mailtest::WaitForMail(maildir, a, 1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mailtest::ParseMail(mails[0].data).attachment_name, "details_9000_f5.pdf");
  EXPECT_TRUE(mailbox_.Waiting().empty());
}

// Reports held back by the throttle keep their own recipients: a later run
// for someone else mails each held report to the people it was made for,
// and nothing of theirs to its own recipients; none is dropped, also of
// several runs in one second.
TEST_F(ClusterMailDeliveryTest, HeldReportsGoToTheirOwnRecipients) {
  ZENTO_REQUIRE_SERVICE(host, "ZENTO_TEST_SMTP_HOST");
  const std::string port = testsupport::ServiceAddress("ZENTO_TEST_SMTP_PORT");
  const std::string maildir = testsupport::ServiceAddress("ZENTO_TEST_SMTP_MAILDIR");
  const std::string a = mailtest::UniqueAddress("own-a"), b = mailtest::UniqueAddress("own-b");
  const std::string c = mailtest::UniqueAddress("own-c"), d = mailtest::UniqueAddress("own-d");

  ASSERT_EQ(mailbox_.Deliver(AlertRun(a, "a1", kT0), Server(host, port), throttle_).result, Result::kDelivered);
  const auto held_b = AlertRun(b, "b1", kT0 + seconds(100));
  const auto held_c = AlertRun(c, "c1", kT0 + seconds(100));
  EXPECT_EQ(mailbox_.Deliver(held_b, Server(host, port), throttle_).result, Result::kThrottled);
  EXPECT_EQ(mailbox_.Deliver(held_c, Server(host, port), throttle_).result, Result::kThrottled);
  EXPECT_EQ(mailbox_.Waiting(), (std::vector<std::string>{held_b.attachment, held_c.attachment}));

  auto passed = mailbox_.Deliver(AlertRun(d, "d1", kT0 + seconds(400), false), Server(host, port), throttle_);
  ASSERT_EQ(passed.result, Result::kDelivered) << passed.error;
  ASSERT_EQ(passed.reports.size(), 2u);
  EXPECT_EQ(passed.reports[0].delivered, std::vector<std::string>{b});
  EXPECT_EQ(passed.reports[1].delivered, std::vector<std::string>{c});
  for (const auto& [to, name] : {std::pair{b, "details_9000_b1.pdf"}, std::pair{c, "details_9000_c1.pdf"}}) {
    auto mails = mailtest::WaitForMail(maildir, to, 1);
    ASSERT_EQ(mails.size(), 1u) << to;
    const auto mail = mailtest::ParseMail(mails[0].data);
    EXPECT_EQ(mail.attachment_name, name);
    EXPECT_NE(mail.html.find("Emails are being sent to " + to + "."), std::string::npos) << to;
  }
  EXPECT_TRUE(mailtest::MailFor(maildir, d).empty());
  EXPECT_FALSE(fs::exists(held_b.attachment));
  EXPECT_FALSE(fs::exists(held_c.attachment));
  EXPECT_TRUE(mailbox_.Waiting().empty());
}

}  // namespace
