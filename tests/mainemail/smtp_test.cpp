// The senders against the project's SMTP listener (scripts/smtp.sh): plain,
// STARTTLS and TLS-from-the-first-byte ports, a test CA, one accepted login.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "algoutils/clock.h"
#include "algoutils/logline.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "mainemail/logmail.h"
#include "mainemail/maildir.h"
#include "mainemail/mailsettings.h"
#include "mainemail/sendemail.h"
#include "mainemail/smtptransport.h"
#include "support/logcapture.h"
#include "support/services.h"
#include "support/workdir.h"

namespace {
using namespace mainemail;
using mailtest::MailFor;
using mailtest::ParseMail;
using mailtest::UniqueAddress;
using mailtest::WaitForMail;
using testsupport::LogCapture;
using testsupport::ServiceAddress;

// Where the listener is and what it accepts. Ports are kept as text, the form MAILPORT has in
// zento.env; tests that build an SmtpEndpoint themselves convert them with ParseMailPort.
struct SmtpService {
  std::string host, plain_port, starttls_port, tls_port, ca, user, password, maildir;
};

// The values fill SmtpService by position, so their order must match its fields; all are strings,
// and the compiler would not notice a swap.
SmtpService LoadService(const std::string& host) {
  return {host,
          ServiceAddress("ZENTO_TEST_SMTP_PORT"),
          ServiceAddress("ZENTO_TEST_SMTP_STARTTLS_PORT"),
          ServiceAddress("ZENTO_TEST_SMTP_TLS_PORT"),
          ServiceAddress("ZENTO_TEST_SMTP_CA"),
          ServiceAddress("ZENTO_TEST_SMTP_USER"),
          ServiceAddress("ZENTO_TEST_SMTP_PASSWORD"),
          ServiceAddress("ZENTO_TEST_SMTP_MAILDIR")};
}

// Expands to several statements that declare smtp_host_ and svc in the test's own scope. It
// therefore belongs at the top of a test body, once, and not under an if without braces.
#define REQUIRE_SMTP(svc)                                  \
  ZENTO_REQUIRE_SERVICE(smtp_host_, "ZENTO_TEST_SMTP_HOST"); \
  const SmtpService svc = LoadService(smtp_host_)

// A loopback port with nothing listening.
int ClosedPort() {
  // Binds to port 0, which makes the kernel pick a free port, reads the choice back with
  // getsockname and closes the socket. It never listens, so a connection to that port is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // getsockname takes the size of the buffer in len and writes the size of the address back.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port is stored in network byte order.
  return ntohs(addr.sin_port);
}

// Keeps the tests apart although they share one listener and some process-wide state: each test
// finds its mail by a recipient address of its own, and TearDown puts back the credentials, the
// global error and the clock's sleep.
class SmtpTest : public testsupport::WorkdirTest {
 protected:
  // Runs even when an ASSERT has ended the test early, so a replaced sleep or a stored warning
  // does not reach the next test.
  void TearDown() override {
    SetSmtpCredentials("", "");
    algoutils::GlobalError::Set("");
    WorkdirTest::TearDown();
    algoutils::SystemClock().sleep = saved_sleep_;
  }
  // zento.env with the mail keys; the CA file only when asked for.
  void WriteEnv(const SmtpService& svc, const std::string& port, bool trust_ca,
                const std::string& extra = "") {
    // SMTP_SSLTLS stays false on every port, yet mail through the STARTTLS port is expected to
    // arrive over TLS. The extra lines go last and must bring their own line ends.
    testsupport::WriteFile("zento.env", "MAILSERVER=" + svc.host + "\nMAILPORT=" + port +
                                            "\nFROMADDR=zento@example.com\nSMTP_SSLTLS=false\n" +
                                            "COMPANYNAME=ACME\n" +
                                            (trust_ca ? "SMTP_CAFILE=" + svc.ca + "\n" : "") + extra);
  }
  // The same values as WriteEnv, for SendEmailSimple, which is handed its settings. Without login
  // both the user and the password are empty, and the tests then see no TLS on the plain port.
  MailServerSettings Settings(const SmtpService& svc, const std::string& port, bool login) {
    return {svc.host, port, "zento@example.com", "false", "ACME", login ? svc.user : "",
            login ? svc.password : ""};
  }
  // The sender SendEmailSimple uses for this login.
  static std::string SenderFor(const std::string& user) {
    // A login that is itself an address becomes the sender; any other login leaves FROMADDR in
    // place. SendEmail differs: it keeps FROMADDR when logged in.
    return user.find('@') != std::string::npos ? user : "zento@example.com";
  }

