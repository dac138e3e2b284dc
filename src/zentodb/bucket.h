#pragma once
// A registry record ("bucket"): a map of keys to texts, stored as one value
// under the bucket's name. The encoding is length-prefixed so any bytes
// survive, and decoding checks every length so a damaged value is an error,
// never a crash.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace zentodb {

using Bucket = std::map<std::string, std::string, std::less<>>;

std::string EncodeBucket(const Bucket& bucket);
algoutils::Result<Bucket> DecodeBucket(std::string_view bytes);

// An encoded bucket read in place, without copying: walks over thousands of
// records look up a few keys each. Valid only while the bytes are (inside
// the transaction that read them).
class BucketView {
 public:
  // Checks the whole encoding first, so lookups never run past the bytes.
  static algoutils::Result<BucketView> Over(std::string_view bytes);
  std::optional<std::string_view> Find(std::string_view key) const;
  Bucket ToBucket() const;

 private:
  explicit BucketView(std::string_view pairs, uint64_t count) : pairs_(pairs), count_(count) {}
  std::string_view pairs_;
  uint64_t count_;
};

// The value of a key, or "" when the key is absent.
std::string Value(const Bucket& bucket, std::string_view key);
std::string Value(const BucketView& bucket, std::string_view key);
bool Has(const Bucket& bucket, std::string_view key);
bool Has(const BucketView& bucket, std::string_view key);
// A record is active when its Isactive is exactly "1".
bool IsActive(const Bucket& bucket);
bool IsActive(const BucketView& bucket);

}  // namespace zentodb
