#include "zento/binder.h"

#include <limits>

#include "algoutils/errors.h"
#include "algoutils/numtext.h"

namespace zento {

const std::string* ParamBinder::Value(std::string_view name) const {
  if (error_) return nullptr;
  const std::string* v = form_.First(name);
  return (v == nullptr || v->empty()) ? nullptr : v;
}

void ParamBinder::Fail(std::string_view name, const std::string& text) {
  error_ = algoutils::Error{algoutils::BadRequestErrc::kInvalidParameter,
                            "cannot read " + std::string(name) + ": " + text};
}

ParamBinder& ParamBinder::Text(std::string_view name, std::string& field) {
  if (const std::string* v = Value(name)) field = *v;
  return *this;
}

ParamBinder& ParamBinder::Int(std::string_view name, int64_t& field) {
  if (const std::string* v = Value(name)) {
    auto n = algoutils::ParseWholeNumber(*v);
    if (n.ok()) {
      field = *n;
    } else {
      Fail(name, n.error().text);
    }
  }
  return *this;
}

ParamBinder& ParamBinder::Int(std::string_view name, int& field) {
  int64_t wide = field;
  Int(name, wide);
  if (!error_) {
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
      Fail(name, "parsing \"" + *form_.First(name) + "\": value out of range");
    } else {
      field = static_cast<int>(wide);
    }
  }
  return *this;
}

}  // namespace zento
