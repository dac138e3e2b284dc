// The pure half of ServiceNow tickets: the form built from an alert row and
// its encodings.
#include <array>
#include <cctype>
#include <string_view>

#include "algoutils/json.h"
#include "algoutils/textsplit.h"
#include "mainemail/mailerror.h"
#include "mainemail/sendemail.h"
#include "mainemail/servicenow.h"

namespace mainemail {
namespace {

using algoutils::Error;

// The index of a name is the position of its field in the comma-separated alert row, so the order
// must match the code that writes the rows. The two kinds differ: "Producerid" is position 10 for
// a consumer and 1 for a producer. The array size has to change with the list.
constexpr std::array<std::string_view, 11> kConsumerColumns{
    "LastReadofTopic", "Consumerid", "Topic",       "Brokerhost", "Brokerport", "Companyname",
    "Contactemail",    "Contactname", "Description", "Location",   "Producerid"};
constexpr std::array<std::string_view, 10> kProducerColumns{
    "LastWritetoTopic", "Producerid",   "Topic",       "Brokerhost", "Brokerport",
    "Companyname",      "Contactemail", "Contactname", "Description", "Location"};

template <size_t N>
int Position(const std::array<std::string_view, N>& columns, std::string_view name) {
  // Names must match exactly, letter case included. -1 tells the caller that this kind of row has
  // no such column.
  for (size_t i = 0; i < N; ++i) {
    if (columns[i] == name) return static_cast<int>(i);
  }
  return -1;
}

std::string MediaType(const std::string& content_type) {
  // Reduces a content type to the part that gets compared: "Application/JSON; charset=utf-8"
  // becomes "application/json". Without a semicolon, find gives npos and substr keeps the whole
  // text. The header sent to the server still carries the full setting.
  std::string media = content_type.substr(0, content_type.find(';'));
  size_t b = media.find_first_not_of(" \t");
  size_t e = media.find_last_not_of(" \t");
  media = b == std::string::npos ? "" : media.substr(b, e - b + 1);
  for (auto& c : media) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return media;
}

}  // namespace

algoutils::Result<TicketForm> BuildTicketForm(const std::string& msg, const std::string& types,
                                              const std::string& form_fields,
                                              const std::string& assignee) {
  auto map = algoutils::ParseJson(form_fields);
  if (!map.ok()) return Error{MailErrc::kNotConfigured, "SERVICE_FORM_FIELDS is not valid JSON: " + map.error().text};
  if (!map->is_object()) return Error{MailErrc::kNotConfigured, "SERVICE_FORM_FIELDS is not a JSON object"};
  const bool consumer = types == "consumer";
  const std::vector<std::string> row = algoutils::SplitToStrings(msg, ',');
  TicketForm form;
  for (const auto& [field, target] : map->items()) {
    if (!target.is_string()) continue;
    const std::string name = target.get<std::string>();
    // "Assignedto" and "Priority" take no value from the row, so they are settled before the
    // column lookup and work for a row of any length.
    if (name == "Assignedto") {
      form[field] = assignee;
      continue;
    }
    if (name == "Priority") {
      form[field] = "Low";
      continue;
    }
    int pos = consumer ? Position(kConsumerColumns, name) : Position(kProducerColumns, name);
    // Skipping unknown names lets one map serve both kinds: "Consumerid" fills a field for a
    // consumer row and is passed over for a producer row.
    if (pos < 0) continue;
    // Positions count from 0, so a row of 3 fields has no position 3 and a mapped "Brokerhost"
    // fails. The whole form is given up then; no partly filled ticket is returned.
    if (static_cast<size_t>(pos) >= row.size()) {
      return Error{MailErrc::kBadMessage, "alert row has " + std::to_string(row.size()) + " fields; form field \"" +
                   field + "\" needs " + name + " at position " + std::to_string(pos)};
    }
    form[field] = row[static_cast<size_t>(pos)];
  }
  return form;
}

std::string EncodeForm(const TicketForm& form) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto escape = [](const std::string& text, std::string& out) {
    // The bytes must be unsigned: isalnum is undefined for negative values, and the shift below
    // would give a wrong index into kHex.
    for (unsigned char c : algoutils::Bytes(text)) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        // High half first, then low half: "&" is 0x26 and gives "%26", so "a b&c" is written as
        // "a+b%26c".
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : form) {
    // out is empty only before the first pair, since each pair adds at least its "=".
    if (!out.empty()) out += '&';
    escape(key, out);
    out += '=';
    escape(value, out);
  }
  return out;
}

algoutils::Result<std::string> EncodeTicketBody(const TicketForm& form,
                                                const std::string& content_type) {
  for (unsigned char c : algoutils::Bytes(content_type)) {
    // The content type becomes a header line in the ticket post, where a line break would start
    // another header. Tabs are refused as well.
    if (c < 0x20 || c == 0x7F) return Error{MailErrc::kNotConfigured,
                                      "SERVICE_CONTENTTYPE holds a control character"};
  }
  const std::string media = MediaType(content_type);
  if (media == "application/x-www-form-urlencoded") return EncodeForm(form);
  if (media == "application/json" ||
      (media.size() > 5 && media.compare(media.size() - 5, 5, "+json") == 0)) {
    algoutils::OJson body = algoutils::OJson::object();
    // The values stay JSON strings even when they look like numbers.
    for (const auto& [key, value] : form) body[key] = value;
    return algoutils::DumpJson(body);
  }
  return Error{MailErrc::kNotConfigured, "SERVICE_CONTENTTYPE \"" + content_type +
               "\" is not supported; use application/json or "
               "application/x-www-form-urlencoded"};
}

}  // namespace mainemail
