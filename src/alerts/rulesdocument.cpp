/*
 * Checks and normalises a posted alert rules document, then writes it to the rule files.
 * ReadRulesPost parses the body, takes the token out, judges both lists and builds the stored
 * text, which StoreRules writes later. A refused rule does not fail ReadRulesPost: the refusal
 * travels in post.rules, so the caller still gets the token, and StoreRules stops on it.
 */
#include "alerts/rulesdocument.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "alerts/alerterror.h"
#include "alerts/filetext.h"
#include "alerts/rulejson.h"
#include "alerts/rules.h"
#include "algoutils/json.h"

namespace alerts {
namespace {

using algoutils::Error;
using nlohmann::json;

// Whole numbers read as fractions (5.0) are stored as 5.
void WholeNumbersAsIntegers(json& value) {
  // Works in place at every depth: {"Days":5.0} becomes {"Days":5}, while 2.5 and the text "5.0"
  // stay as they are.
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) value = static_cast<int64_t>(d);
    return;
  }
  if (value.is_structured()) {
    for (auto& item : value) WholeNumbersAsIntegers(item);
  }
}

// Outside string literals JSON text holds none of the three characters, so
// replacing them everywhere only touches string contents.
std::string EscapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

// An empty list still counts as carried, so posting [] replaces the party's file, whereas null or
// "" leaves it alone.
bool Carried(const json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && !it->is_null() && *it != "";
}

algoutils::Status CheckList(const json& doc, Party party) {
  const char* key = RuleListName(party);
  if (!Carried(doc, key)) return {};
  const json& list = doc.at(key);
  if (!list.is_array()) return Error{AlertErrc::kBadRule, std::string(key) + " is not a list of rules"};
  size_t position = 0;
  for (const json& item : list) {
    ++position;
    if (!item.is_object()) {
      return Error{AlertErrc::kBadRule,
                   std::string(key) + " rule " + std::to_string(position) + " is not a JSON object"};
    }
    const AlertRule rule = detail::RuleFromJson(item, position);
    // Rules of other actions are kept and taken by no check.
    if (!IsCheckedAction(party, rule.action)) continue;
    if (auto st = CheckRule(party, rule); !st.ok()) return st;
  }
  return {};
}

}  // namespace

algoutils::Result<RulesPost> ReadRulesPost(std::string_view body) {
  // Bounded before anything else: the token sits inside the document.
  auto parsed = algoutils::ParseJson<json>(body);
  if (!parsed.ok() || !parsed->is_object()) {
    return Error{AlertErrc::kBadRules, "the alert rules are not a JSON object"};
  }
  json& doc = *parsed;
  RulesPost post;
  if (auto token = doc.find("Token"); token != doc.end() && token->is_string()) {
    post.token = token->get<std::string>();
  }
  // Must come before the dump below, or the token would land in the stored text.
  doc.erase("Token");
  post.consumer = Carried(doc, "ConsumerAlerts");
  post.producer = Carried(doc, "ProducerAlerts");
  // The consumer list goes first, so when both lists hold a bad rule the consumer one is reported.
  post.rules = CheckList(doc, Party::kConsumer);
  if (post.rules.ok()) post.rules = CheckList(doc, Party::kProducer);
  WholeNumbersAsIntegers(doc);
  try {
    post.stored = EscapeMarkup(doc.dump(-1, ' ', false, json::error_handler_t::strict));
  } catch (const json::exception& e) {
    return Error{std::make_error_code(std::errc::illegal_byte_sequence), e.what()};
  }
  return post;
}

algoutils::Status StoreRules(const RulesPost& post) {
  if (!post.rules.ok()) return post.rules;
  for (Party party : {Party::kConsumer, Party::kProducer}) {
    if (!(party == Party::kConsumer ? post.consumer : post.producer)) continue;
    // The whole document is written, the other party's list included. A failed write ends the
    // loop, so a consumer file already replaced stays replaced.
    if (auto st = detail::WriteWholeFile(RuleFileName(party), post.stored); !st.ok()) return st;
  }
  return {};
}

}  // namespace alerts
