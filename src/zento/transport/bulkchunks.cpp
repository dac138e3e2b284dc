#include "zento/transport/bulkchunks.h"

#include <algorithm>

namespace zento::transport {

std::vector<IdxRange> Partition(int64_t collectionLen, int64_t partitionSize) {
  std::vector<IdxRange> ranges;
  if (partitionSize < 1) return ranges;
  for (int64_t low = 0; low < collectionLen; low += partitionSize) {
    ranges.push_back({low, std::min(low + partitionSize, collectionLen)});
  }
  return ranges;
}

}  // namespace zento::transport
