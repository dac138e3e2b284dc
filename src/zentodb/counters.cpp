/*
 * Turns the counter texts of a record into whole numbers and back; both ByteTotal overloads go
 * through ByteTotalOf, so a copied record and one read in place give the same total.
 */
#include "zentodb/counters.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "algoutils/numtext.h"

namespace zentodb {
namespace {

bool ParseInt(std::string_view s, int64_t& out) {
  auto n = algoutils::ReadInt(s);
  if (n) out = *n;
  return n.has_value();
}

int64_t ByteTotalOf(const std::string& exact_text, const std::string& kb) {
  int64_t exact = 0;
  if (ParseInt(exact_text, exact)) return exact;
  if (kb.empty()) return 0;
  char* end = nullptr;
  double v = std::strtod(kb.c_str(), &end);
  // The whole text must be one finite number, and the 9e12 bound keeps the product at 9e15 or
  // less, inside int64_t. "1.5" gives 1500, "1.5x" gives 0.
  if (end != kb.c_str() + kb.size() || !std::isfinite(v) || std::fabs(v) > 9e12) return 0;
  return std::llround(v * 1000.0);
}

}  // namespace

int64_t ByteTotal(const Bucket& b, std::string_view exact_key, std::string_view kb_key) {
  return ByteTotalOf(Value(b, exact_key), Value(b, kb_key));
}

int64_t ByteTotal(const BucketView& b, std::string_view exact_key, std::string_view kb_key) {
  return ByteTotalOf(Value(b, exact_key), Value(b, kb_key));
}

std::string FormatKb(int64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1000.0);
  return buf;
}

int64_t StoredCount(const Bucket& b, std::string_view key) {
  int64_t n = 0;
  return ParseInt(Value(b, key), n) ? n : 0;
}

}  // namespace zentodb
