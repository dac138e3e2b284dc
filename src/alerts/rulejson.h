#pragma once
// Reading one rule out of its JSON object; shared by the rule files and the
// rules document of "/zentoalerts". Internal to the package.
#include <nlohmann/json.hpp>

#include "alerts/rules.h"

namespace alerts::detail {

// Members of another type than the rule expects read as empty texts (a
// number as its decimal text for "Days" and "MB").
AlertRule RuleFromJson(const nlohmann::json& rule, size_t position);

}  // namespace alerts::detail
