#pragma once
// The chunks of a bulk list: consecutive index ranges of at most
// `partitionSize` values, the last one shorter when the count is not a
// multiple of it. 250 values in chunks of 100: [0,100) [100,200) [200,250).
#include <cstdint>
#include <vector>

namespace zento::transport {

struct IdxRange {
  int64_t Low = 0;   // first index
  int64_t High = 0;  // one past the last
};

// No ranges for no values or a size below 1.
std::vector<IdxRange> Partition(int64_t collectionLen, int64_t partitionSize);

}  // namespace zento::transport
