#pragma once
// Usage counters of consumer and topic records. Byte totals are kept exact as
// a whole number of bytes ("Bytesread(B)", "Byteswritten(B)"); the kilobyte
// texts ("Bytesread(Kb)", "Byteswritten(Kb)", kilobytes of 1000 bytes with
// one decimal) are written beside them for readers of the record and are
// derived from the exact total, so no rounding ever accumulates.
#include <cstdint>
#include <string>
#include <string_view>

#include "zentodb/bucket.h"

namespace zentodb {

inline constexpr const char* kBytesReadKb = "Bytesread(Kb)";
inline constexpr const char* kBytesReadExact = "Bytesread(B)";
inline constexpr const char* kBytesWrittenKb = "Byteswritten(Kb)";
inline constexpr const char* kBytesWrittenExact = "Byteswritten(B)";

// The exact byte total of a record: the exact key when present, else the
// kilobyte text times 1000; 0 when neither parses.
int64_t ByteTotal(const Bucket& b, std::string_view exact_key, std::string_view kb_key);
int64_t ByteTotal(const BucketView& b, std::string_view exact_key, std::string_view kb_key);

// Kilobytes with one decimal ("%.1f" of bytes / 1000).
std::string FormatKb(int64_t bytes);

// A stored decimal count; text that does not parse counts as 0.
int64_t StoredCount(const Bucket& b, std::string_view key);

}  // namespace zentodb
