#pragma once
// The last-commit rule (WRITELASTCOMMIT "1"): per cluster, topic and
// partition the QZT id table keeps the last offset a read actually read. A
// read asks for it before deciding its window and moves it only after the
// read handed messages over, so no offset is skipped and, without window
// overlap, none is read twice. The cluster of the row is always the
// configured KAFKA_CONNECT_BOOTSTRAP_SERVERS.
#include <cstdint>
#include <string>

namespace streamreader {

struct StoredCommit {
  int processed = 0;    // 1: nothing newer than the stored offset (or an empty partition)
  int64_t stored = -1;  // last offset read, -1 when none is known
  bool row = false;     // the partition has a row (an update, not an insert, moves it)
};

// `offset` is the partition's newest offset N. Without WRITELASTCOMMIT "1",
// or when MySQL cannot be used, (0, -1): the rollback window applies.
// `enabletls` and `numpartitions` have no effect.
StoredCommit checkstorecommit(const std::string& topic, int enabletls, int32_t partition,
                              int64_t offset, int numpartitions, int64_t maxrows);

// Records `lastread` as the partition's last offset read: an update of its
// row, or an insert when it had none. Logs and gives up when MySQL cannot be
// used.
void storelastcommit(const std::string& topic, int32_t partition, int64_t lastread,
                     const StoredCommit& before);

}  // namespace streamreader