  // Set when the fixture is constructed, before the test body can replace the clock's sleep.
  std::function<void(std::chrono::milliseconds)> saved_sleep_ = algoutils::SystemClock().sleep;
};

TEST_F(SmtpTest, SimpleMailOverPlainPortArrivesUnchanged) {
  REQUIRE_SMTP(svc);
  WriteEnv(svc, svc.plain_port, true);
  const std::string to = UniqueAddress("plain");
  // Markup, quotes and an entity must arrive as they are, since SendEmailSimple takes finished
  // HTML and does not escape it. The 3000 z's make a line far longer than a mail line may be.
  const std::string body = "<p>Data \"stopped\" &amp; <b>restarted</b></p>\n" + std::string(3000, 'z');
  LogCapture cap;
  // The third argument shows up in neither the subject nor the body that arrives; the subject is
  // the fourth.
  auto st = SendEmailSimple(to, body, "QZT ACME", "[ERROR]Log[ACME]", "", Settings(svc, svc.plain_port, false));
  ASSERT_TRUE(st.ok()) << st.error().text;
  EXPECT_TRUE(cap.Contains("INFO [SendEmailSimple]"));
  auto mails = WaitForMail(svc.maildir, to, 1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcpt_tos, std::vector<std::string>{to});
  EXPECT_EQ(mails[0].mail_from, "zento@example.com");
  EXPECT_FALSE(mails[0].tls);
  auto mail = ParseMail(mails[0].data);
  EXPECT_EQ(mail.subject, "[ERROR]Log[ACME]");
  EXPECT_EQ(mail.headers["to"], to);
  EXPECT_EQ(mail.headers["from"], "zento@example.com");
  EXPECT_EQ(mail.html, body);
}

TEST_F(SmtpTest, StartTlsLogsInAfterTheUpgrade) {
  REQUIRE_SMTP(svc);
  WriteEnv(svc, svc.starttls_port, true);
  const std::string to = UniqueAddress("starttls");
  auto st = SendEmailSimple(to, "<p>hi</p>", "h", "Grüße [WARN]", "", Settings(svc, svc.starttls_port, true));
  ASSERT_TRUE(st.ok()) << st.error().text;
  auto mails = WaitForMail(svc.maildir, to, 1);
  ASSERT_EQ(mails.size(), 1u);
  // The listener notes both facts for each message: it came over TLS, and this user had logged in.
  EXPECT_TRUE(mails[0].tls);
  EXPECT_EQ(mails[0].auth_user, svc.user);
  EXPECT_EQ(mails[0].mail_from, SenderFor(svc.user));
  EXPECT_EQ(ParseMail(mails[0].data).subject, "Grüße [WARN]");
}

TEST_F(SmtpTest, ImplicitTlsPortSpeaksTlsFromTheFirstByte) {
  REQUIRE_SMTP(svc);
  // The listener's TLS port stands for 465, which ResolveEndpoint maps to this mode.
  SmtpEndpoint endpoint{svc.host, ParseMailPort(svc.tls_port), true};
  // TLS here depends on the endpoint alone, so the mail must arrive encrypted with and without a
  // login.
  for (bool login : {true, false}) {
    const std::string to = UniqueAddress("implicit");
    MailMessage m{"zento@example.com", {to}, "implicit", "<p>tls</p>", ""};
    auto st = SendMail(endpoint, login ? SmtpLogin{svc.user, svc.password} : SmtpLogin{}, m, svc.ca);
    ASSERT_TRUE(st.ok()) << st.error().text;
    auto mails = WaitForMail(svc.maildir, to, 1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].tls);
    EXPECT_EQ(mails[0].auth_user, login ? svc.user : "");
  }
}

