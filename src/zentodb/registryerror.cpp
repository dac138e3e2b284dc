/*
 * Makes std::error_code values for registry failures from one shared category, whose texts follow
 * the order of the enum's values from 1.
 */
#include "zentodb/registryerror.h"

#include "algoutils/errors.h"

namespace zentodb {

std::error_code make_error_code(RegistryErrc e) {
  static const algoutils::DomainCategory category(
      "registry", {"registry store unavailable", "registry transaction failed", "registry write refused",
                   "registry record damaged", "vault unusable", "record already registered"});
  return {static_cast<int>(e), category};
}

}  // namespace zentodb
