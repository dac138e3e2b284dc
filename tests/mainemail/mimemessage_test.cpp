/*
 * Checks how outgoing mail is put together, without a mail server: addresses and subjects on their
 * own, then whole messages, then the settings for sending. The message tests build text with
 * BuildMimeMessage and take it apart with mailtest::ParseMail, so what went in is compared with
 * what comes out. An attachment is written to the work directory before the build, which reads it
 * by path.
 */
#include "mainemail/mimemessage.h"

#include <gtest/gtest.h>

#include "mainemail/maildir.h"
#include "mainemail/smtptransport.h"
#include "support/workdir.h"

namespace {
using namespace mainemail;

class MimeMessageTest : public testsupport::WorkdirTest {};

TEST(MimeAddress, RefusesWhatCouldInjectOrIsNoAddress) {
  // The last address is given with its length, 16, because a std::string made from the bare
  // literal would end at the NUL and hold just "ops@exa".
  struct Case {
    std::string address;
    bool ok;
  } cases[] = {
      {"ops@example.com", true},
      {"", false},
      {" ops@example.com", false},
      {"ops@example.com\r\nBcc: evil@example.com", false},
      {"<ops@example.com>", false},
      {"a@example.com,b@example.com", false},
      {std::string("ops@exa\0mple.com", 16), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckAddress(c.address).ok(), c.ok) << c.address;
  }
}

TEST(MimeHeader, PlainSubjectStaysAndOthersAreEncodedWords) {
  EXPECT_EQ(EncodeHeaderText("[WARN]Data stopped[ACME]"), "[WARN]Data stopped[ACME]");
  // In the last subject 40 ASCII bytes come before three-byte check marks, which fill bytes 41-43,
  // 44-46 and 47-49. A word cut after 45 bytes would split the second one.
  struct Case {
    std::string subject;
  } cases[] = {
      {"line\r\nBcc: evil@example.com"},
      {"Grüße aus Köln – données ✓"},
      {std::string(2000, 'x')},
      {std::string(40, 'a') + "\xE2\x9C\x93\xE2\x9C\x93\xE2\x9C\x93"},
  };
  for (const auto& c : cases) {
    std::string encoded = EncodeHeaderText(c.subject);
    // Only folding line breaks ("\r\n" followed by a blank) remain.
    for (size_t p = encoded.find('\n'); p != std::string::npos; p = encoded.find('\n', p + 1)) {
      // The two ASSERTs guard the indexes p - 1 and p + 1 used right after them.
      ASSERT_GT(p, 0u);
      EXPECT_EQ(encoded[p - 1], '\r');
      ASSERT_LT(p + 1, encoded.size());
      EXPECT_EQ(encoded[p + 1], ' ');
    }
    EXPECT_EQ(mailtest::DecodeHeader(encoded), c.subject);
    // Each encoded word holds whole UTF-8 characters.
    size_t start = 0;
    // The opening mark is 10 characters long, hence start + 10. Base64 has no question mark, so
    // the next "?=" closes the word.
    while ((start = encoded.find("=?UTF-8?B?", start)) != std::string::npos) {
      size_t end = encoded.find("?=", start + 10);
      std::string word = mailtest::DecodeBase64(encoded.substr(start + 10, end - start - 10));
      ASSERT_FALSE(word.empty());
      // UTF-8 continuation bytes have the form 10xxxxxx, so the mask gives 0x80 just for a byte
      // inside a character.
      EXPECT_NE(static_cast<unsigned char>(word[0]) & 0xC0, 0x80u) << "word starts mid-character";
      start = end;
    }
  }
}

TEST_F(MimeMessageTest, HtmlBodyTravelsAsBase64InShortLines) {
  MailMessage m{"zento@example.com", {"ops@example.com"}, "Alert", std::string(5000, 'y') + "<b>é</b>", ""};
  auto raw = BuildMimeMessage(m, std::chrono::system_clock::now());
  ASSERT_TRUE(raw.ok()) << raw.error().text;
  size_t start = 0;
  while (start < raw->size()) {
    size_t end = raw->find("\r\n", start);
    // The last line needs its line end too, so the message must finish with CRLF. The limit of 78
    // leaves those two bytes out.
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 78u);
    start = end + 2;
  }
  auto parsed = mailtest::ParseMail(*raw);
  EXPECT_EQ(parsed.headers["from"], "zento@example.com");
  EXPECT_EQ(parsed.headers["to"], "ops@example.com");
  EXPECT_EQ(parsed.headers["content-type"], "text/html; charset=UTF-8");
  EXPECT_EQ(parsed.html, m.html_body);
}

