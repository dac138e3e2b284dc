// The HTML of alert e-mails and the pieces of log e-mails, without a server.
#include <gtest/gtest.h>

#include "mainemail/htmlescape.h"
#include "mainemail/logmail.h"
#include "mainemail/sendemail.h"

namespace {
using namespace mainemail;

// Escaping covers all five markup characters, the apostrophe as &#39;. Decoding turns named,
// decimal and hexadecimal references into UTF-8 and leaves what it cannot read as it stands: an
// unknown name, a bare ampersand, bad hex digits. A reference to code point 0 becomes U+FFFD, the
// bytes EF BF BD.
TEST(HtmlEscape, EscapesMarkupAndDecodesReferences) {
  EXPECT_EQ(HtmlEscape("<a href=\"x\">R&D's</a>"),
            "&lt;a href=&quot;x&quot;&gt;R&amp;D&#39;s&lt;/a&gt;");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"https://h/d?a=1&amp;b=2", "https://h/d?a=1&b=2"},
      {"&lt;&gt;&quot;&#39;&#x27;&apos;", "<>\"'''"},
      {"&#233;&#x2713;", "é✓"},
      {"&unknown; & &; &#xZZ; &#0;", "&unknown; & &; &#xZZ; \xEF\xBF\xBD"},
      {"no references", "no references"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeHtmlEntities(c.in), c.out) << c.in;
}

TEST(ConstructMsgBody, BuildsTheAlertTable) {
  // Rows and the column list are split at commas, one cell each. The URL comes in with &amp; and
  // must go out with a single &amp;, so a second escaping to &amp;amp; would fail here.
  std::string body = constructmsgbody({"2025-03-04,c1,orders", "2025-03-05,c2,payments"},
                                      "Consumers idle", "ignored", "Last,Consumer,Topic", "", "",
                                      "https://dash/x?a=1&amp;b=2");
  EXPECT_EQ(body,
            "<b><font color=red>Consumers idle</font></b><p><table border=1>"
            "<tr><td><b>Last</b></td><td><b>Consumer</b></td><td><b>Topic</b></td></tr>"
            "<tr><td>2025-03-04</td><td>c1</td><td>orders</td></tr>"
            "<tr><td>2025-03-05</td><td>c2</td><td>payments</td></tr></table>"
            "<p>ZENTO DASHBOARD URL: https://dash/x?a=1&amp;b=2"
            "<p>If you are the incorrect recipient of this email - then please notify the sender "
            "of this email.<br>Sent by ZENTO, the Kafka data service of the QZT platform.");
}

// The markup goes in as a cell, the heading and the activation list, and other markup as a column
// name and the URL. It holds no comma, so it stays within one cell. The URL is escaped as text,
// its scheme left as it is.
TEST(ConstructMsgBody, EveryInsertedValueIsEscaped) {
  const std::string evil = "<script>alert(\"x\")</script>";
  std::string body = constructmsgbody({evil + ",'quoted'"}, evil, "", "A<b>,B", "consumerautodisable",
                                      evil, "javascript:\"<x>");
  EXPECT_EQ(body.find("<script>"), std::string::npos);
  EXPECT_EQ(body.find("<x>"), std::string::npos);
  EXPECT_NE(body.find("<td>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;</td><td>&#39;quoted&#39;</td>"),
            std::string::npos);
  EXPECT_NE(body.find("<td><b>A&lt;b&gt;</b></td>"), std::string::npos);
  EXPECT_NE(body.find("ZENTO DASHBOARD URL: javascript:&quot;&lt;x&gt;"), std::string::npos);
}

// The type picks the wording, consumers or topics. A list passed with the plain type "consumer"
// must leave no activation text at all.
TEST(ConstructMsgBody, ActivationListOnlyForAutoDisable) {
  struct Case {
    std::string types, expected;
  } cases[] = {
      {"consumerautodisable",
       "<p>If you want to ACTIVATE consumers again -  you can copy/paste this list in ZiRQ For "
       "Batch Activation:<br>c1,c2"},
      {"producerautodisable",
       "<p>If you want to ACTIVATE topics again -  you can copy/paste this list in ZiRQ For Batch "
       "Activation:<br>c1,c2"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(constructmsgbody({"r"}, "h", "", "c", c.types, "c1,c2", "").find(c.expected),
              std::string::npos)
        << c.types;
  }
  EXPECT_EQ(constructmsgbody({"r"}, "h", "", "c", "consumer", "c1,c2", "").find("ACTIVATE"),
            std::string::npos);
}

// There is no quoting for commas: this row gets four cells under three headings, and the blank
// before "Inc." is kept.
TEST(ConstructMsgBody, CommaInsideAFieldShiftsLaterColumns) {
  std::string body = constructmsgbody({"x,Acme, Inc.,y"}, "h", "", "A,B,C", "", "", "");
  EXPECT_NE(body.find("<tr><td>x</td><td>Acme</td><td> Inc.</td><td>y</td></tr>"), std::string::npos);
}

// An empty setting gives [ERROR] whatever the record's level. Otherwise the level counts only with
// a blank on both sides, and ERROR wins over WARN. The sixth record has ERROR without a blank
// before it and WARN without one after it, so its subject gets no level.
TEST(LogEmailSubject, FollowsTheRecordLevel) {
  struct Case {
    std::string record, setting, expected;
  } cases[] = {
      {"[t] ERROR [x]", "", "[ERROR][ACME]"},
      {"[t] INFO [x]", "", "[ERROR][ACME]"},
      {"{\"MESSAGE\":\"[t] ERROR [x]\"}", "Zento alert", "[ERROR]Zento alert[ACME]"},
      {"{\"MESSAGE\":\"[t] WARN [parsesubtopics]\"}", "Zento alert", "[WARN]Zento alert[ACME]"},
      {"[t] INFO [started]", "Zento alert", "Zento alert[ACME]"},
      {"ERROR at start, no blanks around WARN", "S", "S[ACME]"},
      {"both WARN and ERROR present", "S", "[ERROR]S[ACME]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogEmailSubject(c.record, c.setting, "ACME"), c.expected) << c.record;
  }
}

}  // namespace
