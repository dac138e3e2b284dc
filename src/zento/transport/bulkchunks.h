#pragma once
// The chunks of a bulk list: consecutive index ranges of at most
// `partitionSize` values, the last one shorter when the count is not a
// multiple of it. 250 values in chunks of 100: [0,100) [100,200) [200,250).
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

namespace zento::transport {

struct IdxRange {
  int64_t Low = 0;   // first index
  int64_t High = 0;  // one past the last
};

// No ranges for no values or a size below 1.
std::vector<IdxRange> Partition(int64_t collectionLen, int64_t partitionSize);

// The same chunks cut from lists of values written as one text each (values
// separated by ",", every piece a value, "" one empty value), one chunk at a
// time as senders ask for them: a long list is never held as one text per
// value, nor as a list of its ranges.
class ChunkCursor {
 public:
  struct Chunk {
    size_t list = 0;         // which list
    IdxRange range;          // of the list's values
    std::string_view values;  // their text, separated by ","
  };
  // `lists` (views that must outlive the cursor); `skip` marks lists that
  // give no chunk. A size below 1 gives none.
  ChunkCursor(std::vector<std::string_view> lists, std::vector<bool> skip, int64_t partitionSize);

  // The next chunk, list by list; false once every list is cut. Safe from
  // several threads.
  bool Next(Chunk& out);

 private:
  std::mutex mutex_;
  const std::vector<std::string_view> lists_;
  const std::vector<bool> skip_;
  const int64_t size_;
  size_t list_ = 0;
  size_t at_ = 0;      // where the list's next chunk begins
  int64_t index_ = 0;  // the index of its first value
  bool done_ = false;  // the list's last value is in a chunk
};

}  // namespace zento::transport