TEST_F(MimeMessageTest, AttachmentKeepsItsNameAndBytes) {
  // The literal has 17 bytes and its closing NUL makes 18; the length is needed to get past the
  // NUL in the middle.
  std::string bytes("col1,col2\n\0\xff\x01tail", 18);
  testsupport::WriteFile("report 7.csv", bytes);
  MailMessage m{"zento@example.com", {"a@example.com", "b@example.com"}, "S", "<p>hi</p>",
                (workdir_->path() / "report 7.csv").string()};
  auto raw = BuildMimeMessage(m, std::chrono::system_clock::now());
  ASSERT_TRUE(raw.ok()) << raw.error().text;
  auto parsed = mailtest::ParseMail(*raw);
  EXPECT_EQ(parsed.headers["to"], "a@example.com, b@example.com");
  EXPECT_EQ(parsed.html, "<p>hi</p>");
  EXPECT_EQ(parsed.attachment_name, "report 7.csv");
  EXPECT_EQ(parsed.attachment_type, "text/csv");
  EXPECT_EQ(parsed.attachment, bytes);
}

TEST_F(MimeMessageTest, NothingIsBuiltFromBadParts) {
  // "." exists but is a folder, and the malformed recipient comes second, so checking for
  // existence or for the first address alone is not enough.
  struct Case {
    MailMessage message;
    std::string error;
  } cases[] = {
      {{"zento@example.com", {"ops@example.com"}, "S", "b", "missing.xlsx"}, "missing.xlsx"},
      {{"zento@example.com", {"ops@example.com"}, "S", "b", "."}, "not a readable file"},
      {{"zento@example.com", {}, "S", "b", ""}, "no recipient"},
      {{"zento@example.com", {"ok@example.com", "bad\n@x"}, "S", "b", ""}, "recipient"},
      {{"", {"ok@example.com"}, "S", "b", ""}, "sender"},
  };
  for (const auto& c : cases) {
    auto raw = BuildMimeMessage(c.message, std::chrono::system_clock::now());
    ASSERT_FALSE(raw.ok());
    EXPECT_NE(raw.error().text.find(c.error), std::string::npos) << raw.error().text;
  }
}

TEST(SmtpEndpoint, PortTextAndTlsMode) {
  // The text must be a number from end to end: "25x" and " 25" give 0, where a lenient conversion
  // such as atoi would give 25. SendMail refuses port 0.
  struct Case {
    std::string port;
    int number;
    bool implicit_tls;
  } cases[] = {{"465", 465, true}, {"587", 587, false}, {"25", 25, false},
               {"", 0, false},     {"25x", 0, false},   {" 25", 0, false}};
  for (const auto& c : cases) {
    auto e = ResolveEndpoint("mail.example.com", c.port);
    EXPECT_EQ(e.port, c.number) << c.port;
    EXPECT_EQ(e.implicit_tls, c.implicit_tls) << c.port;
  }
}

TEST_F(MimeMessageTest, TransportRefusesBadServerSettingsBeforeConnecting) {
  MailMessage m{"zento@example.com", {"ops@example.com"}, "S", "b", ""};
  struct Case {
    SmtpEndpoint endpoint;
    std::string error;
  } cases[] = {
      {{"", 25, false}, "no mail server"},
      {{"127.0.0.1", 0, false}, "invalid mail port 0"},
      {{"127.0.0.1", 70000, false}, "invalid mail port"},
      {{"mail.example.com/evil?x", 25, false}, "invalid mail server"},
  };
  for (const auto& c : cases) {
    auto st = SendMail(c.endpoint, {}, m, "");
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().text.find(c.error), std::string::npos) << st.error().text;
  }
}

}  // namespace
