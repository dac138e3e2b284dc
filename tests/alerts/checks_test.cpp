// The consumer checks end to end: rules in their file, real registry records,
// mail through the test SMTP listener and tickets at a ServiceNow stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "alerts/consumeralerts.h"
#include "alertfixture.h"
#include "support/logcapture.h"

namespace {

using alerts::CheckResult;
using alertstest::DaysAgo;
using alertstest::Rule;
using mailtest::UniqueAddress;
using testsupport::LogCapture;

// Runs the consumer checks against real registry records and reads back the mail they cause. A
// test writes rules, creates a topic and then consumers with a chosen idle time, calls a check
// with 0 for an on-demand run or 1 for a scheduled one, and compares mails, registry fields and
// snapshot files. Idle and Listed work as a pair through ids_, so that expectations can use short
// names instead of the ids the registry hands out. Rules must be written before the check runs,
// since the checks take them from the rule file.
class ConsumerCheckTest : public alertstest::MailAlertTest {
 protected:
  using Batches = std::multiset<std::set<std::string>>;

  // A consumer of "orders" idle for `days` days, known to Listed by `name`.
  void Idle(const std::string& name, int days) { ids_[name] = Consumer(name + "@x.io", "orders", 90, days); }

  // Every mail to `to` (waiting for `count`) as the names of the consumers it lists.
  Batches Listed(const std::string& to, size_t count) {
    // A multiset of sets makes the comparison independent of the order in which mails lie in the
    // mail folder, yet still counts two mails with the same rows as two.
    Batches batches;
    for (const auto& mail : Mails(to, count)) {
      std::set<std::string> names;
      for (const auto& [name, id] : ids_) {
        // The id is matched together with its cell tags, so an id that is merely part of a longer
        // cell text does not count.
        if (mail.html.find("<td>" + id + "</td>") != std::string::npos) names.insert(name);
      }
      // Inserted even when no known consumer was found: an unexpected mail then shows up as an
      // empty set and fails the comparison instead of vanishing.
      batches.insert(names);
    }
    return batches;
  }

  // Runs the send-email check as the polling loop does, `cycles` times in a row. The ASSERT leaves
  // just this helper when a run fails; the calling test goes on and fails by its own expectations
  // as well.
  void Scheduled(int cycles) {
    for (int i = 0; i < cycles; ++i) {
      CheckResult run = alerts::CheckconsumeralertsSendemail(1);
      ASSERT_TRUE(run.failures.empty()) << run.answer;
    }
  }

