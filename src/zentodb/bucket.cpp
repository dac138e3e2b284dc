#include "zentodb/bucket.h"

#include <cstdint>

namespace zentodb {
namespace {

// Format: one version byte, then the pair count and each key and value as a
// varint length followed by the bytes.
constexpr char kVersion = 1;

void PutVarint(std::string& out, uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7f) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

bool GetVarint(std::string_view& in, uint64_t& n) {
  n = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (in.empty()) return false;
    auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    n |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

bool GetText(std::string_view& in, std::string& out) {
  uint64_t len = 0;
  if (!GetVarint(in, len) || len > in.size()) return false;
  out.assign(in.substr(0, len));
  in.remove_prefix(len);
  return true;
}

}  // namespace

std::string EncodeBucket(const Bucket& bucket) {
  std::string out;
  size_t size = 8;
  for (const auto& [k, v] : bucket) size += k.size() + v.size() + 4;
  out.reserve(size);
  out.push_back(kVersion);
  PutVarint(out, bucket.size());
  for (const auto& [k, v] : bucket) {
    PutVarint(out, k.size());
    out.append(k);
    PutVarint(out, v.size());
    out.append(v);
  }
  return out;
}

algoutils::Result<Bucket> DecodeBucket(std::string_view bytes) {
  const algoutils::Error damaged{"registry record is damaged"};
  if (bytes.empty() || bytes.front() != kVersion) return damaged;
  bytes.remove_prefix(1);
  uint64_t count = 0;
  if (!GetVarint(bytes, count) || count > bytes.size()) return damaged;
  Bucket bucket;
  std::string key;
  std::string value;
  for (uint64_t i = 0; i < count; ++i) {
    if (!GetText(bytes, key) || !GetText(bytes, value)) return damaged;
    bucket.insert_or_assign(key, value);
  }
  if (!bytes.empty()) return damaged;
  return bucket;
}

std::string Value(const Bucket& bucket, std::string_view key) {
  auto it = bucket.find(key);
  return it == bucket.end() ? std::string() : it->second;
}

bool Has(const Bucket& bucket, std::string_view key) { return bucket.find(key) != bucket.end(); }

bool IsActive(const Bucket& bucket) {
  auto it = bucket.find(std::string_view("Isactive"));
  return it != bucket.end() && it->second == "1";
}

}  // namespace zentodb
