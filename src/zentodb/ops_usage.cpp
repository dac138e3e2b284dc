// Usage additions of the hourly roll-up: read usage of a consumer (10) and
// write usage of a topic (12). A missing counter counts as 0, so the first
// addition is kept.
#include <cmath>

#include "algoutils/logline.h"
#include "zentodb/counters.h"
#include "zentodb/ops.h"

namespace zentodb::ops {
namespace {

namespace log = algoutils::log;
using algoutils::Error;

// The bytes of the request; missing, null, negative or not a number add nothing.
int64_t RequestBytes(const RequestObject& r, std::string_view key) {
  if (auto n = r.OptInt(key)) return *n > 0 ? *n : 0;
  if (auto d = r.Number(key)) return *d > 0 && *d < 9e18 ? std::llround(*d) : 0;
  return 0;
}

void AddBytes(Bucket& b, const char* exact_key, const char* kb_key, int64_t bytes) {
  int64_t total = ByteTotal(b, exact_key, kb_key) + bytes;
  b[exact_key] = std::to_string(total);
  b[kb_key] = FormatKb(total);
}

void AddCount(Bucket& b, const char* key, int64_t n) {
  b[key] = std::to_string(StoredCount(b, key) + n);
}

}  // namespace

OpResult AddReadUsage(Context& c) {
  const RequestObject& r = c.req;
  auto found = EditBucket(c.store, r.Text("Consumerid"), [&](Bucket& b) {
    b["LastReadofTopic"] = r.Text("Created");
    b["LastOffsetReadofTopic"] = std::to_string(r.Int("Offset"));
    AddBytes(b, kBytesReadExact, kBytesReadKb, RequestBytes(r, "Bytesread"));
    AddCount(b, "Activereaddays", r.Int("Activereaddays"));
  });
  if (!found.ok()) return found.error();
  if (!*found) log::Warn("Opendb zentodb  no bucket");
  return Reply("");
}

OpResult AddWriteUsage(Context& c) {
  const RequestObject& r = c.req;
  auto found = EditBucket(c.store, c.bkname, [&](Bucket& b) {
    b["LastWriteToTopic"] = r.Text("Created");
    SetIfGiven(b, "QUILDALGOSERVER", r.Text("Quildserver"));
    SetIfGiven(b, "QUILDMICROSERVICE", r.Text("Quildmicroservice"));
    if (int64_t port = r.Int("Quildport", -1); port >= 0) b["QUILDPORT"] = std::to_string(port);
    AddBytes(b, kBytesWrittenExact, kBytesWrittenKb, RequestBytes(r, "Byteswritten"));
    AddCount(b, "Activewritedays", r.Int("Activewritedays"));
  });
  if (!found.ok()) return found.error();
  if (!*found) log::Warn("Opendb zentodb  no bucket");
  return Reply("");
}

}  // namespace zentodb::ops
