// The producer checks end to end against real topic and consumer records and
// the test SMTP listener.
#include "alertsproducer/produceralerts.h"

#include <gtest/gtest.h>

#include "alerts/alertfixture.h"
#include "support/logcapture.h"

namespace {

using alerts::CheckResult;
using alertstest::Rule;
using mailtest::UniqueAddress;
using testsupport::LogCapture;

class ProducerCheckTest : public alertstest::MailAlertTest {};

TEST_F(ProducerCheckTest, ATopicIsSwitchedOffOnlyOnceAllItsConsumersAreIdle) {
  REQUIRE_SMTP();
  const std::string to = UniqueAddress("topics");
  Rules("[]", "[" + Rule("Auto disable", "30", to) + "]");
  Topic("orders", 90, 40);
  // The topic is idle for 40 days, but this consumer read 10 days ago, within the rule's 30, and
  // so keeps it on.
  const std::string reader = Consumer("reader@x.io", "orders", 60, 10);

  // The answer is the same success text when no topic qualifies, so the record and the mailbox are
  // checked to tell that nothing was done.
  EXPECT_EQ(alertsproducer::CheckproduceralertsAutodisable(1).answer, "Success: Check your email.");
  EXPECT_EQ(Field("TopicId-orders", "Isactive"), "1");
  EXPECT_EQ(MailCount(to), 0u);

  zentodb::ReadUsage u;
  u.Consumerid = reader;
  u.Created = alertstest::DaysAgo(30);
  // A last read exactly 30 days ago no longer counts as active, so the next scheduled run may
  // switch the topic off.
  Call(reader, 10, u.ToJson());
  ASSERT_TRUE(alertsproducer::CheckproduceralertsAutodisable(1).failures.empty());
  EXPECT_EQ(Field("TopicId-orders", "Isactive"), "0");
  auto mails = Mails(to, 1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "ZiRQ ACTION PERFORMED: 1 producer ALERTS FOUND AND AUTO-DISABLED");
  EXPECT_NE(mails[0].html.find("Have NO Consumers For More Than 30 Days:  The Topic(s) Have Been Auto-Disabled"),
            std::string::npos);
  EXPECT_NE(mails[0].html.find("ACTIVATE topics again -  you can copy/paste this list in ZiRQ For Batch "
                               "Activation:<br>orders<p>"),
            std::string::npos)
      << mails[0].html;
}

TEST_F(ProducerCheckTest, AFailedMailLeavesTheOtherRulesToRun) {
  REQUIRE_SMTP();
  // A topic idle for 10 days meets both the 3 and the 5 day rule, so each of them has a mail to
  // send.
  Rules("[]", "[" + Rule("Send email", "3", "a@x.io") + "," + Rule("Send email", "5", "b@x.io") + "]");
  Topic("quiet", 90, 10);
  // From here on the mail server cannot be reached.
  MailTo("1");
  LogCapture cap;
  CheckResult down = alertsproducer::CheckproduceralertsSendemail(0);
  // One failure for each rule: the second rule was still tried after the first one's mail had
  // failed.
  EXPECT_EQ(down.failures.size(), 2u);
  EXPECT_EQ(cap.Count("SendEmail Cannot connect to mailserver"), 2u);
  // rfind with position 0 matches only at the start, so this checks the beginning of the answer
  // and leaves the failure details open.
  EXPECT_EQ(down.answer.rfind("{\"ERROR\":\"CheckproduceralertsSendemail: not every alert was acted on - ", 0), 0u)
      << down.answer;
}

TEST_F(ProducerCheckTest, IngressMailsTheTopicsOverTheLimit) {
  REQUIRE_SMTP();
  const std::string to = UniqueAddress("ingress");
  Rules("[]", "[" + Rule("Ingress", "1", to, R"(,"MB":5)") + "]");
  Topic("big", 90, 1, 5000);
  // 4999 kilobytes are 4.999 MB, which two decimals would show as 5.00. The topic must still be
  // left out, so the limit applies to the volume before rounding, while 5000 meets it exactly.
  Topic("small", 90, 1, 4999);
  LogCapture cap;
  EXPECT_EQ(alertsproducer::CheckproduceralertsIngress(0).answer, "Success: Check your email.");
  EXPECT_TRUE(cap.Contains("INFO [Checkdbingress]"));
  EXPECT_TRUE(cap.Contains("INFO [Checkdbingress Found producer Alerts to Send]"));
  auto mails = Mails(to, 1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "ZiRQ INFO: 1 PRODUCER INGRESS ALERTS FOUND");
  EXPECT_NE(mails[0].html.find("The Following 1 Topics Have Exceed Ingress of 5 MB: "), std::string::npos);
  EXPECT_NE(mails[0].html.find("<td>big</td><td>5.00</td>"), std::string::npos) << mails[0].html;
}

TEST_F(ProducerCheckTest, TheSnapshotHelpersAreTheSharedOnes) {
  testsupport::WriteFile("a.txt", "H,Id\nr,1\n");
  testsupport::WriteFile("b.txt", "H,Id\nr,1\nr,2\n");
  EXPECT_TRUE(alertsproducer::fileExists("a.txt"));
  // Rows are matched by their second field: id 1 is in both files, so only the row with id 2 is
  // new.
  auto added = alertsproducer::difference("a.txt", "b.txt", "add");
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(added->rows, std::vector<std::string>{"r,2"});
}

}  // namespace