// Each case fails at a different stage, from the connection through certificate and login to the
// recipient, and must return an error that names the cause and leave no message behind.
TEST_F(SmtpTest, RefusedConnectionsLoginsAndRecipientsSendNothing) {
  REQUIRE_SMTP(svc);
  const SmtpLogin good{svc.user, svc.password};
  const int plain = ParseMailPort(svc.plain_port);
  const int starttls = ParseMailPort(svc.starttls_port);
  const int tls = ParseMailPort(svc.tls_port);
  struct Case {
    std::string name;
    SmtpEndpoint endpoint;
    SmtpLogin login;
    // Empty means that the listener's test CA is not given, so its certificate cannot be verified.
    std::string ca;
    std::string recipient_tag;
    // Part of the error text: 535 is the SMTP reply to a failed login and 550 the one to a refused
    // mailbox. "onnect" matches with a capital or a small c.
    std::string error;
  } cases[] = {
      {"untrusted certificate, STARTTLS", {svc.host, starttls, false}, {}, "", "untrusted", "certificate"},
      {"untrusted certificate, implicit TLS", {svc.host, tls, true}, good, "", "untrusted", "certificate"},
      {"missing CA file", {svc.host, tls, true}, good, "/nonexistent/ca.pem", "noca", "CA"},
      {"no login without TLS", {svc.host, plain, false}, good, svc.ca, "plainlogin", "STARTTLS"},
      {"wrong password", {svc.host, starttls, false}, {svc.user, svc.password + "x"}, svc.ca, "wrongpw", "535"},
      {"unknown user", {svc.host, tls, true}, {"nobody@example.com", svc.password}, svc.ca, "nouser", "535"},
      {"refused recipient", {svc.host, plain, false}, {}, svc.ca, "reject", "550"},
      {"unreachable server", {svc.host, ClosedPort(), false}, {}, svc.ca, "closed", "onnect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string to = UniqueAddress(c.recipient_tag);
    MailMessage m{"zento@example.com", {to}, "s", "b", ""};
    auto st = SendMail(c.endpoint, c.login, m, c.ca);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().text.find(c.error), std::string::npos) << st.error().text;
    // Looks once and does not wait: SendMail has already failed, and WaitForMail would spend its
    // full ten seconds on each of the eight cases.
    EXPECT_TRUE(MailFor(svc.maildir, to).empty());
  }
}

