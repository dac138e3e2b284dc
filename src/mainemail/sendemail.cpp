/*
 * Sends one mail by either of two routes that end in the same call: ResolveEndpoint for the
 * server, then SendMail with the login, the message and the CA file. SendEmailSimple gets its
 * settings and a ready HTML body from the caller. SendEmail reads its settings from the
 * environment file, splits the recipient list and lets constructmsgbody build the table. Both
 * check server, port and sender before they build a message, and both log a transport failure and
 * hand its status back.
 */
#include "mainemail/sendemail.h"

#include "algoutils/envfile.h"
#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/textsplit.h"
#include "mainemail/htmlescape.h"
#include "mainemail/mailerror.h"
#include "mainemail/mailsettings.h"
#include "mainemail/smtptransport.h"

namespace mainemail {
namespace {

using algoutils::Error;
namespace log = algoutils::log;

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

// Shared by the attachment body and the table body, so both name the dashboard in the same words.
constexpr const char* kDashboardLine = "ZENTO DASHBOARD URL: ";

}  // namespace

algoutils::Status SendEmailSimple(const std::string& sendto, const std::string& msgbody,
                                  const std::string& /*header*/, const std::string& subject,
                                  const std::string& attachfile,
                                  const MailServerSettings& mail) {
  log::InfoAlways("SendEmailSimple");
  // Tests for empty settings only. A port that is not a number gets past this line, becomes 0 in
  // ParseMailPort and is refused by the range check of SendMail.
  if (mail.MAILSERVER.empty() || mail.MAILPORT.empty() || mail.FROMADDR.empty()) {
    const std::string text =
        "Cannot connect to mailserver. Enter value for mailserver and mailport and fromaddr in "
        "ZENTO.ENV";
    log::Warn("SendEmailSimple  " + text);
    return Error{MailErrc::kNotConfigured, text};
  }
  MailMessage message;
  // The login user is the sender when it is an address; a bare user name
  // would make an invalid From, so the configured sender stands in then.
  message.from = mail.SMTP_USERNAME.find('@') != std::string::npos ? mail.SMTP_USERNAME
                                                                    : mail.FROMADDR;
  // Unlike SendEmail, this neither splits nor trims the text, so it must already be one plain
  // address.
  message.to = {sendto};
  message.subject = subject;
  // Taken as HTML as it stands; values inside it have to be escaped by whoever built it.
  message.html_body = msgbody;
  message.attachment_path = attachfile;
  auto st = SendMail(ResolveEndpoint(mail.MAILSERVER, mail.MAILPORT),
                     SmtpLogin{mail.SMTP_USERNAME, mail.SMTP_PASSWORD}, message, SmtpCaFile());
  if (!st.ok()) {
    // The fixed words stand before every failure, even one found before a connection was tried,
    // such as a port out of range. The text after the dash is the actual cause.
    log::Warn("SendEmailSimple Cannot connect to mailserver - " + st.error().text);
    return st;
  }
  return {};
}

algoutils::Status SendEmail(const std::string& sendto, const std::vector<std::string>& msgbody,
                            const std::string& header, const std::string& subject,
                            const std::string& columns, const std::string& cats,
                            const std::string& types, const std::string& attachfile,
                            const std::string& dashurl) {
  const std::string server = algoutils::EnvFileVariable("MAILSERVER");
  const std::string port = algoutils::EnvFileVariable("MAILPORT");
  const std::string fromaddr = algoutils::EnvFileVariable("FROMADDR");
  (void)algoutils::EnvFileVariable("SMTP_SSLTLS");
  if (server.empty() || port.empty() || fromaddr.empty()) {
    const std::string text = "MAILSERVER, MAILPORT and FROMADDR must be set in zento.env";
    log::Error("SendEmail Cannot connect to mailserver - " + text);
    return Error{MailErrc::kNotConfigured, text};
  }

  MailMessage message;
  message.from = fromaddr;
  // "a@x.com, b@x.com" is one mail to both; blanks around an address and
  // empty pieces (a trailing comma) are not addresses.
  for (const auto& piece : algoutils::SplitToStrings(sendto, ',')) {
    std::string address = Trim(piece);
    // When no piece holds an address, the list stays empty and the outcome is left to SendMail.
    if (!address.empty()) message.to.push_back(std::move(address));
  }
  message.subject = subject;
  message.attachment_path = attachfile;
  // With an attachment the rows, header, columns, types and cats are not used; of the table's
  // inputs only dashurl reaches the body.
  if (attachfile.empty()) {
    // Here types comes before cats, while SendEmail takes cats before types. All are strings, so
    // the compiler would not notice a swap.
    message.html_body = constructmsgbody(msgbody, header, subject, columns, types, cats, dashurl);
  } else {
    message.html_body =
        "This spreadsheet was generated automatically by ZiRQ.  " + std::string(kDashboardLine) +
        HtmlEscape(DecodeHtmlEntities(dashurl));
  }

  // An empty user name is allowed and makes SendMail skip the login.
  const MailCredentials credentials = Credentials();
  auto st = SendMail(ResolveEndpoint(server, port),
                     SmtpLogin{credentials.SMTP_USERNAME, credentials.SMTP_PASSWORD}, message,
                     SmtpCaFile());
  if (!st.ok()) {
    log::Error("SendEmail Cannot connect to mailserver - " + st.error().text);
    return st;
  }
  log::InfoAlways("SendEmail Email successfully sent to: " + algoutils::Excerpt(sendto));
  return {};
}

std::string constructmsgbody(const std::vector<std::string>& msg, const std::string& header,
                             const std::string& /*subject*/, const std::string& columns,
                             const std::string& types, const std::string& cats,
                             const std::string& dashurl) {
  std::string body = "<b><font color=red>" + HtmlEscape(header) + "</font></b><p><table border=1>";
  body += "<tr>";
  // Column names and row fields are split apart from each other and their counts are not compared:
  // columns "A,B" with a row "1,2,3" give two heading cells above three data cells.
  for (const auto& name : algoutils::SplitToStrings(columns, ',')) body += "<td><b>" + HtmlEscape(name) + "</b></td>";
  body += "</tr>";
  for (const auto& row : msg) {
    body += "<tr>";
    for (const auto& field : algoutils::SplitToStrings(row, ',')) body += "<td>" + HtmlEscape(field) + "</td>";
    body += "</tr>";
  }
  body += "</table>";
  // An exact match chooses the hint; any other value of types adds no paragraph and leaves cats
  // out. The list goes in unsplit so it can be copied as one piece.
  if (types == "consumerautodisable") {
    body += "<p>If you want to ACTIVATE consumers again -  you can copy/paste this list in ZiRQ "
            "For Batch Activation:<br>" +
            HtmlEscape(cats);
  } else if (types == "producerautodisable") {
    body += "<p>If you want to ACTIVATE topics again -  you can copy/paste this list in ZiRQ For "
            "Batch Activation:<br>" +
            HtmlEscape(cats);
  }
  // Entities are decoded before escaping, so a URL that arrives with "&amp;" is not escaped twice:
  // "?a=1&amp;b=2" becomes "?a=1&b=2" and then "?a=1&amp;b=2" again.
  body += "<p>" + std::string(kDashboardLine) + HtmlEscape(DecodeHtmlEntities(dashurl));
  body += "<p>If you are the incorrect recipient of this email - then please notify the sender "
          "of this email.<br>Sent by ZENTO, the Kafka data service of the QZT platform.";
  return body;
}

}  // namespace mainemail
