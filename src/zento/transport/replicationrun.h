#pragma once
// One replication run over a checked plan: connect every source and
// destination, select the topics, prepare the destination topics with their
// log and exception topics and resume points, copy every partition from its
// resume point, record each copy, close every connection.
#include <cstdint>
#include <string>
#include <vector>

#include "algoutils/result.h"
#include "zento/transport/replicationplan.h"

namespace zento::transport {

struct ReplicationTotals {
  int64_t pairs = 0;       // source and destination pairs that could be connected
  int64_t partitions = 0;  // source partitions selected
  int64_t copied = 0;      // messages written to a destination and logged as good
  int64_t found = 0;       // of those, copies earlier runs had left without a record
  int64_t failed = 0;      // messages recorded in an exception topic
  // The copies that did not reach the end the run selected.
  std::vector<StoppedCopy> stopped;
  // Messages gone from the sources before they were copied.
  std::vector<LostMessages> lost;
  // The sources (as shown) of which the filter selected no topic.
  std::vector<std::string> unmatched;
};

// Returns when every copy has ended and every connection is closed. Problems
// are reported by log lines and in `stopped`; an error only when no pair
// could be connected.
algoutils::Result<ReplicationTotals> startmainstreamwrite(const ReplicationPlan& plan);

}  // namespace zento::transport