TEST_F(SmtpTest, SimpleMailFailuresAreWarnedAndReturned) {
  REQUIRE_SMTP(svc);
  WriteEnv(svc, svc.plain_port, true);
  // SendEmailSimple takes exactly one address. A comma does not split the text as it does in
  // SendEmail, so two addresses are refused as one malformed address.
  struct Case {
    std::string name, sendto, line;
  } cases[] = {
      {"empty address", "", "WARN [SendEmailSimple Cannot connect to mailserver - recipient: empty e-mail address]"},
      {"two addresses are one malformed address", "a@example.com,b@example.com",
       "WARN [SendEmailSimple Cannot connect to mailserver - recipient: invalid e-mail address"},
      {"refused recipient", UniqueAddress("reject"), "(server reply 550)]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture cap;
    auto st = SendEmailSimple(c.sendto, "b", "h", "s", "", Settings(svc, svc.plain_port, false));
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(cap.Contains(c.line)) << (cap.Lines().empty() ? "" : cap.Lines().back());
  }
}

TEST_F(SmtpTest, MissingSettingsConnectToNothing) {
  // Compared letter for letter, the two blanks after SendEmailSimple included.
  const std::string enter =
      "WARN [SendEmailSimple  Cannot connect to mailserver. Enter value for mailserver and "
      "mailport and fromaddr in ZENTO.ENV]";
  const MailServerSettings full{"127.0.0.1", "25", "z@example.com", "", "ACME", "", ""};
  for (int missing = 0; missing < 3; ++missing) {
    // A fresh copy each round leaves exactly one setting empty: 0 blanks MAILSERVER, 1 MAILPORT, 2
    // FROMADDR. The conditional below yields the field itself, which is why it can be assigned to.
    MailServerSettings s = full;
    (missing == 0 ? s.MAILSERVER : missing == 1 ? s.MAILPORT : s.FROMADDR) = "";
    LogCapture cap;
    auto st = SendEmailSimple("ops@example.com", "b", "h", "s", "", s);
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(cap.Contains(enter)) << missing;
  }
  // SendEmail reads its settings from zento.env, where FROMADDR is left out here, and logs an
  // ERROR where SendEmailSimple logs a WARN.
  testsupport::WriteFile("zento.env", "MAILSERVER=127.0.0.1\nMAILPORT=25\n");
  LogCapture cap;
  auto st = SendEmail("ops@example.com", {"a,b"}, "h", "s", "A,B", "", "", "", "");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(cap.Contains("ERROR [SendEmail Cannot connect to mailserver - MAILSERVER, MAILPORT and FROMADDR must be set in zento.env]"));
}

TEST_F(SmtpTest, AlertMailGoesOnceToAllAddressesWithAnEscapedTable) {
  REQUIRE_SMTP(svc);
  WriteEnv(svc, svc.starttls_port, true);
  // SendEmail has no settings argument, so the login comes from these stored credentials.
  SetSmtpCredentials(svc.user, svc.password);
  const std::string a = UniqueAddress("alert-a"), b = UniqueAddress("alert-b");
  LogCapture cap;
  // The blank after the first comma and the empty entry after the last one must be dropped,
  // leaving two recipients. The log line repeats the text as it was given.
  auto st = SendEmail(a + ", " + b + ",", {"t1,<script>x</script>,\"O'Neil\" & co"}, "Idle <consumers>",
                      "[ALERT] idle", "Last,Consumer,Name", "", "", "", "https://dash?a=1&amp;b=2");
  ASSERT_TRUE(st.ok()) << st.error().text;
  EXPECT_TRUE(cap.Contains("INFO [SendEmail Email successfully sent to: " + a + ", " + b + ",]"));
  // Waiting for one address is enough: a single message carries both recipients in its envelope.
  auto mails = WaitForMail(svc.maildir, a, 1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcpt_tos, (std::vector<std::string>{a, b}));
  EXPECT_EQ(mails[0].mail_from, "zento@example.com");
  EXPECT_EQ(mails[0].auth_user, svc.user);
  auto mail = ParseMail(mails[0].data);
  EXPECT_EQ(mail.headers["to"], a + ", " + b);
  EXPECT_EQ(mail.subject, "[ALERT] idle");
  EXPECT_EQ(mail.html, constructmsgbody({"t1,<script>x</script>,\"O'Neil\" & co"}, "Idle <consumers>", "",
                                        "Last,Consumer,Name", "", "", "https://dash?a=1&amp;b=2"));
  // The comparison with constructmsgbody would still hold if escaping were lost there, so the
  // escaped cells are also spelled out. The row's commas split it into three cells, of which these
  // are the last two.
  EXPECT_NE(mail.html.find("<td>&lt;script&gt;x&lt;/script&gt;</td><td>&quot;O&#39;Neil&quot; &amp; co</td>"),
            std::string::npos);
}

TEST_F(SmtpTest, AlertMailCarriesTheAttachment) {
  REQUIRE_SMTP(svc);
  WriteEnv(svc, svc.plain_port, true);
  // The length, 25, keeps the bytes after the NUL in the middle.
  const std::string bytes("PK\x03\x04 spreadsheet \0\xff bytes", 25);
  testsupport::WriteFile("alerts.xlsx", bytes);
  const std::string to = UniqueAddress("attach");
  // With no rows the body is a fixed sentence with the dashboard URL, escaped, and the attachment
  // is named after the file without its folder.
  auto st = SendEmail(to, {}, "h", "report", "", "", "", (workdir_->path() / "alerts.xlsx").string(),
                      "https://dash/<x>");
  ASSERT_TRUE(st.ok()) << st.error().text;
  auto mails = WaitForMail(svc.maildir, to, 1);
  ASSERT_EQ(mails.size(), 1u);
  auto mail = ParseMail(mails[0].data);
  EXPECT_EQ(mail.attachment_name, "alerts.xlsx");
  EXPECT_EQ(mail.attachment, bytes);
  EXPECT_EQ(mail.html,
            "This spreadsheet was generated automatically by ZiRQ.  ZENTO DASHBOARD URL: "
            "https://dash/&lt;x&gt;");

  // A missing attachment sends nothing at all.
  const std::string none = UniqueAddress("noattach");
  // gone.xlsx is never written, so the message cannot be built and SendEmail fails before any mail
  // goes out.
  LogCapture cap;
  EXPECT_FALSE(SendEmail(none, {}, "h", "report", "", "", "", "gone.xlsx", "").ok());
  EXPECT_TRUE(cap.Contains("ERROR [SendEmail Cannot connect to mailserver - attachment gone.xlsx"));
  EXPECT_TRUE(MailFor(svc.maildir, none).empty());
}

TEST_F(SmtpTest, AlertMailWithARefusedRecipientReachesNobody) {
  REQUIRE_SMTP(svc);
  WriteEnv(svc, svc.plain_port, true);
  const std::string good = UniqueAddress("good");
  LogCapture cap;
  // Both addresses share one message, and the refused one comes second. The good address gets
  // nothing even so: one refusal stops the whole mail.
  auto st = SendEmail(good + "," + UniqueAddress("reject"), {"a"}, "h", "s", "A", "", "", "", "");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(cap.Contains("ERROR [SendEmail Cannot connect to mailserver - "));
  EXPECT_TRUE(MailFor(svc.maildir, good).empty());
}

TEST_F(SmtpTest, LogMailGoesSeparatelyToEachAddress) {
  REQUIRE_SMTP(svc);
  const std::string a = UniqueAddress("log-a"), b = UniqueAddress("log-b");
  WriteEnv(svc, svc.starttls_port, true,
           "LOGSENDTOEMAILS=" + a + "," + b + "\nLOGSENDTOEMAILSSUBJECT=Zento log\n" +
               "LOGSENDTOEMAILFOOTER=Ops <team>\n");
  SetSmtpCredentials(svc.user, svc.password);
  // In the record itself the inner quotes are escaped as JSON. The mail shows the record whole, so
  // each of those backslashes stays and the quote after it becomes an entity.
  const std::string record =
      "{\"MESSAGE\":\"[Tue, 04 Mar 2025 14:05:09.1230 UTC] WARN [parsesubtopics <no> \\\"data\\\"]\"}";
  auto st = sendlogemail(record);
  ASSERT_TRUE(st.ok()) << st.error().text;
  for (const auto& to : {a, b}) {
    auto mails = WaitForMail(svc.maildir, to, 1);
    ASSERT_EQ(mails.size(), 1u) << to;
    // The closing text of the mail names both addresses, but the envelope has just one, which
    // shows that each got a message of its own.
    EXPECT_EQ(mails[0].rcpt_tos, std::vector<std::string>{to});
    EXPECT_TRUE(mails[0].tls);
    auto mail = ParseMail(mails[0].data);
    // The subject is the level found in the record, then LOGSENDTOEMAILSSUBJECT, then COMPANYNAME
    // in brackets.
    EXPECT_EQ(mail.subject, "[WARN]Zento log[ACME]");
    EXPECT_EQ(mail.html,
              "{&quot;MESSAGE&quot;:&quot;[Tue, 04 Mar 2025 14:05:09.1230 UTC] WARN [parsesubtopics "
              "&lt;no&gt; \\&quot;data\\&quot;]&quot;}<br><br><b>THIS EMAIL HAS BEEN SENT TO: " +
                  a + "," + b + "</b><br><br>Ops &lt;team&gt;");
  }
}

TEST_F(SmtpTest, LogMailAddressesAreTrimmed) {
  REQUIRE_SMTP(svc);
  const std::string a = UniqueAddress("trim-a"), b = UniqueAddress("trim-b"), c = UniqueAddress("trim-c");
  // Blanks and a tab stand before and after the commas; an address that kept one would not match
  // the recipient expected below.
  WriteEnv(svc, svc.plain_port, true, "LOGSENDTOEMAILS=" + a + ", " + b + " ,\t" + c + "\n");
  auto st = sendlogemail("[t] ERROR [x]");
  ASSERT_TRUE(st.ok()) << st.error().text;
  for (const auto& to : {a, b, c}) {
    auto mails = WaitForMail(svc.maildir, to, 1);
    ASSERT_EQ(mails.size(), 1u) << to;
    EXPECT_EQ(mails[0].rcpt_tos, std::vector<std::string>{to});
  }
}

TEST_F(SmtpTest, LogMailSubjectsAndFailedAddresses) {
  REQUIRE_SMTP(svc);
  const std::string good = UniqueAddress("log-good");
  // Listed before the good address in the setting, so the test also shows that a failure does not
  // stop the addresses after it.
  const std::string bad = UniqueAddress("log-reject");
  // An empty subject setting gives "[ERROR]" even for an INFO record. With a subject set, an ERROR
  // record adds its level in front and an INFO record adds nothing.
  struct Case {
    std::string subject_setting, record, expected;
  } cases[] = {
      {"", "[t] INFO [x]", "[ERROR][ACME]"},
      {"S", "[t] ERROR [x]", "[ERROR]S[ACME]"},
      {"S", "[t] INFO [x]", "S[ACME]"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    WriteEnv(svc, svc.plain_port, true,
             "LOGSENDTOEMAILS=" + bad + "," + good + "\nLOGSENDTOEMAILSSUBJECT=" + cases[i].subject_setting + "\n");
    auto st = sendlogemail(cases[i].record);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().text.find("1 of 2 log e-mails not sent"), std::string::npos) << st.error().text;
    // The good address is the same in all rounds, so its mail piles up: round i expects i + 1
    // messages, and the newest is at index i.
    auto mails = WaitForMail(svc.maildir, good, i + 1);
    ASSERT_EQ(mails.size(), i + 1);
    EXPECT_EQ(ParseMail(mails[i].data).subject, cases[i].expected);
  }
}

TEST_F(SmtpTest, DataFlowMailerMailsTheWarningEveryCycleWhileSet) {
  REQUIRE_SMTP(svc);
  const std::string to = UniqueAddress("dataflow");
  WriteEnv(svc, svc.plain_port, true, "LOGSENDTOEMAILS=" + to + "\nLOGSENDTOEMAILSSUBJECT=Flow\n");
  std::vector<std::chrono::milliseconds> sleeps;
  // Records each wait and returns at once, so periods of 720 minutes take no time. It refers to
  // the local sleeps, so it must be gone when the test ends; TearDown sees to that.
  algoutils::SystemClock().sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };

  LogCapture cap;
  // The first argument is the period in minutes, the second the number of cycles to run.
  checkglobalerror(720, 2);  // nothing set: no mail
  algoutils::GlobalError::Set("{\"MESSAGE\":\"[t] WARN [parsesubtopics No Record(s) found]\"}");
  checkglobalerror(720, 3);
  // The mails go out in background tasks, so the test waits for these before it looks at the log
  // and the maildir.
  ASSERT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(30)));
  // Every cycle logs and sleeps, with or without a warning: 2 + 3 = 5. Mail goes out just in the
  // three cycles that ran with the warning set.
  EXPECT_EQ(cap.Count("INFO [checkglobalerror Checking to ensure data is flowing every 720 minutes]"), 5u);
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(5, std::chrono::minutes(720)));
  auto mails = WaitForMail(svc.maildir, to, 3);
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(ParseMail(mails[0].data).subject, "[WARN]Flow[ACME]");
  EXPECT_EQ(algoutils::GlobalError::Get().empty(), false) << "the mailer does not clear the warning";

  // At this level the INFO line of each cycle is left out, but the cycle still waits and mails.
  algoutils::log::SetDebugLevel("0");
  LogCapture quiet;
  checkglobalerror(0, 1);
  ASSERT_TRUE(algoutils::WaitForBackgroundTasks(std::chrono::seconds(30)));
  EXPECT_FALSE(quiet.Contains("checkglobalerror"));
  EXPECT_EQ(sleeps.back(), std::chrono::minutes(1)) << "a zero period still waits";
  // The warning is still set, so this one cycle adds a fourth mail to the three from before.
  EXPECT_EQ(WaitForMail(svc.maildir, to, 4).size(), 4u);
}

}  // namespace
