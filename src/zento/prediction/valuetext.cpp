#include "zento/prediction/valuetext.h"

#include <charconv>
#include <cmath>

namespace zento::prediction {

std::string JsonValueText(const algoutils::OJson& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  if (value.is_number_float()) {
    const double v = value.get<double>();
    if (!std::isfinite(v)) return {};
    if (v == 0) return "0";
    // Fixed notation without a precision: the shortest digits that read back.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }
  return algoutils::DumpJson(value);
}

}  // namespace zento::prediction
