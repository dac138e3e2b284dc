#pragma once
// The text a JSON value contributes where the engine's model fields and the
// input rows carry values as texts.
#include <string>

#include "algoutils/json.h"

namespace zento::prediction {

// A string's content; a number in plain decimal (whole numbers exact and
// without a fraction, others the shortest round-trip digits, never an
// exponent); "true" or "false"; "" for null; objects and lists as compact JSON.
std::string JsonValueText(const algoutils::OJson& value);

}  // namespace zento::prediction
