#pragma once
// Binds named form values into a request record's fields, in the order of the
// handler's parameter table. An absent or empty value keeps the field's
// default; the first whole number that does not parse stops the binding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace zento
