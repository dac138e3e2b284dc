/*
 * Turns AlertErrc values into std::error_codes of one static category, its texts in the
 * enumerators' order.
 */
#include "alerts/alerterror.h"

#include "algoutils/errors.h"

namespace alerts {

std::error_code make_error_code(AlertErrc e) {
  static const algoutils::DomainCategory category(
      "alerts", {"the alert rules are not a JSON object", "an alert rule cannot be used"});
  return {static_cast<int>(e), category};
}

}  // namespace alerts
