#pragma once
// A registry record ("bucket"): a map of keys to texts, stored as one value
// under the bucket's name. The encoding is length-prefixed so any bytes
// survive, and decoding checks every length so a damaged value is an error,
// never a crash.
#include <map>
#include <string>
#include <string_view>

#include "algoutils/result.h"

namespace zentodb {

using Bucket = std::map<std::string, std::string, std::less<>>;

std::string EncodeBucket(const Bucket& bucket);
algoutils::Result<Bucket> DecodeBucket(std::string_view bytes);

// The value of a key, or "" when the key is absent.
std::string Value(const Bucket& bucket, std::string_view key);
bool Has(const Bucket& bucket, std::string_view key);
// A record is active when its Isactive is exactly "1".
bool IsActive(const Bucket& bucket);

}  // namespace zentodb
