/*
 * Looks up in the QZT table how far a partition was read before, and moves that mark after a read.
 * checkstorecommit turns the newest offset and the stored rows into a StoredCommit: nothing to do,
 * start by rollback, or go on from a stored offset. Its `row` flag has to reach storelastcommit
 * unchanged, since that picks update or insert by it. When the database cannot be opened, both log
 * an error and return early.
 */
#include "streamreader/lastcommit.h"

#include <algorithm>

#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/settings.h"
#include "streamreader/window.h"
#include "zentodb/qzttable.h"

namespace streamreader {

namespace log = algoutils::log;

namespace {

const std::string& Cluster() { return algoutils::settings().KAFKA_CONNECT_BOOTSTRAP_SERVERS; }

}  // namespace

StoredCommit checkstorecommit(const std::string& topic, int /*enabletls*/, int32_t partition,
                              int64_t offset, int /*numpartitions*/, int64_t maxrows) {
  if (algoutils::settings().WRITELASTCOMMIT != "1") return {};
  if (offset == 0) {
    log::Warn("checkstorecommit Offset = 0 will not commit.");
    return StoredCommit{1, -1};
  }
  auto pool = zentodb::opendb();
  if (!pool.ok()) {
    algoutils::ReportError("checkstorecommit Problem Opening MySQL DB: " + pool.error().text +
                           " - Aborting.");
    return {};
  }
  auto query = zentodb::LastCommitQuery();
  if (!query.ok()) return {};
  std::vector<std::string> values = zentodb::rawQuerygeneral(
      *pool.value(), query.value(), {Cluster(), topic, std::to_string(partition)});
  // Two rows can exist when two processes inserted at once; the furthest wins.
  int64_t stored = -1;
  // Text that is not a number counts as -1, so a bad row does not hide a good one: "abc" and "41"
  // give 41.
  for (const auto& v : values) stored = std::max(stored, algoutils::ReadInt(v).value_or(-1));
  if (values.empty()) return {};
  // The newest offset is one past the last message. With 100, a stored 99 means everything is
  // read, 40 is returned as the place to go on from, and 100 or more is refused here.
  if (stored > offset - 1 || stored < 0) {
    // Beyond the partition's end (the topic was made anew) or not a number:
    // start afresh and overwrite the row after the read.
    log::Warn("checkstorecommit Stored offset=" + std::to_string(stored) + " in partition=" +
              std::to_string(partition) + " in topic=" + topic +
              " is not below the newest offset=" + std::to_string(offset) + "; it is not used.");
    // `row` stays true although the offset is dropped, so storelastcommit updates the row instead
    // of inserting another.
    return StoredCommit{0, -1, true};
  }
  if (stored == offset - 1) return StoredCommit{1, stored, true};
  (void)checkwindowsize(Cluster(), topic, stored, offset, maxrows);
  return StoredCommit{0, stored, true};
}

void storelastcommit(const std::string& topic, int32_t partition, int64_t lastread,
                     const StoredCommit& before) {
  auto pool = zentodb::opendb();
  if (!pool.ok()) {
    algoutils::ReportError("storelastcommit Problem Opening MySQL DB: " + pool.error().text +
                           " - Aborting.");
    return;
  }
  const std::string p = std::to_string(partition);
  const std::string at = p + ":" + std::to_string(lastread);
  if (before.row) {
    log::Info("checkstorecommit For Cluster:" + Cluster() + " Topic:" + topic +
              " Updating Partition:Offset: " + at + ", Previous Partition:Offset: " + p + ":" +
              std::to_string(before.stored));
  } else {
    log::Info("checkstorecommit For Cluster:" + Cluster() + " Topic:" + topic +
              " Inserting Partition:Offset: " + at);
  }
  (void)zentodb::doupdaterec(*pool.value(), Cluster(), topic, p, std::to_string(lastread),
                             before.row ? 0 : 1);
}

}  // namespace streamreader
