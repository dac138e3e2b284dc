#pragma once
// The codes of alert failures of their own (see algoutils/result.h); the
// registry, mail and ticket failures keep their own codes.
#include <system_error>

namespace alerts {

enum class AlertErrc {
  kBadRules = 1,  // a rules document or rule file that is not a JSON object
  kBadRule,       // a rule the checks cannot take (Days or MB not a whole number, ...)
};

std::error_code make_error_code(AlertErrc e);

}  // namespace alerts

template <>
struct std::is_error_code_enum<alerts::AlertErrc> : std::true_type {};
