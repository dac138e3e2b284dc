/*
 * Builds the alert mail as an HTML table and sends it to each address of a list. sendanomalyemail
 * prepares the addresses, body, attachment and server settings first, then hands the sending loop
 * to the process-wide throttle, which decides whether it runs. The loop's return value tells the
 * throttle whether anything was delivered.
 */
#include "zento/textsearch/searchmail.h"

#include <filesystem>

#include "algoutils/logline.h"
#include "algoutils/clock.h"
#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "mainemail/alertthrottle.h"
#include "mainemail/htmlescape.h"
#include "mainemail/mailsettings.h"
#include "mainemail/sendemail.h"

namespace zento::textsearch {

namespace {

using mainemail::HtmlEscape;
namespace log = algoutils::log;

// Inserts its argument as markup, so callers must escape any value they put into it.
std::string Row(const std::string& html) { return "<tr><td>" + html + "</td></tr>"; }
// Escapes the value only; the label has to be fixed text.
std::string Detail(const std::string& label, const std::string& value) {
  return Row("<b>" + label + "</b> " + HtmlEscape(value));
}

}  // namespace

// The message, addresses and topics pass through HtmlEscape, so a "<" in a search shows as text
// instead of opening a tag.
std::string AnomalyMailBody(const std::string& message, int64_t period, const std::string& addresses,
                            const std::string& topic, const std::string& preprocesstopic) {
  const auto& s = algoutils::settings();
  // The bootstrap servers stay out of the mail: it may travel beyond the
  // people who run the cluster.
  return "<table border=0>" +
         Row("QZT/Zento searches the text of your Apache Kafka streaming data for patterns and anomalies.") +
         Row("This email has been triggered because an alert condition has been met: ") +
         Row(HtmlEscape(message)) +
         Row("QZT/Zento will keep checking the alert conditions and send emails every " +
             std::to_string(period) + " seconds if condition met.") +
         Row("Emails are being sent to " + HtmlEscape(addresses) + ".") + Row("<b>DETAILS:</b>") +
         Detail("Zento Version:", s.MAINPRODUCTVERSION) + Detail("Zento Host Address:", s.ZENTOHOST) +
         Detail("Zento Port:", std::to_string(s.ZENTOPORT)) + Detail("OS:", s.MAINOS) +
         Detail("Kafka Topic Zento Consuming From:", topic) +
         Detail("Kafka Topic Zento Producing To:", preprocesstopic) +
         Row("Sent by QZT/Zento, the Kafka stream service of the QZT product family.") + "</table>";
}

std::vector<std::string> MailAddresses(const std::string& addresses) {
  std::vector<std::string> out;
  for (auto piece : algoutils::SplitText(addresses, ',')) {
    auto address = algoutils::TrimBlanks(piece);
    // Tested after trimming, so "one, ,two" gives two addresses.
    if (!address.empty()) out.emplace_back(address);
  }
  return out;
}

MailOutcome sendanomalyemail(const std::string& addresses, const std::string& subject,
                             const std::string& file, const std::string& message, int64_t period,
                             const std::string& topic, const std::string& preprocesstopic) {
  MailOutcome out;
  const auto to = MailAddresses(addresses);
  // Leaves before the throttle is asked, so a request without addresses does not use up the
  // period.
  if (to.empty()) {
    log::Warn("sendanomalyemail No e-mail addresses given (sendanomalyalertemail): no alert e-mail sent");
    return out;
  }
  const std::string body = AnomalyMailBody(message, period, addresses, topic, preprocesstopic);
  std::error_code ec;
  // The error code overload does not throw; a file that cannot be looked up just means a mail
  // without attachment.
  const bool attach = !file.empty() && std::filesystem::exists(file, ec);
  const auto& s = algoutils::settings();
  const auto login = mainemail::Credentials();
  // Filled by position, so the order must follow the fields of MailServerSettings.
  const mainemail::MailServerSettings mail{s.MAILSERVER, s.MAILPORT,         s.FROMADDR,
                                           s.SMTP_SSLTLS, s.COMPANYNAME,     login.SMTP_USERNAME,
                                           login.SMTP_PASSWORD};
  // The callback works on locals by reference, so it has to finish before Run returns.
  const auto outcome = mainemail::Clusterlastemaildatetime().Run(algoutils::SystemClock().now(), period, [&] {
    bool delivered = false;
    for (const auto& address : to) {
      auto st = mainemail::SendEmailSimple(address, body, "QZT", subject, attach ? file : "", mail);
      if (st.ok()) {
        delivered = true;
      } else {
        // A failed address does not stop the others: with one failure out of three, the mail still
        // counts as delivered.
        out.failures.push_back(address + ": " + st.error().text);
        log::Error("sendanomalyemail Cannot send the alert e-mail to " + address + " - " + st.error().text);
      }
    }
    // Removed only after the loop, since each address attaches the same file. If no address got
    // the mail, the file stays.
    if (delivered && attach) std::filesystem::remove(file, ec);
    return delivered;
  });
  // When the period holds the mail back, sent is false and failures is empty; when sending fails,
  // failures has entries.
  out.sent = outcome == mainemail::AlertMailThrottle::Outcome::kDelivered;
  return out;
}

}  // namespace zento::textsearch
