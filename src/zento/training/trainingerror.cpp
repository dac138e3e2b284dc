/*
 * Turns TrainingErrc values into std::error_code under one "training" category.
 */
#include "zento/training/trainingerror.h"

#include "algoutils/errors.h"

namespace zento::training {

std::error_code make_error_code(TrainingErrc e) {
  // The texts follow the order of TrainingErrc, starting at kNotJson. The category is static
  // because error codes compare categories by address.
  static const algoutils::DomainCategory category(
      "training", {"not a JSON object", "variables missing", "dependent values all the same",
                   "too few rows", "invalid process logic", "unequal rows"});
  return {static_cast<int>(e), category};
}

}  // namespace zento::training
