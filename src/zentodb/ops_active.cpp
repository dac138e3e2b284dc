// Isactive of one record: 11 and 14 (topic or group, answering SUCCESS), 36
// and 331 (topic, answering nothing), 33 and 34 (consumer).
#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "zentodb/ops.h"

namespace zentodb::ops {
namespace {
namespace log = algoutils::log;
using algoutils::Error;
}  // namespace

// One handler serves six operation numbers: it works out the flag, edits the single record named
// by bkname, then shapes the answer by operation. A failed transaction is returned as an error
// before any of the replies is considered.
OpResult SetActive(Context& c, Op operation) {
  // Operations not named here write '0', so a further activating operation has to join this list
  // or it would deactivate.
  const bool active = operation == Op::kActivate || operation == Op::kActivateConsumer ||
                      operation == Op::kActivateTopicQuietly;
  auto found = EditBucket(c.store, c.bkname, [&](Bucket& b) { b["Isactive"].assign(1, active ? '1' : '0'); });
  if (!found.ok()) return found.error();
  const bool missing = !*found;

  // The quiet and the consumer operations answer the same empty text either way, so only the
  // verdict tells a caller that the record was absent: 36 on an unknown name gives "" with
  // kNotFound.
  const Verdict verdict = missing ? Verdict::kNotFound : Verdict::kDone;
  switch (operation) {
    case Op::kDeactivate:
      if (!missing) return Reply("SUCCESS");
      log::Warn("Opendb zentodb  no bucket");
      log::Error("Opendb zentodb  topic does not exist");
      return NotFound("ERROR: Does not exist");
    case Op::kActivate:
      if (!missing) return Reply("SUCCESS");
      log::Warn("Opendb zentodb  no bucket");
      log::Warn("Opendb zentodb  no bucket");
      return NotFound("ERROR: Does not exist");
    case Op::kActivateTopicQuietly:
      if (missing) log::Error("Opendb zentodb topic does not exist - " + algoutils::Excerpt(c.bkname));
      return Reply("", verdict);
    case Op::kDeactivateTopicQuietly:
      if (missing) log::Error("Opendb zentodb producerid does not exist - " + algoutils::Excerpt(c.bkname));
      return Reply("", verdict);
    default:  // the consumer's: 33, 34
      if (missing) log::Error("Opendb zentodb consumerid does not exist - " + algoutils::Excerpt(c.bkname));
      return Reply("", verdict);
  }
}

}  // namespace zentodb::ops
