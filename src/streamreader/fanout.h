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

// Most threads one partition fan-out may use.
inline constexpr size_t kMaxPartitionTasks = 32;
// A read that writes its envelope out as it goes reads (or holds read) ahead
// of the first partition it has not written yet as many partitions as these
// bytes hold at what a partition's read takes (its records and what its
// client fetches ahead; see EnvelopeOrder::Ahead): from kLeastPartsAhead to
// kMostPartsAhead, so that small windows are read side by side. With
// messages of 300 bytes, a window of 2,000 a partition reads eight
// partitions at once, one of 8,000 about five.
inline constexpr size_t kStreamedBytesAhead = size_t{24} << 20;
inline constexpr size_t kLeastPartsAhead = 4;
// Past eight, a read of small windows is no faster (the partitions of a
// topic share its clients' broker threads) and holds one more partition's
// records and fetch queue for each partition it reads ahead.
inline constexpr size_t kMostPartsAhead = 8;
// Such a read follows its writer (an answer's client): it reads ahead only
// as far as the writer took in the last second, at least this much, and
// nothing more while the writer takes nothing (EnvelopeOrder::Ahead).
inline constexpr size_t kLeastBytesAhead = size_t{1} << 20;
// The most that a read keeps of one partition until its read ends (the
// newest records of a capped window, sorted by time): past it the read
// stops with an error instead of holding more.
inline constexpr size_t kKeptBytesMost = size_t{64} << 20;
// The most that all such reads of the process keep together: past it, the
// read that would keep more stops with an error.
inline constexpr size_t kKeptBytesInAll = size_t{512} << 20;

}  // namespace streamreader
