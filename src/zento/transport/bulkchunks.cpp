/*
 * Cuts value lists into consecutive chunks, either as index ranges worked out up front or as text
 * slices handed out one per call. The cursor's position is shared under a mutex, so concurrent
 * callers get different chunks.
 */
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

ChunkCursor::ChunkCursor(std::vector<std::string_view> lists, std::vector<bool> skip, int64_t partitionSize)
    : lists_(std::move(lists)), skip_(std::move(skip)), size_(partitionSize) {}

bool ChunkCursor::Next(Chunk& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (size_ < 1) return false;
  while (list_ < lists_.size() && ((list_ < skip_.size() && skip_[list_]) || done_)) {
    ++list_;
    at_ = 0;
    index_ = 0;
    done_ = false;
  }
  if (list_ >= lists_.size()) return false;
  const std::string_view values = lists_[list_];
  // A list of n separators holds n + 1 values.
  size_t end = at_;
  int64_t taken = 0;
  while (true) {
    ++taken;
    // With size 2, "a,b,c" gives "a,b" as [0,2) and leaves at_ at 4; then no comma is left, so "c"
    // goes out as [2,3) and done_ is set.
    const size_t comma = values.find(',', end);
    if (comma == std::string_view::npos) {
      end = values.size();
      done_ = true;
      break;
    }
    if (taken == size_) {
      end = comma;
      break;
    }
    end = comma + 1;
  }
  out = {list_, {index_, index_ + taken}, values.substr(at_, end - at_)};
  at_ = end + 1;
  index_ += taken;
  return true;
}

}  // namespace zento::transport
