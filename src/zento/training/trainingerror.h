#pragma once
// The codes of training datasets that cannot be built or labelled (see
// algoutils/result.h). The texts keep the wording callers answer with.
#include <system_error>

namespace zento::training {

enum class TrainingErrc {
  kNotJson = 1,       // the envelope or the document is not a JSON object
  kMissingVariables,  // the dependent or independent variables are not in the data
  kAllTheSame,        // every value of the dependent is the same
  kTooFewRows,        // fewer rows than a model needs
  kBadProcessLogic,   // a bound of the processlogic rules is not a number
  kUnequalRows,       // variables of a labelled dataset hold unequal numbers of rows
};

std::error_code make_error_code(TrainingErrc e);

}  // namespace zento::training

template <>
struct std::is_error_code_enum<zento::training::TrainingErrc> : std::true_type {};
