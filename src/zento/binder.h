#pragma once
// Binds named form values into a request record's fields, in the order of the
// handler's parameter table. An absent or empty value keeps the field's
// default; the first whole number that does not parse stops the binding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"
#include "zento/http/request.h"

namespace zento {

class ParamBinder {
 public:
  explicit ParamBinder(const http::FormValues& form) : form_(form) {}

  ParamBinder& Text(std::string_view name, std::string& field);
  ParamBinder& Int(std::string_view name, int64_t& field);
  ParamBinder& Int(std::string_view name, int& field);

  // The conversion error of the first value that did not parse
  // (BadRequestErrc::kInvalidParameter).
  const std::optional<algoutils::Error>& error() const { return error_; }
  bool ok() const { return !error_; }

 private:
  const std::string* Value(std::string_view name) const;
  void Fail(std::string_view name, const std::string& text);

  const http::FormValues& form_;
  std::optional<algoutils::Error> error_;
};

// Whether the binding error is that of the parameter `name` (its value did
// not convert).
bool FailedOn(const algoutils::Error& error, std::string_view name);

// While one lives, the binders of its thread record every parameter they are
// asked for, in order, with its kind and the field's value before binding
// (its default): the parameters a handler binds, as the route reference
// lists them. Traces nest; the innermost records.
class BindingTrace {
 public:
  struct Parameter {
    std::string name;
    bool whole_number = false;
    std::string default_value;
  };

  BindingTrace();
  ~BindingTrace();
  BindingTrace(const BindingTrace&) = delete;
  BindingTrace& operator=(const BindingTrace&) = delete;

  const std::vector<Parameter>& parameters() const { return parameters_; }

 private:
  friend class ParamBinder;
  static void Record(std::string_view name, bool whole_number, std::string default_value);

  BindingTrace* outer_;
  std::vector<Parameter> parameters_;
};

}  // namespace zento
