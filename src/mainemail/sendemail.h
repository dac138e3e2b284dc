#pragma once
// The two mail senders of the service and the HTML body of alert e-mails.
#include <string>
#include <vector>

#include "algoutils/result.h"

namespace mainemail {

// Mail settings handed in by the caller of SendEmailSimple (each keeps its
// configuration key's name).
struct MailServerSettings {
  std::string MAILSERVER;
  std::string MAILPORT;
  std::string FROMADDR;
  std::string SMTP_SSLTLS;  // read for the record; TLS is verified whatever it says
  std::string COMPANYNAME;
  std::string SMTP_USERNAME;
  std::string SMTP_PASSWORD;
};

// Sends the ready HTML body to the one address `sendto`. `header` is not
// used. Missing server, port or sender address is an error, as is any
// failure of the transport; both are logged as WARN lines.
algoutils::Status SendEmailSimple(const std::string& sendto, const std::string& msgbody,
                                  const std::string& header, const std::string& subject,
                                  const std::string& attachfile,
                                  const MailServerSettings& mail);

// Sends one alert e-mail to every address of `sendto` (comma-separated).
// Reads MAILSERVER, MAILPORT, FROMADDR and SMTP_SSLTLS at each call and logs
// in with the package's SMTP credentials. With an attachment the body is one
// line naming the dashboard; otherwise the table of constructmsgbody.
algoutils::Status SendEmail(const std::string& sendto, const std::vector<std::string>& msgbody,
                            const std::string& header, const std::string& subject,
                            const std::string& columns, const std::string& cats,
                            const std::string& types, const std::string& attachfile,
                            const std::string& dashurl);

// The HTML table of an alert e-mail: a header line, one column per name of
// `columns`, one row per text of `msg`. Every inserted value is escaped.
// `subject` is not used.
std::string constructmsgbody(const std::vector<std::string>& msg, const std::string& header,
                             const std::string& subject, const std::string& columns,
                             const std::string& types, const std::string& cats,
                             const std::string& dashurl);


}  // namespace mainemail
