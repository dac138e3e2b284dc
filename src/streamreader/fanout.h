#pragma once
// Runs one task per item on a bounded number of threads, the calling thread
// among them. A thread that cannot be started only lowers the parallelism.
// Callers gather the tasks' results by item index, never in the order the
// tasks finish, so that an unchanged window reads the same on every call.
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace streamreader {

void RunTasks(size_t count, size_t max_threads,
                             const std::function<void(size_t)>& task);

// Most threads one partition fan-out may use.
inline constexpr size_t kMaxPartitionTasks = 32;
// A read that writes its envelope out as it goes reads (or holds read) ahead
// of what its writer has taken as many partitions as these bytes hold at
// what a partition's read takes (its records and what its client fetches
// ahead; see EnvelopeOrder::Ahead), what waits for the writer counted too:
// from one to kMostPartsAhead, so that small windows are read side by side.
// With messages of 300 bytes, a window of 2,000 a partition reads seven
// partitions at once, one of 8,000 two, besides the one being written.
inline constexpr size_t kStreamedBytesAhead = size_t{12} << 20;
inline constexpr size_t kLeastPartsAhead = 4;
// Past eight, a read of small windows is no faster (the partitions of a
// topic share its clients' broker threads) and holds one more partition's
// records and fetch queue for each partition it reads ahead.
inline constexpr size_t kMostPartsAhead = 8;
// Such a read watches its writer (an answer's client): once a piece has
// waited for the writer longer than kTakerPatience (its client does not
// read), no partition but the one due begins, and those read ahead go on
// only while they hold at most kLeastBytesAhead, until it takes again. A
// client that reads is never waited for.
inline constexpr size_t kLeastBytesAhead = size_t{1} << 20;
inline constexpr std::chrono::milliseconds kTakerPatience{100};
// The most that a read keeps of one partition until its read ends (the
// newest records of a capped window, sorted by time): past it the read
// stops with an error instead of holding more.
inline constexpr size_t kKeptBytesMost = size_t{64} << 20;
// The most that all such reads of the process keep together, shared among
// clients (KeptBytesBudget): one client (a token, else an address) keeps at
// most a quarter, and requests without a verified token leave a quarter for
// those with one. Past its room, the read that would keep more stops with
// an error that says which.
inline constexpr size_t kKeptBytesInAll = size_t{512} << 20;
inline constexpr size_t kKeptBytesPerClient = kKeptBytesInAll / 4;
inline constexpr size_t kKeptBytesForVerified = kKeptBytesInAll / 4;

}  // namespace streamreader