  // Short name to registry id, filled by Idle. Consumers made directly with Consumer() are not in
  // it, so Listed does not see them.
  std::map<std::string, std::string> ids_;
};

TEST_F(ConsumerCheckTest, WithoutARuleFileThereIsNothingToDo) {
  // The capture has to exist before the checks run, because the log lines are part of what is
  // tested.
  LogCapture cap;
  EXPECT_EQ(alerts::CheckconsumeralertsSendemail(0).answer, "Success: No alerts found.");
  EXPECT_TRUE(alerts::CheckconsumeralertsEgress(1).failures.empty());
  EXPECT_TRUE(cap.Contains("INFO [CheckconsumeralertsSendemail No alerts found]"));
  EXPECT_TRUE(cap.Contains("INFO [CheckconsumeralertsEgress No alerts found]"));
  // A run without rules must not leave a snapshot behind either.
  EXPECT_FALSE(std::filesystem::exists("consumersendemail.txt"));
}

TEST_F(ConsumerCheckTest, ARuleFileThatIsNoJsonObjectIsAnError) {
  // An empty array is valid JSON, so this reaches the test for an object and not a syntax error.
  testsupport::WriteFile("consumeralerts.json", "[]");
  LogCapture cap;
  CheckResult mail = alerts::CheckconsumeralertsSendemail(0);
  CheckResult egress = alerts::CheckconsumeralertsEgress(0);
  EXPECT_TRUE(cap.Contains("ERROR [Checkconsumeralerts Cannot parse json]"));
  EXPECT_TRUE(cap.Contains("ERROR [CheckconsumeralertsEgress Cannot parse json]"));
  // rfind with position 0 compares at the start alone, so this asks whether the answer begins with
  // the error text.
  EXPECT_EQ(mail.answer.rfind("{\"ERROR\":\"CheckconsumeralertsSendemail: ", 0), 0u) << mail.answer;
  EXPECT_NE(egress.answer.find("consumeralerts.json is not a JSON object"), std::string::npos);
}

TEST_F(ConsumerCheckTest, IdleConsumersAreMailedOnceAndNewOnesLater) {
  REQUIRE_SMTP();
  const std::string to = UniqueAddress("idle");
  // All three rules share one address, so the count of mails tells how many were taken. Just the
  // third is spelled exactly "Send email"; the first differs in case and the second ends in a
  // blank.
  Rules("[" + Rule("send email", "3", to) + "," + Rule("Send email ", "3", to) + "," + Rule("Send email", "3", to) + "]");
  Topic("orders", 60, 1);
  // Idle for 4 days against a limit of 3, so it is reported, while the next consumer at exactly 3
  // days is not: the limit must be exceeded. The company name carries markup characters to show
  // that cells are escaped.
  const std::string idle = Consumer("idle@x.io", "orders", 50, 4, 0, {"<b>Acme</b> & Co", "O'Neil", "r", "Oslo"});
  Consumer("fresh@x.io", "orders", 50, 3);

  CheckResult demand = alerts::CheckconsumeralertsSendemail(0);
  EXPECT_EQ(demand.answer, "Success: Check your email.");
  auto mails = Mails(to, 1);
  ASSERT_EQ(mails.size(), 1u) << "the rules whose Action differs in case or by a blank are taken by no check";
  EXPECT_EQ(mails[0].subject, "ZiRQ INFO: 1 CONSUMER ALERTS FOUND");
  const std::string& html = mails[0].html;
  EXPECT_NE(html.find("The Following 1 Consumers Have Not Consumed Topics for More Than 3 Days"), std::string::npos);
  EXPECT_NE(html.find("<td>" + idle + "</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>&lt;b&gt;Acme&lt;/b&gt; &amp; Co</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td>4</td></tr>"), std::string::npos) << "the day count in the last column";
  EXPECT_NE(html.find("ZENTO DASHBOARD URL: https://dash.example/?a=1&amp;b=&lt;2&gt;&amp;origin=email"),
            std::string::npos);

  // The on-demand run made the baseline: the polling loop reports nothing new.
  EXPECT_EQ(alerts::CheckconsumeralertsSendemail(1).failures.size(), 0u);
  // Created after the baseline was made and idle for 9 days, so it is the one row the next
  // scheduled run has to report.
  const std::string later = Consumer("later@x.io", "orders", 50, 9);
  ASSERT_TRUE(alerts::CheckconsumeralertsSendemail(1).failures.empty());
  mails = Mails(to, 2);
  ASSERT_EQ(mails.size(), 2u);
  // The order of the two mails is not relied on; the second one is recognised by the id of the
  // later consumer.
  const auto& second = mails[0].html.find(later) != std::string::npos ? mails[0] : mails[1];
  EXPECT_EQ(second.subject, "ZiRQ INFO: 1 CONSUMER ALERTS FOUND");
  EXPECT_EQ(second.html.find(idle), std::string::npos) << "reported before";
}

TEST_F(ConsumerCheckTest, EachRuleReportsItsOwnRowsOnce) {
  REQUIRE_SMTP();
  const std::string five = UniqueAddress("five"), thirty = UniqueAddress("thirty");
  const std::string other = UniqueAddress("other");
  // The two limits overlap: 10 idle days exceed 5 but not 30, while 40 exceed both. The rules must
  // therefore keep separate records of what they have reported.
  const std::string rule5 = Rule("Send email", "5", five), rule30 = Rule("Send email", "30", thirty);
  Rules("[" + rule5 + "," + rule30 + "]");
  Topic("orders", 120, 1);
  Idle("ten", 10);
  Idle("forty", 40);
  // Three cycles but one mail per rule: the first cycle reports the rows and the other two find
  // nothing new.
  Scheduled(3);
  EXPECT_EQ(Listed(five, 1), (Batches{{"forty", "ten"}}));
  EXPECT_EQ(Listed(thirty, 1), (Batches{{"forty"}}));

  // New idle consumers are reported once by each rule that covers them; a
  // rule added in front of the others resets neither of them.
  Idle("fifty", 50);
  // Six days exceed the limit of 5 alone, so this name may appear in the first rule's mail but not
  // in the other's.
  Idle("six", 6);
  // The list now starts with a rule of 100 days, and the two old rules have changed places behind
  // it. Were snapshots tied to the position in the list, the old rows would be mailed again here.
  Rules("[" + Rule("Send email", "100", other) + "," + rule30 + "," + rule5 + "]");
  Scheduled(2);
  EXPECT_EQ(Listed(five, 2), (Batches{{"forty", "ten"}, {"fifty", "six"}}));
  EXPECT_EQ(Listed(thirty, 2), (Batches{{"forty"}, {"fifty"}}));
  // The longest idle time is 50 days, so the rule of 100 days has no row and sends nothing.
  EXPECT_EQ(MailCount(other), 0u);

  // On demand every rule reports every current row, which becomes its
  // baseline: the next scheduled run reports none of them again.
  Idle("seven", 7);
  EXPECT_EQ(alerts::CheckconsumeralertsSendemail(0).answer, "Success: Check your email.");
  Scheduled(1);
  // The third batch holds all five names idle for more than 5 days, including four that were
  // mailed before: an on-demand run does not subtract what is already known.
  EXPECT_EQ(Listed(five, 3),
            (Batches{{"forty", "ten"}, {"fifty", "six"}, {"fifty", "forty", "seven", "six", "ten"}}));
  EXPECT_EQ(Listed(thirty, 3), (Batches{{"forty"}, {"fifty"}, {"fifty", "forty"}}));

  // A removed rule takes its snapshot files with it.
  EXPECT_EQ(FilesStartingWith("consumersendemail-").size(), 6u) << "a .txt and a .tmp per rule";
  Rules("[" + rule5 + "]");
  // Rules() merely rewrites the rule files; the snapshots of the dropped rules are expected to be
  // gone after the next run.
  Scheduled(1);
  // The remaining rule now stands at position 1, which is where SnapshotOf has to look it up.
  const std::string kept = SnapshotOf(alerts::Party::kConsumer, alerts::CheckKind::kSendEmail, 1);
  EXPECT_EQ(FilesStartingWith("consumersendemail-"), (std::vector<std::string>{kept + ".tmp", kept + ".txt"}));
  EXPECT_EQ(testsupport::FileMode(kept + ".txt"), 0644u);
  // Still three mails: the rule kept its baseline although it moved from third to first place.
  EXPECT_EQ(MailCount(five), 3u);
}

// The limit is 7 days, so the consumer idle for 8 is switched off and the one at exactly 7 stays
// active. The mail has to name the id that was deactivated, and its subject states that the action
// was already performed.
TEST_F(ConsumerCheckTest, AutoDisableDeactivatesThenMailsTheList) {
  REQUIRE_SMTP();
  const std::string to = UniqueAddress("disable");
  Rules("[" + Rule("Auto disable", "7", to) + "]");
  Topic("orders", 60, 1);
  const std::string idle = Consumer("idle@x.io", "orders", 50, 8);
  const std::string active = Consumer("active@x.io", "orders", 50, 7);

  EXPECT_EQ(alerts::CheckconsumeralertsAutodisable(0).answer, "Success: Check your email.");
  EXPECT_EQ(Field(idle, "Isactive"), "0");
  EXPECT_EQ(Field(active, "Isactive"), "1");
  auto mails = Mails(to, 1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "ZiRQ ACTION PERFORMED: 1 CONSUMER ALERTS FOUND AND AUTO-DISABLED");
  EXPECT_NE(mails[0].html.find("Batch Activation:<br>" + idle + "<p>"), std::string::npos) << mails[0].html;
}

TEST_F(ConsumerCheckTest, RulesTheChecksCannotTakeAreAnsweredAsErrorsAndActOnNothing) {
  REQUIRE_SMTP();
  const std::string to = UniqueAddress("refused");
  // The first rule has a text that is no number as Days. The second has a valid Days of 1, which
  // the consumer's 8 idle days exceed, so its e-mail address is all that keeps it from acting. The
  // doubled backslashes leave a JSON escape in the file, which becomes a real line break when
  // parsed.
  Rules("[" + Rule("Auto disable", "\"abc\"", to) + "," + Rule("Auto disable", "1", "ops@x.io\\r\\nBcc: a@b.c") + "]");
  Topic("orders", 60, 1);
  const std::string idle = Consumer("idle@x.io", "orders", 50, 8);
  LogCapture cap;
  CheckResult result = alerts::CheckconsumeralertsAutodisable(0);
  ASSERT_EQ(result.failures.size(), 2u);
  // The answer is itself JSON, so the quotes around abc are expected in escaped form.
  EXPECT_NE(result.answer.find("ConsumerAlerts rule 1 (Auto disable): Days \\\"abc\\\" is not a whole number"),
            std::string::npos)
      << result.answer;
  EXPECT_NE(result.answer.find("rule 2 (Auto disable): Email holds a line break"), std::string::npos);
  EXPECT_TRUE(cap.Contains("ERROR [CheckconsumeralertsAutodisable ConsumerAlerts rule 1 (Auto disable): Days"));
  EXPECT_EQ(Field(idle, "Isactive"), "1") << "nobody deactivated by a rule that was not read";
  EXPECT_EQ(MailCount(to), 0u);
  // A refused rule must leave no snapshot, or rows it never handled could later pass as already
  // reported.
  EXPECT_TRUE(FilesStartingWith("consumerautodisable").empty());
}

TEST_F(ConsumerCheckTest, AFailedMailLeavesTheOtherRulesToRunAndIsReportedAgainLater) {
  REQUIRE_SMTP();
  const std::string first = UniqueAddress("first"), second = UniqueAddress("second");
  // Two rules with the same limit and different addresses, so that a failure in the first can be
  // seen not to stop the second.
  Rules("[" + Rule("Send email", "3", first) + "," + Rule("Send email", "3", second) + "]");
  Topic("orders", 120, 1);
  Idle("idle", 4);
  testsupport::WriteFile("zento.env", "");  // no mail server
  LogCapture cap;
  CheckResult down = alerts::CheckconsumeralertsSendemail(1);
  // One failure per rule, each with its rule number in the answer; the two connection errors in
  // the log show that both mails were attempted.
  ASSERT_EQ(down.failures.size(), 2u) << down.answer;
  EXPECT_EQ(cap.Count("ERROR [SendEmail Cannot connect to mailserver - MAILSERVER"), 2u);
  EXPECT_NE(down.answer.find("rule 1 (Send email): alert mail - "), std::string::npos) << down.answer;
  EXPECT_NE(down.answer.find("rule 2 (Send email): alert mail - "), std::string::npos) << down.answer;

  // Back up: the rows that were never mailed are reported now, once.
  MailTo(testsupport::ServiceAddress("ZENTO_TEST_SMTP_PORT"));
  // Two cycles, one mail per address: the first delivers the row that failed before, the second
  // must not repeat it.
  Scheduled(2);
  EXPECT_EQ(Listed(first, 1), (Batches{{"idle"}}));
  EXPECT_EQ(Listed(second, 1), (Batches{{"idle"}}));
}

TEST_F(ConsumerCheckTest, EgressMailsTheTopicsOrTheAllClear) {
  REQUIRE_SMTP();
  const std::string to = UniqueAddress("egress");
  // MB is given as text here and as a number further down, so both forms are covered.
  Rules("[" + Rule("Egress", "2", to, R"(,"MB":"2")") + "]");
  Topic("orders", 60, 1);
  // 2500 kilobytes are stored as 2,500,000 bytes and shown as 2.50 MB. That is over the limit of 2
  // used first and under the limit of 3 used afterwards.
  Consumer("heavy@x.io", "orders", 50, 1, 2500);

  EXPECT_EQ(alerts::CheckconsumeralertsEgress(0).answer, "Success: Check your email.");
  auto mails = Mails(to, 1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "ZiRQ INFO: 1 CONSUMER EGRESS ALERTS FOUND");
  EXPECT_NE(mails[0].html.find("Topics Have Exceed Egress of 2 MB: "), std::string::npos);
  EXPECT_NE(mails[0].html.find("<td>2.50</td>"), std::string::npos);

  // Nothing over the limit: on demand the all-clear always goes out.
  Rules("[" + Rule("Egress", "2", to, R"(,"MB":3)") + "]");
  LogCapture cap;
  EXPECT_EQ(alerts::CheckconsumeralertsEgress(0).answer, "Success: Check your email.");
  EXPECT_TRUE(cap.Contains("INFO [oktosend consumer]"));
  mails = Mails(to, 2);
  ASSERT_EQ(mails.size(), 2u);
  // Both mails went to the same address, so the all-clear is picked out by its subject and not by
  // its place.
  const auto& clear = mails[0].subject == "ZiRQ INFO: NO CONSUMER EGRESS ALERTS FOUND" ? mails[0] : mails[1];
  EXPECT_EQ(clear.subject, "ZiRQ INFO: NO CONSUMER EGRESS ALERTS FOUND");
  EXPECT_NE(clear.html.find("No consumer has exceeded 3 MB: "), std::string::npos);

}

TEST_F(ConsumerCheckTest, AScheduledAllClearGoesOutWhenTheLastConsumerOverTheLimitLeaves) {
  REQUIRE_SMTP();
  const std::string to = UniqueAddress("clear");
  const std::string clear = "ZiRQ INFO: NO CONSUMER EGRESS ALERTS FOUND";
  Rules("[" + Rule("Egress", "2", to, R"(,"MB":3)") + "]");
  Topic("orders", 60, 1);
  // 1000 kilobytes make 1 MB, under the limit of 3. This consumer stays under it throughout, so
  // the alerts below come from the other two alone.
  Consumer("light@x.io", "orders", 50, 1, 1000);
  auto scheduled = [](int cycles) {
    for (int i = 0; i < cycles; ++i) ASSERT_TRUE(alerts::CheckconsumeralertsEgress(1).failures.empty());
  };
  // Collects subjects in a multiset: the order of arrival does not matter, but a second all-clear
  // counts as a second entry.
  auto subjects = [&](size_t count) {
    std::multiset<std::string> seen;
    for (const auto& mail : Mails(to, count)) seen.insert(mail.subject);
    return seen;
  };
  // The first run makes the rule's baseline and no ".tmp": all-clear. The
  // next one has just written ".tmp": none.
  scheduled(2);
  EXPECT_EQ(subjects(1), (std::multiset<std::string>{clear}));

  // 3.5 MB and 4 MB are both over the limit of 3, so one mail reports two rows; the second cycle
  // adds none.
  const std::string a = Consumer("a@x.io", "orders", 50, 1, 3500);
  const std::string b = Consumer("b@x.io", "orders", 50, 1, 4000);
  scheduled(2);
  EXPECT_EQ(subjects(2), (std::multiset<std::string>{clear, "ZiRQ INFO: 2 CONSUMER EGRESS ALERTS FOUND"}));

  // One leaves while the other is still over the limit: no all-clear.
  Call(a, 33);
  // The other consumer still has 4 MB, so the count of mails has to stay at two.
  scheduled(1);
  EXPECT_EQ(MailCount(to), 2u);
  // The last one leaves: all-clear, once.
  Call(b, 33);
  scheduled(2);
  EXPECT_EQ(subjects(3),
            (std::multiset<std::string>{clear, clear, "ZiRQ INFO: 2 CONSUMER EGRESS ALERTS FOUND"}));

  // The guard itself: a ".tmp" older than the rule's Days lets a scheduled run send.
  const std::string tmp = SnapshotOf(alerts::Party::kConsumer, alerts::CheckKind::kVolume, 1) + ".tmp";
  ASSERT_TRUE(std::filesystem::exists(tmp));
  // The age is far above one limit tried below and far below the other: 400 days exceed 2 but not
  // 500.
  std::filesystem::last_write_time(tmp,
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  // File times come from the real clock while the fixture's clock stands at a fixed date. The
  // service clock is moved to real time so that the file's age is measured on one time scale;
  // TearDown puts the saved clock back.
  algoutils::SystemClock().now = [] { return std::chrono::system_clock::now(); };
  EXPECT_TRUE(alerts::oktosend(1, 2, tmp));
  EXPECT_FALSE(alerts::oktosend(1, 500, tmp));
  // An on-demand run may send whatever the age of the file, and in the next line a scheduled one
  // may because the file does not exist.
  EXPECT_TRUE(alerts::oktosend(0, 500, tmp));
  EXPECT_TRUE(alerts::oktosend(1, 500, "missing.tmp"));
}

// The stand-in's certificate, made once.
class TicketCheckTest : public alertstest::AlertTest {
 protected:
  // Runs once before the first test of the suite. The folder has to outlive each server, because
  // the servers and SERVICE_CAFILE use the files in it.
  static void SetUpTestSuite() {
    certs_ = new testsupport::TempWorkdir();
    ASSERT_TRUE(servicenowtest::MakeCertificate(certs_->path()));
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  void SetUp() override {
    AlertTest::SetUp();
    server_ = std::make_unique<servicenowtest::ServiceNowStandIn>(certs_->path());
    mainemail::SetServiceCredentials("svc", "pw");
    testsupport::WriteFile("zento.env", R"(SERVICE_FORM_FIELDS='{"who":"Consumerid","topic":"Topic","p":"Priority"}')"
                                        "\nSERVICE_CONTENTTYPE=application/x-www-form-urlencoded\nSERVICE_CAFILE=" +
                                            (certs_->path() / "cert.pem").string() + "\n");
    Rules(R"([{"Action":"Servicenow Post","Days":3,"Url":")" + server_->Url() + "\"}]");
  }
  void TearDown() override {
    server_.reset();
    // The timeouts are process-wide and one test shortens them, so they are set back here for the
    // tests that follow.
    mainemail::SetTicketTimeouts(std::chrono::seconds(10), std::chrono::seconds(60));
    AlertTest::TearDown();
  }
  static testsupport::TempWorkdir* certs_;
  std::unique_ptr<servicenowtest::ServiceNowStandIn> server_;
};
testsupport::TempWorkdir* TicketCheckTest::certs_ = nullptr;

TEST_F(TicketCheckTest, EachIdleConsumerGetsATicket) {
  Topic("orders", 60, 1);
  const std::string a = Consumer("a@x.io", "orders", 50, 5);
  const std::string b = Consumer("b@x.io", "orders", 50, 6);
  EXPECT_EQ(alerts::CheckconsumeralertsServicenow(0).answer, "Success: Check ServiceNow for tickets.");
  auto tickets = server_->Tickets();
  ASSERT_EQ(tickets.size(), 2u);
  // The first ticket is expected to belong to the smaller id, whichever of the two consumers
  // received it; hence std::min.
  std::multimap<std::string, std::string> first{{"p", "Low"}, {"topic", "orders"}, {"who", std::min(a, b)}};
  EXPECT_EQ(tickets[0], first);
}

TEST_F(TicketCheckTest, RefusedOrUnansweredTicketsArePostedAgainByTheNextRun) {
  Topic("orders", 60, 1);
  Consumer("a@x.io", "orders", 50, 5);
  Consumer("b@x.io", "orders", 50, 6);
  server_->Answer(200, 500, "down");
  CheckResult refused = alerts::CheckconsumeralertsServicenow(1);
  // One failure per consumer, so a refused ticket does not keep the next one from being tried.
  EXPECT_EQ(refused.failures.size(), 2u);
  EXPECT_NE(refused.answer.find("Cannot post form - HTTP status 500"), std::string::npos) << refused.answer;

  server_->Answer(200, 201, "{}");
  ASSERT_TRUE(alerts::CheckconsumeralertsServicenow(1).failures.empty());
  EXPECT_EQ(server_->Tickets().size(), 4u) << "both tried again";
  ASSERT_TRUE(alerts::CheckconsumeralertsServicenow(1).failures.empty());
  EXPECT_EQ(server_->Tickets().size(), 4u) << "and not again once posted";

  const std::string c = Consumer("c@x.io", "orders", 50, 7);
  server_->Delay(std::chrono::seconds(2));
  mainemail::SetTicketTimeouts(std::chrono::seconds(10), std::chrono::milliseconds(200));
  CheckResult hanging = alerts::CheckconsumeralertsServicenow(1);
  // A single failure, for the new consumer: the other two already have their tickets and are not
  // tried again.
  ASSERT_EQ(hanging.failures.size(), 1u);
  EXPECT_NE(hanging.failures[0].text.find("ticket for " + c), std::string::npos);
}

TEST_F(TicketCheckTest, AScheduledRunLeavesOutACheckThatIsStillRunning) {
  Topic("orders", 60, 1);
  Consumer("a@x.io", "orders", 50, 5);
  server_->Delay(std::chrono::seconds(2));
  CheckResult demand;
  // From here to the join no ASSERT may return early, because destroying a thread that can still
  // be joined ends the process. The thread writes `demand`, which may therefore be read only after
  // the join.
  std::thread running([&] { demand = alerts::CheckconsumeralertsServicenow(0); });
  // The login has arrived: the on-demand run is inside the check.
  for (int i = 0; i < 500 && server_->Posts().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  server_->Delay(std::chrono::milliseconds(0));
  LogCapture cap;
  CheckResult skipped = alerts::CheckconsumeralertsServicenow(1);
  running.join();
  EXPECT_TRUE(cap.Contains("INFO [CheckconsumeralertsServicenow is still running; this cycle leaves it out]"));
  EXPECT_TRUE(skipped.failures.empty());
  EXPECT_EQ(demand.answer, "Success: Check ServiceNow for tickets.");
  // The single ticket comes from the on-demand run; the skipped one posted nothing.
  EXPECT_EQ(server_->Tickets().size(), 1u);
}

}  // namespace
