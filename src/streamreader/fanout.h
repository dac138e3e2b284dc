#pragma once
// Runs one task per item on a bounded number of threads, the calling thread
// among them. A thread that cannot be started only lowers the parallelism.
// Callers gather the tasks' results by item index, never in the order the
// tasks finish, so that an unchanged window reads the same on every call.
#include <cstddef>
#include <functional>
#include <vector>

namespace streamreader {

void RunTasks(size_t count, size_t max_threads,
                             const std::function<void(size_t)>& task);

// Most threads one topic or sub-stream fan-out, and one partition fan-out
// beneath it, may use.
inline constexpr size_t kMaxStreamTasks = 16;
inline constexpr size_t kMaxPartitionTasks = 32;
// A read that writes its envelope out as it goes reads (or holds read) ahead
// of the first partition it has not written yet as many partitions as these
// bytes hold at what the reads of those written so far took (their records
// and what their clients fetch ahead): from kLeastPartsAhead to
// kMaxPartitionTasks / 2, so that small windows are still read side by side.
inline constexpr size_t kStreamedBytesAhead = size_t{12} << 20;
inline constexpr size_t kLeastPartsAhead = 4;

}  // namespace streamreader
