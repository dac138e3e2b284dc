// Isactive of one record: 11 and 14 (topic or group, answering SUCCESS), 36
// and 331 (topic), 33 and 34 (consumer).
#include "algoutils/logline.h"
#include "zentodb/ops.h"

namespace zentodb::ops {
namespace {
namespace log = algoutils::log;
using algoutils::Error;
}  // namespace

OpResult SetActive(Context& c, int operation) {
  const bool active = operation == 14 || operation == 34 || operation == 36;
  auto found = EditBucket(c.store, c.bkname, [&](Bucket& b) { b["Isactive"].assign(1, active ? '1' : '0'); });
  if (!found.ok()) return found.error();
  const bool missing = !*found;

  switch (operation) {
    case 11:
      if (!missing) return Reply("SUCCESS");
      log::Warn("Opendb zentodb  no bucket");
      log::Error("Opendb zentodb  topic does not exist");
      return Reply("ERROR: Does not exist");
    case 14:
      if (!missing) return Reply("SUCCESS");
      log::Warn("Opendb zentodb  no bucket");
      log::Warn("Opendb zentodb  no bucket");
      return Reply("ERROR: Does not exist");
    case 36:
      if (missing) log::Error("Opendb zentodb topic does not exist - " + c.bkname);
      return Reply("");
    case 331:
      if (missing) log::Error("Opendb zentodb producerid does not exist - " + c.bkname);
      return Reply("");
    default:  // 33, 34
      if (missing) log::Error("Opendb zentodb consumerid does not exist - " + c.bkname);
      return Reply("");
  }
}

}  // namespace zentodb::ops
