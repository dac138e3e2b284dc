/*
 * Parses a caller's JSON once and then reads typed fields from it. Each getter goes through Find,
 * which answers null for an absent object as for a missing key, so callers need not test present()
 * first.
 */
#include "zentodb/request.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "algoutils/json.h"

namespace zentodb {

RequestObject RequestObject::Parse(std::string_view bytes) {
  RequestObject r;
  auto parsed = algoutils::ParseJson<nlohmann::json>(bytes);
  if (parsed.ok() && parsed->is_object()) {
    // The parsed tree is const and shared, so copies of a RequestObject read the same one.
    r.object_ = std::make_shared<const nlohmann::json>(std::move(parsed).value());
  }
  return r;
}

const nlohmann::json* RequestObject::Find(std::string_view key) const {
  if (!object_) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

std::string RequestObject::Text(std::string_view key) const {
  const auto* v = Find(key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<int64_t> RequestObject::OptInt(std::string_view key) const {
  const auto* v = Find(key);
  if (v == nullptr) return std::nullopt;
  // The library counts unsigned numbers as integers too; they are left to the range check below,
  // where 9223372036854775808 gives no value instead of turning negative.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

int64_t RequestObject::Int(std::string_view key, int64_t fallback) const {
  return OptInt(key).value_or(fallback);
}

std::optional<double> RequestObject::Number(std::string_view key) const {
  const auto* v = Find(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace zentodb
