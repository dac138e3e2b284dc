/*
 * Reads form values into typed fields through calls that can be chained. The first value that does
 * not convert is kept as the error, and from then on the calls leave their fields alone, so one
 * check at the end of the chain is enough.
 */
#include "zento/http/binder.h"

#include <charconv>
#include <limits>

namespace zento::http {

algoutils::Result<int64_t> ParseWholeNumber(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // from_chars stops at the first non-digit, so `12a` is sorted out here as bad syntax, as are an
  // empty text and a lone sign.
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (!all_digits) {
    return algoutils::Error{"parsing \"" + std::string(text) + "\": invalid syntax"};
  }
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (ec != std::errc() || ptr != digits.data() + digits.size() || magnitude > limit) {
    return algoutils::Error{"parsing \"" + std::string(text) + "\": value out of range"};
  }
  // A magnitude of 2^63 does not fit int64_t, so the lowest value is returned directly, not by
  // negating.
  if (negative) return magnitude == limit ? std::numeric_limits<int64_t>::min()
                                          : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

const std::string* ParamBinder::Value(std::string_view name) const {
  if (error_) return nullptr;
  const std::string* v = form_.First(name);
  return (v == nullptr || v->empty()) ? nullptr : v;
}

ParamBinder& ParamBinder::Text(std::string_view name, std::string& field) {
  if (const std::string* v = Value(name)) field = *v;
  return *this;
}

ParamBinder& ParamBinder::Int(std::string_view name, int64_t& field) {
  if (const std::string* v = Value(name)) {
    auto n = ParseWholeNumber(*v);
    if (n.ok()) {
      field = *n;
    } else {
      error_ = "cannot read " + std::string(name) + ": " + n.error();
    }
  }
  return *this;
}

ParamBinder& ParamBinder::Int(std::string_view name, int& field) {
  // Starting from the field's own value keeps it when the parameter is missing. 3000000000 parses
  // as 64 bits but is above 2147483647, so it is refused with the field unchanged.
  int64_t wide = field;
  Int(name, wide);
  if (!error_) {
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
      error_ = "cannot read " + std::string(name) + ": parsing \"" + *form_.First(name) +
               "\": value out of range";
    } else {
      field = static_cast<int>(wide);
    }
  }
  return *this;
}

}  // namespace zento::http
