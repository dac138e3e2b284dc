#pragma once
// The registry request object: the JSON text of one caller's record. Each
// operation reads the keys it needs by exact name; a key that is missing,
// null or of another JSON type gives the field's default. Bytes that are not
// a JSON object make the object absent (every key missing).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zentodb {

class RequestObject {
 public:
  static RequestObject Parse(std::string_view bytes);

  bool present() const { return object_ != nullptr; }
  std::string Text(std::string_view key) const;
  int64_t Int(std::string_view key, int64_t fallback = 0) const;
  // No value for a missing, null or mistyped key.
  std::optional<int64_t> OptInt(std::string_view key) const;
  // A number of any form (integer or with a fraction); none otherwise.
  std::optional<double> Number(std::string_view key) const;

 private:
  const nlohmann::json* Find(std::string_view key) const;
  std::shared_ptr<const nlohmann::json> object_;
};

}  // namespace zentodb
