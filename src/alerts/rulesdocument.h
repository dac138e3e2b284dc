#pragma once
// The alert rules document that "/zentoalerts" stores: one JSON object with
// "ConsumerAlerts", "ProducerAlerts", "Dashurl" and the administrator's
// "Token". It is stored without the token in "consumeralerts.json" and
// "produceralerts.json" (the same text in both): compact, the keys of every
// object in byte order, "<", ">" and "&" as \u003c, \u003e, \u0026, whole
// numbers without a fraction.
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace alerts {

struct RulesPost {
  std::string token;    // the "Token" text; empty when absent or not a text
  std::string stored;   // the stored form
  bool consumer = false;  // "ConsumerAlerts" present, and neither null nor ""
  bool producer = false;  // the same for "ProducerAlerts"
  algoutils::Status rules;  // why a rule the checks would take is refused
};

// kBadRules when the body is not a JSON object; illegal_byte_sequence when it
// cannot be written out again.
algoutils::Result<RulesPost> ReadRulesPost(std::string_view body);

// Refuses the post when a rule is refused; otherwise writes the rule file of
// each list the post carries, each replaced whole. A file the post does not
// carry keeps its content.
algoutils::Status StoreRules(const RulesPost& post);

}  // namespace alerts
