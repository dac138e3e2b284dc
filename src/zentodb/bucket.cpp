/*
 * Turns a bucket of key and value texts into one byte string and back. Reading goes through
 * BucketView::Over, which walks the whole record once and refuses a damaged one; after that,
 * lookups and ToBucket walk the same pairs without checking again. The view points into the
 * caller's bytes, so these must outlive it and the texts it returns.
 */
#include "zentodb/bucket.h"

#include <cstdint>

#include "zentodb/registryerror.h"

namespace zentodb {
namespace {

// Format: one version byte, then the pair count and each key and value as a
// varint length followed by the bytes.
constexpr char kVersion = 1;

// Seven bits per byte, lowest first, with the high bit set on all but the last: 300 becomes 0xAC
// 0x02.
void PutVarint(std::string& out, uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7f) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

bool GetVarint(std::string_view& in, uint64_t& n) {
  if (!in.empty() && static_cast<unsigned char>(in.front()) < 0x80) {  // the common short text
    n = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    return true;
  }
  n = 0;
  // Shifts 0 to 63 allow ten bytes, enough for 64 bits; a number still unfinished then is refused.
  for (int shift = 0; shift < 64; shift += 7) {
    if (in.empty()) return false;
    auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    n |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

bool GetText(std::string_view& in, std::string_view& out) {
  uint64_t len = 0;
  // The length is compared with what is left before it is used, so a text never reaches past the
  // record.
  if (!GetVarint(in, len) || len > in.size()) return false;
  out = in.substr(0, len);
  in.remove_prefix(len);
  return true;
}

}  // namespace

std::string EncodeBucket(const Bucket& bucket) {
  std::string out;
  // Only an estimate to spare reallocations; longer varints just let the string grow.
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

algoutils::Result<BucketView> BucketView::Over(std::string_view bytes) {
  const algoutils::Error damaged{RegistryErrc::kDamaged, "registry record is damaged"};
  if (bytes.empty() || bytes.front() != kVersion) return damaged;
  bytes.remove_prefix(1);
  uint64_t count = 0;
  // A pair takes at least two bytes, so a count above the bytes left cannot be true; refusing it
  // also bounds the loop below.
  if (!GetVarint(bytes, count) || count > bytes.size()) return damaged;
  std::string_view pairs = bytes;
  std::string_view text;
  for (uint64_t i = 0; i < 2 * count; ++i) {
    if (!GetText(bytes, text)) return damaged;
  }
  // Bytes left after the last pair mean the count and the content disagree.
  if (!bytes.empty()) return damaged;
  return BucketView(pairs, count);
}

// Scans from the first pair on each call, so the cost grows with the record.
std::optional<std::string_view> BucketView::Find(std::string_view key) const {
  std::string_view in = pairs_;
  std::string_view k;
  std::string_view v;
  for (uint64_t i = 0; i < count_; ++i) {
    GetText(in, k);  // checked by Over
    GetText(in, v);
    if (k == key) return v;
  }
  return std::nullopt;
}

Bucket BucketView::ToBucket() const {
  Bucket bucket;
  std::string_view in = pairs_;
  std::string_view k;
  std::string_view v;
  for (uint64_t i = 0; i < count_; ++i) {
    GetText(in, k);
    GetText(in, v);
    // A damaged record may repeat a key: the first one counts, as in Find.
    bucket.emplace(std::string(k), std::string(v));
  }
  return bucket;
}

algoutils::Result<Bucket> DecodeBucket(std::string_view bytes) {
  auto view = BucketView::Over(bytes);
  if (!view.ok()) return view.error();
  return view->ToBucket();
}

// A missing key and an empty value both give ""; Has tells them apart.
std::string Value(const Bucket& bucket, std::string_view key) {
  auto it = bucket.find(key);
  return it == bucket.end() ? std::string() : it->second;
}

bool Has(const Bucket& bucket, std::string_view key) { return bucket.find(key) != bucket.end(); }

std::string Value(const BucketView& bucket, std::string_view key) {
  auto v = bucket.Find(key);
  return v ? std::string(*v) : std::string();
}

bool Has(const BucketView& bucket, std::string_view key) { return bucket.Find(key).has_value(); }

bool IsActive(const BucketView& bucket) {
  auto v = bucket.Find("Isactive");
  return v && *v == "1";
}

bool IsActive(const Bucket& bucket) {
  auto it = bucket.find(std::string_view("Isactive"));
  return it != bucket.end() && it->second == "1";
}

}  // namespace zentodb
