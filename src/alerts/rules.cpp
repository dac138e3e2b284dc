/*
 * Turns a party's rule file into AlertRule values and judges whether a rule can be acted on.
 * Reading is lenient: ReadRuleFile goes through RuleFromJson, which leaves odd members as empty
 * texts or numbers without a value instead of failing. CheckRule is the strict step and must pass
 * before days.value, or mb.value for a volume rule, is dereferenced. Position and digest are set
 * while reading, for messages and snapshot names.
 */
#include "alerts/rules.h"

#include <openssl/sha.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "alerts/alerterror.h"
#include "alerts/rulejson.h"
#include "algoutils/json.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "mainemail/mimemessage.h"
#include "mainemail/sendemail.h"
#include "mainemail/servicenow.h"

namespace alerts {
namespace {

using algoutils::Error;
using nlohmann::json;

std::string TextMember(const json& rule, const char* key) {
  auto it = rule.find(key);
  return it != rule.end() && it->is_string() ? it->get<std::string>() : std::string();
}

RuleNumber NumberMember(const json& rule, const char* key) {
  RuleNumber n;
  auto it = rule.find(key);
  if (it == rule.end() || it->is_null()) return n;
  n.present = true;
  if (it->is_string()) {
    n.text = it->get<std::string>();
    n.value = algoutils::ReadInt(n.text);
  } else if (it->is_number_integer()) {
    n.value = it->get<int64_t>();
    n.text = std::to_string(*n.value);
  } else if (it->is_number_float()) {
    const double d = it->get<double>();
    // 5.0 is the whole number 5; 2.5 is shown but never used.
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) {
      // The bound of 9.2e18 lies under 2^63 (about 9.223e18), so this cast cannot overflow.
      n.value = static_cast<int64_t>(d);
      n.text = std::to_string(*n.value);
    } else {
      n.text = algoutils::FormatShortest(d);
    }
  } else {
    n.text = it->dump();
  }
  return n;
}

Error Refused(Party party, const AlertRule& rule, const std::string& why) {
  return Error{AlertErrc::kBadRule, std::string(RuleListName(party)) + " rule " +
                                        std::to_string(rule.position) + " (" + rule.action +
                                        "): " + why};
}

algoutils::Status CheckNumber(Party party, const AlertRule& rule, const RuleNumber& n,
                              const char* name) {
  if (!n.present) return Refused(party, rule, std::string(name) + " is missing");
  if (!n.value) {
    return Refused(party, rule, std::string(name) + " " + algoutils::JsonQuote(n.text) +
                                    " is not a whole number");
  }
  return {};
}

algoutils::Status CheckRecipients(Party party, const AlertRule& rule) {
  if (rule.email.find_first_of("\r\n") != std::string::npos) {
    return Refused(party, rule, "Email holds a line break");
  }
  size_t count = 0;
  // Blank pieces are skipped, so two addresses with a doubled comma between them count as 2, while
  // "," alone counts 0 and is refused after the loop.
  for (std::string_view piece : algoutils::SplitText(rule.email, ',')) {
    std::string_view address = algoutils::TrimBlanks(piece);
    if (address.empty()) continue;
    if (auto st = mainemail::CheckAddress(address); !st.ok()) {
      return Refused(party, rule, "Email: " + st.error().text);
    }
    ++count;
  }
  if (count == 0) return Refused(party, rule, "Email names no recipient");
  return {};
}

// The first six bytes of the SHA-256 of the rule's compact text (object keys
// sorted), in hexadecimal: 48 bits tell the few rules of one check apart.
std::string ContentDigest(const json& rule) {
  // The replace handler swaps invalid UTF-8 for a replacement character instead of throwing. The
  // whole object goes in, members the checks ignore included, so editing one of those also changes
  // the digest and with it the snapshot name.
  const std::string text = rule.dump(-1, ' ', false, json::error_handler_t::replace);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // A byte yields its high half, then its low half: 0x3f becomes "3f", and six bytes make 12
  // characters.
  for (int i = 0; i < 6; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

}  // namespace

namespace detail {

AlertRule RuleFromJson(const json& rule, size_t position) {
  AlertRule r;
  r.position = position;
  r.action = TextMember(rule, "Action");
  r.days = NumberMember(rule, "Days");
  r.mb = NumberMember(rule, "MB");
  r.email = TextMember(rule, "Email");
  r.url = TextMember(rule, "Url");
  r.digest = ContentDigest(rule);
  return r;
}

}  // namespace detail

const char* RuleFileName(Party party) {
  return party == Party::kConsumer ? "consumeralerts.json" : "produceralerts.json";
}

const char* RuleListName(Party party) {
  return party == Party::kConsumer ? "ConsumerAlerts" : "ProducerAlerts";
}

std::string_view VolumeAction(Party party) { return party == Party::kConsumer ? kEgress : kIngress; }

bool IsCheckedAction(Party party, std::string_view action) {
  return action == kSendEmailAction || action == kAutoDisableAction || action == kServicenowPost ||
         action == VolumeAction(party);
}

algoutils::Result<std::optional<RuleFile>> ReadRuleFile(Party party) {
  std::ifstream in(RuleFileName(party), std::ios::binary);
  // A missing file is an ordinary outcome, an empty optional inside an ok result, so callers test
  // the result first and the optional second.
  if (!in) return std::optional<RuleFile>();
  std::stringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::optional<RuleFile>();
  auto parsed = algoutils::ParseJson<json>(content.str());
  if (!parsed.ok() || !parsed->is_object()) {
    return Error{AlertErrc::kBadRules, std::string(RuleFileName(party)) + " is not a JSON object"};
  }
  const json& doc = *parsed;
  RuleFile file;
  if (auto dash = doc.find("Dashurl"); dash != doc.end() && dash->is_string()) {
    file.dashurl = dash->get<std::string>();
  }
  if (auto list = doc.find(RuleListName(party)); list != doc.end() && list->is_array()) {
    size_t position = 0;
    for (const json& rule : *list) {
      // Counted before the object test, so a skipped entry still uses up a number: in [1, {...}]
      // the rule gets position 2, the same count CheckList uses in its messages.
      ++position;
      if (rule.is_object()) file.rules.push_back(detail::RuleFromJson(rule, position));
    }
  }
  return std::optional<RuleFile>(std::move(file));
}

algoutils::Status CheckRule(Party party, const AlertRule& rule) {
  if (auto st = CheckNumber(party, rule, rule.days, "Days"); !st.ok()) return st;
  if (rule.action == VolumeAction(party)) {
    if (auto st = CheckNumber(party, rule, rule.mb, "MB"); !st.ok()) return st;
  }
  // Tickets go to a form, not to mailboxes, so this branch returns before the recipient check and
  // leaves the Email member unexamined.
  if (rule.action == kServicenowPost) {
    if (!mainemail::IsHttpsUrl(rule.url)) {
      return Refused(party, rule, "Url " + algoutils::JsonQuote(rule.url) + " is not an https address");
    }
    return {};
  }
  return CheckRecipients(party, rule);
}

}  // namespace alerts
