#pragma once
// Alert rules as the checks read them: the rule list of one party from its
// rule file ("consumeralerts.json" or "produceralerts.json", written by
// "/zentoalerts"), read whole at the start of every check run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"

namespace alerts {

// Consumers are checked against the registry's active consumers, producers
// against its active topics.
enum class Party { kConsumer, kProducer };

inline constexpr std::string_view kSendEmailAction = "Send email";
inline constexpr std::string_view kAutoDisableAction = "Auto disable";
inline constexpr std::string_view kServicenowPost = "Servicenow Post";
inline constexpr std::string_view kEgress = "Egress";    // consumer rules
inline constexpr std::string_view kIngress = "Ingress";  // producer rules

const char* RuleFileName(Party party);  // "consumeralerts.json", "produceralerts.json"
const char* RuleListName(Party party);  // "ConsumerAlerts", "ProducerAlerts"
// "Egress" or "Ingress".
std::string_view VolumeAction(Party party);
// True for the four actions the party's checks take (exact text).
bool IsCheckedAction(Party party, std::string_view action);

// "Days" or "MB" of a rule: a JSON number or a text holding a decimal whole
// number.
struct RuleNumber {
  bool present = false;
  std::string text;              // as the rule shows it; mail headers quote it
  std::optional<int64_t> value;  // none: missing, or not a whole number
};

struct AlertRule {
  size_t position = 0;  // place in its list, from 1
  std::string action;
  RuleNumber days;
  RuleNumber mb;
  std::string email;  // recipients separated by ","
  std::string url;    // the ServiceNow form
  // A short digest of the rule's whole content, keys in order: names the
  // rule's own snapshot files, so editing or moving other rules leaves them be.
  std::string digest;
};

struct RuleFile {
  std::string dashurl;
  std::vector<AlertRule> rules;  // the list's objects, in file order
};

// The party's rule file. None when it is missing or cannot be read; the
// error kBadRules when its content is not a JSON object.
algoutils::Result<std::optional<RuleFile>> ReadRuleFile(Party party);

// Whether the checks can act on the rule under its action: Days a whole
// number; MB too for the volume action; recipients that are mail addresses
// (no line break, markup or blank) for the mail actions; an https form
// address for tickets. kBadRule with the reason otherwise.
algoutils::Status CheckRule(Party party, const AlertRule& rule);

}  // namespace alerts
